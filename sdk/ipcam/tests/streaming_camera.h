// A test of the exports with the library's own protocol layers against the fake group camera: a
// host folder of its own with short time-outs, the library initialised, and cameras that stream.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cam_record.h"
#include "fake_dorn_camera.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "scripted_stream.h"

namespace ipcam_test {

class StreamingCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("ipcam_streaming_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    platform::SetHostFolder(dir.string() + "/");
    std::ofstream(dir / "IPCamconfig.txt") << "Ping_Enable=n<E>\nGet_Timeout=1500<E>\nSet_Timeout=1500<E>\n";
    SetCamProtocolOps(nullptr);
    FrameLog::Get().Clear();
    ASSERT_EQ(Dorn_Cam_Init(), 1);
  }
  void TearDown() override {
    while (Lib().initCount > 0) Dorn_Cam_Deinit();
    platform::DrainJoiner();
    std::filesystem::remove_all(dir);
  }
  // A camera on the fake, streaming (its link up) before the exports are called.
  IPCAM_HANDLE Streaming(int id) {
    IPCAM_HANDLE h = Camera(id);
    EXPECT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, nullptr, 0), 0);
    EXPECT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
    for (int i = 0; i < 1500 && Dorn_Cam_GetCamStatus(h) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Dorn_Cam_GetCamStatus(h), 0);
    return h;
  }
  IPCAM_HANDLE Camera(int id) {
    IPCAM_HANDLE h = nullptr;
    char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    EXPECT_EQ(Dorn_Cam_Create(&h, address, cam.Port(), user, password, id, nullptr, nullptr), 0);
    return h;
  }
  std::filesystem::path dir;
  fakes::FakeDornCamera cam;
};

}  // namespace ipcam_test
