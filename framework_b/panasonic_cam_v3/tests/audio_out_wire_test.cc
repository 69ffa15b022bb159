// The talk-back sender against the fake camera: the settings check, the start and stop requests,
// one POST per full buffer with the G.726 body decoded back, the keep-alive, Basic and Digest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_panasonic_camera.h"
#include "netdev_test/http_fake_server.h"
#include "framework_b/g726_codec.h"
#include "panasonic_audio_out.h"
#include "speech_signal.h"

namespace {

using netdev_test::CameraRequest;
using netdev_test::FakePanasonicCamera;

// Writes each sample low byte first, the layout the sender takes as 16-bit PCM: 0x1234 becomes the
// bytes 34 12. The decode check further down joins its bytes in the same order.
std::vector<char> Pcm(const std::vector<int16_t>& samples) {
  std::vector<char> out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    out[2 * i] = static_cast<char>(samples[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>((samples[i] >> 8) & 0xFF);
  }
  return out;
}

// Owns one sender for the length of a test. Object() casts down to reach the buffer and
// authorization getters the interface lacks, so it holds only while CreateAudioOutSender makes a
// CPanasonicAudioOut.
struct Sender {
  IAudioOutSender* sender = CreateAudioOutSender();
  ~Sender() { DestroyAudioOutSender(sender); }
  CPanasonicAudioOut* Object() { return static_cast<CPanasonicAudioOut*>(sender); }
};

class TalkBack : public ::testing::Test {
 protected:
  // Declared before the sender, so it is destroyed after it and the camera still answers whatever
  // the sender sends while it is torn down.
  FakePanasonicCamera camera;
  Sender s;
  // A failed ASSERT leaves only this helper, so the calling test runs on after it. The last
  // argument of Open, 4711, is the UID the request targets are expected to carry.
  void OpenAndStart() {
    ASSERT_EQ(s.sender->Open("127.0.0.1", camera.Port(), "admin", "12345", 4711), 1);
    ASSERT_EQ(s.sender->Start(), 1);
  }
  std::vector<CameraRequest> Posts() { return camera.RequestsTo("/cgi-bin/audio_out"); }
};

TEST_F(TalkBack, StartThenEachFullBufferIsOnePostWhoseBodyDecodesBack) {
  OpenAndStart();
  const auto all = camera.Requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].target, "/cgi-bin/getinfo?FILE=1");
  EXPECT_EQ(all[1].target, "/cgi-bin/audio?connect=start&protocol=http&mode=out&UID=4711");
  EXPECT_EQ(all[2].target, "/cgi-bin/keep_alive?mode=audio&protocol=http&UID=4711&stream=1");
  EXPECT_EQ(all[1].Header("Connection"), "Close");
  EXPECT_EQ(all[1].Header("Authorization"), "Basic YWRtaW46MTIzNDU=");

  // 3 x 5120 samples are 30720 bytes, exactly three buffers of 10240. That gives three POSTs and
  // leaves the buffer empty at the end.
  const std::vector<int16_t> speech = SpeechLikeSignal(3 * 5120);
  const std::vector<char> pcm = Pcm(speech);
  ASSERT_EQ(s.sender->Write(pcm.data(), static_cast<int>(pcm.size())), 1);
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  CG726Codec decoder;
  std::vector<int16_t> decoded;
  for (const CameraRequest& p : posts) {
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.target, "/cgi-bin/audio_out?Language=1");
    EXPECT_EQ(p.Header("Content-Type"), "audio/g.726-32k");
    // 5120 samples at 4 bits each are 2560 bytes, plus the one NUL in front.
    EXPECT_EQ(p.Header("Content-Length"), "2561");
    EXPECT_EQ(p.Header("Authorization"), "Basic YWRtaW46MTIzNDU=");
    ASSERT_EQ(p.body.size(), 2561u);
    EXPECT_EQ(p.body[0], '\0');  // the header's NUL, which the length counts
    std::vector<unsigned char> out(5120 * 2);
    // The length is given in bits: 2560 x 8 = 20480, at 4 bits a sample 5120 samples or 10240
    // bytes of PCM. The + 1 steps over the NUL, which would otherwise shift the whole decode.
    ASSERT_EQ(decoder.Decode(out.data(), reinterpret_cast<const unsigned char*>(p.body.data()) + 1, 0, 2560 * 8),
              out.size());
    for (size_t i = 0; i < 5120; ++i) decoded.push_back(static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8)));
  }
  // The encoder runs on from one POST to the next, so the three bodies decode as one stream.
  EXPECT_GT(SnrDb(speech, decoded), 20.0);
  EXPECT_EQ(s.Object()->Used(), 0u);
}

