// A driver over ipcam_sdk against a camera whose stream, from its reply on, never gives a picture
// the host takes, for the drivers' tests over the real SDK: JPEG records of 40000 x 40000 (the
// record's size fields hold 352 x 288), JPEG records with 64 kB of garbage inside, endless header
// lines, an endless body and a record of a huge length. The SDK reads on and its Connect has
// answered S_OK: the host hears the SDK's lost-camera status (82) once no picture went on for the
// SDK's receive wait (7 s), and is handed no picture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "dorn_records.h"
#include "fake_dorn_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"

namespace fakes {

// A device of lib connected to camera as model and streaming to recorder; nullptr on a failure,
// which it reports.
inline IQVNetDevSrcCtrl* StreamFrom(host::DriverLibrary& lib, const std::string& model, FakeDornCamera& camera,
                                    host::CallbackRecorder& recorder) {
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  EXPECT_NE(device, nullptr);
  if (!device) return nullptr;
  std::string address = "127.0.0.1", user = "admin", password = "pw", text = model;
  const bool connected = device->Connect(recorder.Context(), address.data(), 1, camera.Port(), user.data(),
                                         password.data(), 1, CODEC_MPEG4, text.data()) == S_OK;
  EXPECT_TRUE(connected);
  if (connected &&
      device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus) == S_OK)
    return device;
  ADD_FAILURE() << "the stream did not start";
  device->Release();
  return nullptr;
}

// lib: the driver, loaded; model: the host's model text; serve: makes a fake camera answer its
// pages (its stream is replaced here).
inline void ExpectStreamsWithoutPicturesReachTheHost(host::DriverLibrary& lib, std::string model,
                                                     const std::function<void(FakeDornCamera&)>& serve) {
  using Clock = std::chrono::steady_clock;
  DornVideoHeader jpeg;
  jpeg.width = 352, jpeg.height = 288, jpeg.frameType = 2;
  std::string damaged = netdev_test::BaselineJpeg(352, 288, 8000);
  std::string garbage;
  for (int i = 0; i < 32 * 1024; ++i) garbage += "\xFF\x11";
  damaged.insert(damaged.size() / 2, garbage);
  // Records as the SDK's reader takes them: each picture is handed on once the next marker is in.
  auto records = [&](const std::string& picture) {
    DornStream st;
    st.body = "DORN";
    st.repeat = DornVideoRecord(jpeg, picture).substr(4) + "DORN";
    st.repeatMs = 40;
    return st;
  };
  DornStream header, body, huge;
  header.header = "HTTP/1.1 200 OK\r\n";
  header.repeat = "X-Padding: " + std::string(64, 'a') + "\r\n";
  header.repeatMs = 40;
  body.repeat = std::string(2000, 'Z');
  body.repeatMs = 40;
  huge.body = "DORN" + DornVideoHeaderBytes(jpeg, 2000000);
  huge.repeat = std::string(2000, 'Z');
  huge.repeatMs = 200;
  struct Case {
    const char* name;
    DornStream stream;
  };
  const Case cases[] = {{"40000 x 40000 pictures", records(netdev_test::BaselineJpeg(40000, 40000, 8000))},
                        {"garbage inside each picture", records(damaged)},
                        {"endless header lines", header},
                        {"endless body", body},
                        {"huge length", huge}};
  // The SDK's receive wait, the moment the base leaves a driver's own report, and half the wait
  // again for a loaded machine.
  constexpr int kBoundMs = 7000 + 500 + 3500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDornCamera camera;
    serve(camera);
    camera.SetStream("GetStream.cgi?Video=", c.stream);
    host::CallbackRecorder recorder;
    const auto start = Clock::now();
    auto* device = StreamFrom(lib, model, camera, recorder);
    ASSERT_NE(device, nullptr);
    const bool reported = recorder.WaitFor([&] { return !recorder.Statuses().empty(); }, kBoundMs);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const size_t frames = recorder.FrameCount();
    std::printf("[ measured ] %s, %s: %s after %lld ms, %zu pictures handed on\n", model.c_str(), c.name,
                reported ? ("status " + std::to_string(recorder.Statuses().front().code)).c_str() : "no status", ms,
                frames);
    EXPECT_TRUE(reported);
    if (reported) {
      EXPECT_EQ(recorder.Statuses().front().code, NETDEV_STATUS_CONNECT_FAILED);
    }
    EXPECT_EQ(frames, 0u);
    device->Disconnect();
    recorder.MarkStopped();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(recorder.Misuse().empty());
  }
}

// The same driver against a camera streaming whole JPEG records of 352 x 288, which the SDK hands
// on with a unit end of its own after each: the host gets each picture as the camera sent it,
// ending at its end marker, and none is dropped.
inline void ExpectWholeJpegRecordsReachTheHost(host::DriverLibrary& lib, std::string model,
                                               const std::function<void(FakeDornCamera&)>& serve) {
  DornVideoHeader jpeg;
  jpeg.width = 352, jpeg.height = 288, jpeg.frameType = 2;
  const std::string picture = netdev_test::BaselineJpeg(352, 288, 8000);
  DornStream st;
  st.body = "DORN";
  st.repeat = DornVideoRecord(jpeg, picture).substr(4) + "DORN";
  st.repeatMs = 40;
  FakeDornCamera camera;
  serve(camera);
  camera.SetStream("GetStream.cgi?Video=", st);
  host::CallbackRecorder recorder;
  auto* device = StreamFrom(lib, model, camera, recorder);
  ASSERT_NE(device, nullptr);
  // A picture every 40 ms: three well within the SDK's receive wait.
  const bool came = recorder.WaitForFrames(3, 7000);
  std::printf("[ measured ] %s, whole JPEG records: %zu pictures handed on\n", model.c_str(), recorder.FrameCount());
  EXPECT_TRUE(came);
  for (const auto& f : recorder.Frames()) {
    if (f.kind == FRAME_AUDIO || f.kind == FRAME_EVENT) continue;
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.length, static_cast<int32_t>(picture.size()));
  }
  device->Disconnect();
  recorder.MarkStopped();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(recorder.Misuse().empty());
}

}  // namespace fakes
