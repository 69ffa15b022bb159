// file_cam's row of the lifetime suite: the default recording beside the library (made with
// ffmpeg when missing), played as the host's camera. It is a local source: no camera to turn
// hostile (Disconnect is timed while it plays), no status to report, no Connect that waits.
#pragma once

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
    // Made aside and moved in whole: programs that run at once may make it too.
    const std::string made = path + "." + std::to_string(::getpid()) + ".mp4";
    if (file_cam_test::MakeRecording(file_cam_test::Recording::kH264WithAac, made))
      std::rename(made.c_str(), path.c_str());
  }
  int Port() override { return 80; }
  void EndStream() override {}
  bool OverTcp() const override { return false; }
  bool WaitUntilHostile(int) override { return true; }
};

inline DriverCase FileCamCase() {
  DriverCase c{"file_cam", "file_cam.so", "", "", nullptr, CODEC_H264,
               [](const std::string&) { return std::make_unique<LocalRecording>(); }};
  c.localSource = true;
  return c;
}

}  // namespace netdev_lifetime