TEST_F(TalkBack, PartialBufferWaitsForMoreData) {
  OpenAndStart();
  // 5500 samples are 11000 bytes, written as 5000 and 6000. The second write passes the 10240
  // mark, so one POST goes out and 11000 - 10240 = 760 bytes stay buffered.
  std::vector<char> pcm = Pcm(SpeechLikeSignal(5500));
  ASSERT_EQ(s.sender->Write(pcm.data(), 5000), 1);
  EXPECT_TRUE(Posts().empty());
  ASSERT_EQ(s.sender->Write(pcm.data() + 5000, 6000), 1);
  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_EQ(s.Object()->Used(), 760u);
}

TEST_F(TalkBack, RefusedPostFailsTheWrite) {
  OpenAndStart();
  // Set after the start so that only the POST is refused.
  camera.SetStatus("/cgi-bin/audio_out", 401);
  std::vector<char> pcm(10240 + 100, 0);
  EXPECT_EQ(s.sender->Write(pcm.data(), static_cast<int>(pcm.size())), 0);
  EXPECT_EQ(Posts().size(), 1u);  // the rest of the data is dropped
}

TEST_F(TalkBack, KeepAliveFollowsThe23rdPost) {
  OpenAndStart();
  std::vector<char> pcm(10240, 1);
  // Each write fills the buffer exactly, so writes and POSTs match one to one. A buffer holds 5120
  // / 8000 s = 640 ms of sound, which puts the keep-alive after 23 x 640 = 14720 ms of audio.
  for (int i = 0; i < 24; ++i) ASSERT_EQ(s.sender->Write(pcm.data(), 10240), 1) << i;
  std::vector<std::string> order;
  for (const auto& r : camera.Requests()) {
    if (r.path == "/cgi-bin/audio_out") order.push_back("P");
    if (r.path == "/cgi-bin/keep_alive") order.push_back("K");
  }
  // Start's keep-alive, 23 POSTs, the keep-alive, the 24th POST.
  std::string expected = "K" + std::string(23, 'P') + "KP";
  std::string got;
  for (const auto& o : order) got += o;
  EXPECT_EQ(got, expected);
}

TEST_F(TalkBack, StopRequest) {
  OpenAndStart();
  ASSERT_EQ(s.sender->Stop(), 1);
  ASSERT_EQ(camera.RequestsTo("/cgi-bin/audio?connect=stop").size(), 1u);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/audio?connect=stop")[0].target,
            "/cgi-bin/audio?connect=stop&protocol=http&mode=out&UID=4711");
}

TEST_F(TalkBack, OtherSettingsFailOpenAndLeaveTheBuffers) {
  // One case has the wrong rate, one the wrong interval, one both, and the last an interval far
  // too large. The capacity must stay at its initial value, so a refused reply never sizes a
  // buffer.
  for (const char* info : {"aBitrate=16\r\naOutInterval=640\r\n", "aBitrate=32\r\naOutInterval=0\r\n",
                           "aBitrate=0\r\naOutInterval=0\r\n", "aBitrate=32\r\naOutInterval=100000000\r\n"}) {
    camera.SetInfoReply(info);
    Sender other;
    EXPECT_EQ(other.sender->Open("127.0.0.1", camera.Port(), "admin", "12345", 1), 0) << info;
    EXPECT_EQ(other.Object()->Capacity(), CPanasonicAudioOut::kBufferBytes) << info;
  }
}

