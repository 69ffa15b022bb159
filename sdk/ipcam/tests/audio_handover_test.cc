// The audio sockets between a camera's two threads: a reconnect of the video path never closes or
// re-creates them while the audio thread is inside a read, and the audio path reopens after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cam_manager.h"
#include "cam_socket.h"

namespace {

struct Script {
  std::atomic<int> videoOpens{0}, audioOpens{0}, videoReads{0};
  std::atomic<bool> audioInsideRead{false};
  std::atomic<bool> heldRead{false};   // the first audio read, which holds on until ended
  std::atomic<int> closedUnderRead{0};  // the audio read's descriptor closed or replaced under it
  std::atomic<int> openedDuringRead{0};  // the video open ran while the audio thread read
};
Script* g_script = nullptr;

template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

SOCKET Datagram() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

int Open(CCamRecord* c, int which) {
  Script& s = *g_script;
  if (which == 1) {
    c->m_sockAudio = Datagram();
    ++s.audioOpens;
    return 0;
  }
  if (s.audioInsideRead) ++s.openedDuringRead;
  c->m_sockVideo = Datagram();
  // A fresh socket in the audio slot too, so a reused descriptor number is not taken for the old one.
  c->m_sockAudioRtcp = Datagram();
  std::atomic_ref<int32_t>(c->m_StreamInfo.width).store(640);
  std::atomic_ref<int32_t>(c->m_StreamInfo.height).store(480);
  ++s.videoOpens;
  return 0;
}

int ReadVideo(CCamRecord*) {
  Script& s = *g_script;
  // The first read fails once the audio thread is inside its read, so the reconnect meets it there.
  if (++s.videoReads == 1) {
    while (!s.audioInsideRead && s.videoReads < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return -8;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 0;
}

// A read that, like the socket layer's, waits in short rounds and ends once cancelled; the first one
// also ends when a second video open has been made (which only happens under it without the gate).
int ReadAudio(CCamRecord* c) {
  Script& s = *g_script;
  const SOCKET fd = c->m_sockAudio;
  s.audioInsideRead = true;
  if (!s.heldRead.exchange(true)) {
    for (int i = 0; i < 2000 && !SocketWaitCancelled() && s.videoOpens < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fcntl(fd, F_GETFD) == -1 || c->m_sockAudio != fd) ++s.closedUnderRead;
  s.audioInsideRead = false;
  return SocketWaitCancelled() ? -9 : 0;
}

TEST(AudioSocketHandOver, ReconnectWaitsUntilTheAudioReadLetsGoAndTheAudioPathReopens) {
  Script script;
  g_script = &script;
  CamProtocolOps ops;
  ops.dataStream = {Open, ReadVideo, ReadAudio};
  SetCamProtocolOps(&ops);
  CCamRecord* c = nullptr;
  ASSERT_EQ(CreateCamera(&c, "127.0.0.1", 80, "u", "p", 71), 0);
  c->m_nCameraType = 2;
  ASSERT_EQ(StartCameraThread(c, nullptr, nullptr, 0), 0);
  ASSERT_EQ(StartCameraThread(c, nullptr, nullptr, 1), 0);
  EXPECT_TRUE(Eventually([&] { return script.videoOpens >= 2 && script.audioOpens >= 2; }));
  EXPECT_TRUE(Eventually([&] { return script.videoReads >= 3; }));
  ASSERT_EQ(DeleteCamera(&c), 0);
  ShutdownManager();
  SetCamProtocolOps(nullptr);
  g_script = nullptr;
  EXPECT_EQ(script.openedDuringRead.load(), 0);
  EXPECT_EQ(script.closedUnderRead.load(), 0);
  EXPECT_GE(script.audioOpens.load(), 2);  // the audio path reopened on the new sockets
}

}  // namespace
