// Helpers of the devbase wire tests: the test driver's frames, its environment switches and a fake
// camera on the scripted server.
#pragma once

#include <string>

#include "netdev_test/fake_media.h"
#include "netdev_test/scripted_tcp_server.h"
#include "scoped_env.h"
#include "test_driver/test_cam.h"

namespace devbase_test {

// One frame of the test driver's stream.
inline std::string TestFrame(CODEC_TYPE codec, uint32_t kind, uint32_t width, uint32_t height,
                             const std::string& payload) {
  TestFrameHeader h{kTestFrameMagic, static_cast<uint32_t>(codec),         kind, width,
                    height,          static_cast<uint32_t>(payload.size())};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + payload;
}

// A whole JPEG picture of the size, as the base's gate hands on.
inline std::string Jpeg(int width, int height) { return netdev_test::BaselineJpeg(width, height, 600); }

// A fake camera for the test driver: after the video hello it sends video, after the audio hello
// audio, then holds the connection until the cue.
inline netdev_test::ScriptedTcpServer::Script TestCamScript(std::string video, std::string audio = {}) {
  return [video = std::move(video), audio = std::move(audio)](netdev_test::TcpConnection& c) {
    std::string hello;
    if (!c.ReceiveUntil("\n", &hello)) return;
    c.Send(hello == kTestAudioHello ? audio : video);
    c.WaitForDrop();
  };
}

}  // namespace devbase_test
