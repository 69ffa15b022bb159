// file_cam's row of the lifetime suite: the default recording beside the library (made with
// ffmpeg when missing), played as the host's camera. It is a local source: no camera to turn
// hostile (Disconnect is timed while it plays), no status to report, no Connect that waits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "drivers/aggregate/file_cam/tests/file_cam_test_util.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {

class LocalRecording : public FakeCamera {
 public:
  LocalRecording() {
    const std::string path = host::BinFolder() + "file_cam.qve";
    if (::access(path.c_str(), R_OK) == 0) return;
    // Made aside and moved in whole: programs that run at once may make it too. The aside name is
    // unique by mkstemps, not by the process id, which is the same small number in every program
    // the suite runs in a PID namespace of its own (two programs then wrote one file at once, and
    // one moved it in while the other was still writing: "moov atom not found", no frames).
    std::string made = path + ".XXXXXX.mp4";
    const int fd = ::mkstemps(made.data(), 4);
    if (fd < 0) return;
    ::close(fd);
    if (file_cam_test::MakeRecording(file_cam_test::Recording::kH264WithAac, made))
      std::rename(made.c_str(), path.c_str());
    else
      std::remove(made.c_str());
  }
  int Port() override { return 80; }
  void EndStream() override {}
  bool OverTcp() const override { return false; }
  bool WaitUntilHostile(int) override { return true; }
};

inline DriverCase FileCamCase() {
  DriverCase c{"file_cam", "file_cam.so", "", "", nullptr, CODEC_H264,
               [](const std::string&) { return std::make_unique<LocalRecording>(); }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up.
  c.failingHostCalls = NoDigitalIo({"InitPTZCtrl"});
  // A known fault, left to its driver: the model query of a refused port answers 1 (S_FALSE),
  // a success code for a call that found no camera.
  c.uncheckedHostCalls = {"GetIPCamModel of another address"};
  c.localSource = true;
  return c;
}

}  // namespace netdev_lifetime