TEST_F(TalkBack, DigestAfterTheChallengeOfGetinfoAnswersEveryLaterRequest) {
  // Must come before Open, whose getinfo is the request that meets the challenge.
  camera.RequireAuth(FakePanasonicCamera::Auth::kDigest, "admin", "12345");
  OpenAndStart();
  const auto info = camera.RequestsTo("/cgi-bin/getinfo");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_FALSE(info[0].authorized);
  EXPECT_TRUE(info[1].authorized);
  EXPECT_EQ(info[1].Header("Authorization").rfind("Digest ", 0), 0u);
  // The question mark keeps the audio_out POSTs out of this match.
  for (const auto& r : camera.RequestsTo("/cgi-bin/audio?")) EXPECT_TRUE(r.authorized) << r.target;
  for (const auto& r : camera.RequestsTo("/cgi-bin/keep_alive")) EXPECT_TRUE(r.authorized) << r.target;
  std::vector<char> pcm(10240, 0);
  EXPECT_EQ(s.sender->Write(pcm.data(), 10240), 1);
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_TRUE(Posts()[0].authorized);
  // Each answer is made for its own request, with the next nonce count.
  const auto params = netdev_test::ParseDigestParams(Posts()[0].Header("Authorization"));
  std::string nc;
  for (const auto& [k, v] : params)
    if (k == "nc") nc = v;
  // The count goes up with each answered request: getinfo 1, start 2, keep-alive 3, this POST 4. A
  // camera may refuse a count it has already seen.
  EXPECT_EQ(nc, "00000004");
  EXPECT_EQ(s.Object()->Authorization(), Posts()[0].Header("Authorization"));
}

TEST_F(TalkBack, WrongPasswordOrNoCameraFailsOpen) {
  // Two ways to fail: a camera that rejects the login, and a port on which no camera listens.
  camera.RequireAuth(FakePanasonicCamera::Auth::kDigest, "admin", "12345");
  EXPECT_EQ(s.sender->Open("127.0.0.1", camera.Port(), "admin", "wrong", 1), 0);
  Sender other;
  EXPECT_EQ(other.sender->Open("127.0.0.1", 1, "admin", "12345", 1), 0);
}

TEST(TalkBackRelease, ShutDownSetEndsOpenAndRefusesLaterConnections) {
  FakePanasonicCamera camera;
  camera.SetStatus("/cgi-bin/getinfo", FakePanasonicCamera::kNoAnswer);
  // Handed to the sender by pointer, so it has to outlive it.
  platform::SocketSet sockets;
  IAudioOutSender* sender = CreateAudioOutSender(&sockets);
  ASSERT_NE(sender, nullptr);
  // -1 means that Open has not returned yet, since its own answers are 0 and 1.
  std::atomic<int> result{-1};
  std::thread open([&] { result = sender->Open("127.0.0.1", camera.Port(), "admin", "12345", 1); });
  // The exchange must be in flight before the shutdown, or the test would only show that a new
  // connection is refused.
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/getinfo", 1, 5000));
  sockets.ShutdownAll();
  // Well before the exchange's own 10 s bound.
  for (int i = 0; i < 800 && result < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Frees the held connection so that the join below cannot hang.
  camera.DropAll();
  open.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sender->Start(), 0);  // no new connection once the set is shut down
  DestroyAudioOutSender(sender);
}

TEST(BufferedSocket, WriteWithoutBufferAnswersZeroAtOnce) {
  CBufferedSocket socket;
  EXPECT_EQ(socket.Capacity(), CBufferedSocket::kDefaultCapacity);
  EXPECT_FALSE(socket.SetBufferSize(0));
  char data[16] = {};
  // No buffer has been set up yet, so the write has nowhere to put its data and must fail instead
  // of looping for room.
  EXPECT_EQ(socket.Write(data, sizeof(data)), 0);
  ASSERT_TRUE(socket.SetBufferSize(8));
  EXPECT_EQ(socket.Append(reinterpret_cast<const uint8_t*>(data), 5), 5u);
  // Only 3 of the 8 bytes are still free after the first 5, so Append takes a part and reports how
  // much.
  EXPECT_EQ(socket.Append(reinterpret_cast<const uint8_t*>(data), 5), 3u);
  EXPECT_TRUE(socket.IsFull());
  // Not connected: the flush of the full buffer fails and so does the write.
  EXPECT_EQ(socket.Write(data, 1), 0);
  // An empty write succeeds even with a null pointer, while a negative length is refused.
  EXPECT_EQ(socket.Write(nullptr, 0), 1);
  EXPECT_EQ(socket.Write(data, -1), 0);
}

}  // namespace
