// The stand-in host with proxy_cam and the frame test driver: the fixture of the proxy_cam tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "devhost/proxy_cam_entry.h"
#include "host/stand_in_host.h"
#include "test_driver/frame_stamp.h"

class ProxyCamTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new proxy object for the frame test driver (or driverPath), as the host's only reference.
  IQVNetDevSrcCtrl* NewProxy(int cameraNumber, const std::string& driverPath = "");
  // Connect and StartRecieve with recorder as the host, with the extended data callback set in
  // between when extended; true when every call succeeds.
  bool ConnectAndStart(IQVNetDevSrcCtrl* proxy, host::CallbackRecorder& recorder, int cameraId = 1,
                       bool extended = false);
  template <class I>
  I* As(IUnknown* object, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(object->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
  }

  void Control(const char* key, int value);
  // What the driver in process pid was given.
  std::string Reported(pid_t pid, const char* key);

  static FrameStamp StampOf(const host::FrameRecord& frame);
  // Every frame came through the extended callback with its driver's time stamp.
  static void ExpectExtendedWithStamps(const std::vector<host::FrameRecord>& frames);
  // The devhost process the last frame came from (0 before any frame).
  static pid_t DevhostOf(host::CallbackRecorder& recorder);
  // Waits for a frame from a process other than notFrom.
  static bool WaitForFrameFrom(host::CallbackRecorder& recorder, pid_t notFrom, int timeoutMs);
  // The content of devhost's descriptor fd (its view of the shared block when fd is 5).
  static std::vector<uint8_t> ReadDevhostFd(pid_t pid, int fd);
  static std::string DevhostArgs(pid_t pid);
  static int OpenDescriptorCount();
  static bool HasChildren();

  host::HostFolder folder;
  std::string control;
  std::string driverPath;
  host::DriverLibrary lib;
  PFN_CREATE2 create2 = nullptr;
};
