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
    auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(device, nullptr);
    std::string address = "127.0.0.1", user = "admin", password = "pw";
    ASSERT_EQ(device->Connect(recorder.Context(), address.data(), 1, camera.Port(), user.data(), password.data(), 1,
                              CODEC_MPEG4, model.data()),
              S_OK);
    const auto start = Clock::now();
    ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    const bool reported = recorder.WaitFor([&] { return !recorder.Statuses().empty(); }, kBoundMs);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const size_t frames = recorder.FrameCount();
    std::printf("[ measured ] %s, %s: %s after %lld ms, %zu pictures handed on\n", model.c_str(), c.name,
                reported ? ("status " + std::to_string(recorder.Statuses().front().code)).c_str() : "no status", ms,
                frames);
    EXPECT_TRUE(reported);
    if (reported) EXPECT_EQ(recorder.Statuses().front().code, NETDEV_STATUS_CONNECT_FAILED);
    EXPECT_EQ(frames, 0u);
    device->Disconnect();
    recorder.MarkStopped();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(recorder.Misuse().empty());
  }
}

}  // namespace fakes
