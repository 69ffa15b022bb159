// The fake camera of ipcam_sdk's group that the rows streaming through the real ipcam_sdk.so share
// (forenix_cam's, dorn_cam's and pseudo_cam's over dorn_cam): its type, network, time and
// stream-format pages, GetMultimedia.cgi and its HTTP record stream. An ended stream is refused its
// login, so the SDK's watchdog reports it.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "dorn_cgi.h"
#include "dorn_records.h"
#include "fake_dorn_camera.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class SdkGroupCamera : public FakeCamera {
 public:
  SdkGroupCamera() { Serve(); }
  int Port() override { return m_camera.Port(); }
  void EndStream() override {
    m_camera.RequireLogin("cmVmdXNlZDpyZWZ1c2Vk");
    m_camera.DropAll();
  }
  void Resume() override { m_camera.RequireLogin(""); }
  // The stream is dropped and every new one plays the fault from its reply on.
  bool PlayFault(StreamFault fault) override {
    const std::string filler(2000, 'Z');
    fakes::DornVideoHeader h;
    h.width = 176, h.height = 144;
    fakes::DornStream st;
    st.repeatMs = 40;
    switch (fault) {
      case StreamFault::kEndlessHeader:
        st.header = "HTTP/1.1 200 OK\r\n";
        st.body = "";
        st.repeat = "X-Padding: " + std::string(64, 'a') + "\r\n";
        break;
      case StreamFault::kEndlessBody:
        // A record begun as the usual picture's, whose next marker never comes: the SDK's reader
        // hands a picture on only once the marker after it is in.
        st.body = "DORN" + fakes::DornVideoHeaderBytes(h, kPictureBytes) + Vop(kPictureBytes);
        st.repeat = filler;
        break;
      case StreamFault::kHugeLength:
        st.body = "DORN" + fakes::DornVideoHeaderBytes(h, 2000000);
        st.repeat = filler;
        break;
      case StreamFault::kPictureTooBig: {
        // Whole JPEG records, each followed by the next one's marker as the SDK's reader takes
        // them, whose pictures are 40000 x 40000 by their own frame header; the record's size
        // fields, which hold no side over 4095, say the stream's size. The camera streams Motion
        // JPEG meanwhile and its stream-format page says so (a driver labels the pictures by it).
        m_camera.SetCgi("GetMultimedia.cgi", kMultimediaMjpeg);
        fakes::DornVideoHeader jpeg = h;
        jpeg.frameType = 2;
        st.body = "DORN";
        st.repeat = fakes::DornVideoRecord(jpeg, netdev_test::BaselineJpeg(40000, 40000, kPictureBytes)).substr(4) + "DORN";
        break;
      }
      default:
        return false;
    }
    m_camera.SetStream("GetStream.cgi?Video=", st);
    m_camera.DropAll();
    return true;
  }
  // The stream played the fault from its reply on, so it is dropped too: the next one streams well.
  void Behave() override {
    Serve();
    m_camera.DropAll();
  }

 private:
  // Pictures of a camera's size, so a trickle of bytes carries none whole within the SDK's wait.
  void Serve() {
    fakes::ServeHttpRecordStream(m_camera, 176, 144, kMultimedia);
    fakes::DornVideoHeader h;
    h.width = 176, h.height = 144;
    fakes::DornStream st;
    st.body = "DORN";
    st.repeat = fakes::DornVideoRecord(h, Vop(kPictureBytes)).substr(4) + "DORN";
    st.repeatMs = 40;
    m_camera.SetStream("GetStream.cgi?Video=", st);
  }
  // A key picture of bytes: its VOP start code, which is all the readers look at, and filler.
  static std::string Vop(size_t bytes) { return std::string("\x00\x00\x01\xB6", 4) + std::string(bytes - 4, 'Z'); }
  static constexpr size_t kPictureBytes = 2000;
  static constexpr const char* kMultimedia = "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>Audio_Type=2<br>";
  static constexpr const char* kMultimediaMjpeg = "Video_Size=176x144<br>Fps=25<br>Mode=mjpeg<br>Audio_Type=2<br>";
  fakes::FakeDornCamera m_camera;
};

// The camera of a row streaming through ipcam_sdk.so. The SDK keeps its process-wide state in
// objects it never frees; it stays loaded after the driver goes, so that state is not taken for a
// leak of the driver's.
inline std::unique_ptr<FakeCamera> SdkGroupCameraKeepingTheSdk() {
  ::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE);
  return std::make_unique<SdkGroupCamera>();
}

// The driver of ipcam_sdk's group that a row over the SDK streams, releases and unloads beside its
// own object (DriverCase::neighbour): the other driver over the one SDK, from a camera of its own.
inline Neighbour SdkGroupNeighbour(const char* library, const char* model) {
  Neighbour n;
  n.library = library;
  n.user = "admin";
  n.password = "pw";
  n.model = model;
  n.codec = CODEC_MPEG4;
  n.camera = [](const std::string&) { return SdkGroupCameraKeepingTheSdk(); };
  return n;
}

// The stream-fault case of a row over this camera, with the faults given: the SDK's receive wait
// (its Get_Timeout setting's default) is the longest it streams without a picture.
inline DriverCase WithSdkStreamFaults(DriverCase c, std::vector<FaultPlay> faults) {
  c.silenceLimitMs = 7000;
  c.streamFaults = std::move(faults);
  return c;
}

}  // namespace netdev_lifetime
