// The encp stream client against the fake stream sender: login, frames cut into segments, audio
// limits, the idle time-out on a test clock, and messages that announce too much.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encp/encp_stream.h"
#include "encp_device_fake.h"
#include "encp_stream_fake.h"

namespace {

using netdev_test::EncpAudioMessage;
using netdev_test::EncpStreamChunk;
using netdev_test::EncpStreamFake;
using netdev_test::EncpVideoFields;
using netdev_test::EncpVideoMessage;

int64_t TestClock(void* context) { return *static_cast<int64_t*>(context); }

struct Stream {
  explicit Stream(int port, const char* text = "") {
    s = encp_StreamCreate("127.0.0.1", uint16_t(port), text, "admin", "secret", 3);
    encp_StreamSetClock(s, TestClock, &now);
  }
  ~Stream() { encp_StreamDestroy(s); }
  // Polls until a nonzero word (each zero counted), for at most 10 s of real time.
  int64_t Next(int* zeros = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      int64_t w = encp_StreamPoll(s);
      if (w) return w;
      if (zeros) ++*zeros;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  ENCPSTREAM* s;
  int64_t now = 1000;
};

std::string LoginInfo(uint8_t flags = 0) {
  std::string p(106, '\0');
  p[4] = char(flags);
  return p;
}

TEST(EncpStream, LoginAndAVideoFrameCutIntoSegments) {
  std::string data(3000, 'v');
  std::string frame = EncpVideoMessage("H264", {}, data);
  EncpStreamFake fake(LoginInfo(), {{frame.substr(0, 10), 0}, {frame.substr(10, 40), 50}, {frame.substr(50), 50},
                                    {frame, 50}});
  Stream st(fake.Port());
  EXPECT_EQ(st.Next(), int64_t(kEncpEventLogin));
  EXPECT_EQ(st.s->state, 4);
  std::string login = fake.LoginPayload();
  ASSERT_EQ(login.size(), 50u);  // no text: the text field is not sent
  EXPECT_EQ(login[0], 3);
  EXPECT_EQ(login[1], 4);
  EXPECT_EQ(login.substr(2, 6), std::string("admin\0", 6));
  EXPECT_EQ(uint8_t(login[48]), uint8_t(~uint8_t(login[49])));

  int zeros = 0;
  int64_t w = st.Next(&zeros);
  EXPECT_GT(zeros, 0);  // the polls before the last segment
  EXPECT_EQ(w & 0x0F000000, int64_t(kEncpEventVideo));
  EXPECT_EQ(w & 0x3100, 0x3100);  // codec, width and height changed from nothing
  ASSERT_EQ(st.s->frame.length, 3000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.s->frame.data), 3000), data);
  EXPECT_EQ(st.s->frame.pictureType, 'I');
  EXPECT_EQ(st.s->width, 640);
  // The same frame again: no change bits, and status byte 0 with bit 0x40 set adds nothing.
  EXPECT_EQ(st.Next(), int64_t(kEncpEventVideo));
  ASSERT_TRUE(fake.WaitForReceived(20));
  EXPECT_EQ(fake.Received().substr(16, 4), "ACK_");
}

TEST(EncpStream, LoginWithTextSendsEightyTwoBytes) {
  EncpStreamFake fake(LoginInfo(), {});
  Stream st(fake.Port(), "Stream1");
  EXPECT_EQ(st.Next(), int64_t(kEncpEventLogin));
  std::string login = fake.LoginPayload();
  ASSERT_EQ(login.size(), 82u);
  EXPECT_EQ(login.substr(50, 8), std::string("Stream1\0", 8));
}

TEST(EncpStream, AudioAndControlLimits) {
  EncpStreamFake fake(LoginInfo(), {});
  Stream st(fake.Port());
  std::vector<uint8_t> audio(5085, 0x11);
  EXPECT_EQ(encp_StreamSendAudio(st.s, audio.data(), audio.size()), -2);  // no socket yet
  ASSERT_EQ(st.Next(), int64_t(kEncpEventLogin));
  ASSERT_TRUE(fake.WaitForReceived(20));  // the ACK_ of the login
  EXPECT_EQ(encp_StreamSendAudio(st.s, audio.data(), 5085), -4);
  EXPECT_EQ(encp_StreamSendAudioEx(st.s, audio.data(), 5084, "MPCM"), 0);
  ASSERT_TRUE(fake.WaitForReceived(20 + 36 + 5084));
  std::string got = fake.Received().substr(20);
  EXPECT_EQ(got.substr(0, 4), "AUDI");
  EXPECT_EQ(got.substr(16, 4), "MPCM");
  EXPECT_EQ(got.substr(20, 4), std::string("\x01\0\0\0", 4));  // the first sequence number
  EXPECT_EQ(got.size(), 36u + 5084);

  const uint8_t one = 1;
  EXPECT_EQ(encp_StreamSendControl(st.s, EncpCode("ABCD"), &one, 1), -1);
  std::vector<uint8_t> big(1025);
  EXPECT_EQ(encp_StreamSendControl(st.s, EncpCode("DOUT"), big.data(), big.size()), -4);
  EXPECT_EQ(encp_StreamSendControl(st.s, EncpCode("DOUT"), &one, 1), 0);
  ASSERT_TRUE(fake.WaitForReceived(20 + 36 + 5084 + 21));
  EXPECT_EQ(fake.Received().substr(20 + 36 + 5084 + 16, 4), "DOUT");
  EXPECT_EQ(encp_StreamSendControl(nullptr, EncpCode("DOUT"), &one, 1), -1);
}

// A device that reads slowly: a talk-back message that only part of fits into the socket goes
// out whole once the device reads again, so every message it reads begins where one should. A
// stream socket pair stands for the connection: it takes a part of a message when only a part fits.
TEST(EncpStream, TalkBackMessagesReachASlowReaderWhole) {
  EncpStreamFake fake(LoginInfo(), {});
  Stream st(fake.Port());
  ASSERT_EQ(st.Next(), int64_t(kEncpEventLogin));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(st.s->fd);
  st.s->fd = pair[0];  // the stream closes it
  const int small = 2500;  // less room than one message, even when the socket reads as writable
  ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::string got;
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // then the device reads again
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(pair[1], buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
  });
  std::vector<uint8_t> audio(5084, 0x22);
  int answers[8] = {};
  for (int i = 0; i < 400 && st.s->fd >= 0; ++i) {
    const int r = encp_StreamSendAudioEx(st.s, audio.data(), audio.size(), "MPCM");
    ++answers[-r & 7];
  }
  if (st.s->fd >= 0) ::shutdown(st.s->fd, SHUT_WR);
  device.join();
  ::close(pair[1]);
  size_t at = 0, messages = 0;
  while (at < got.size()) {
    ASSERT_EQ(got.compare(at, 4, "AUDI"), 0) << "message " << messages << " at " << at << ", " << answers[5]
                                             << " sends failed";
    ASSERT_LE(at + 36 + 5084, got.size()) << "message " << messages << " cut";
    at += 36 + 5084;
    ++messages;
  }
  EXPECT_GT(messages, 0u);
}

// A device that stops sending: the polls answer 0 until more than 10 s of the clock pass without
// progress, then the time-out word, and the object is back at state 0.
TEST(EncpStream, SilencePastTenSecondsTimesOut) {
  EncpStreamFake fake(LoginInfo(), {});
  Stream st(fake.Port());
  ASSERT_EQ(st.Next(), int64_t(kEncpEventLogin));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(encp_StreamPoll(st.s), 0);
  st.now += 10;
  EXPECT_EQ(encp_StreamPoll(st.s), 0);  // 10 s is not more than 10 s
  st.now += 1;
  EXPECT_EQ(encp_StreamPoll(st.s), int64_t(kEncpEventTimeout));
  EXPECT_EQ(st.s->state, 0);
  EXPECT_TRUE(fake.WaitForClosed());
  std::string got = fake.Received();
  EXPECT_NE(got.find("LOGO"), std::string::npos);  // the logout before the close
}

// Refusals and messages whose lengths cannot be taken end the connection with their word.
TEST(EncpStream, RefusalsAndOversizedMessages) {
  struct Case {
    const char* name;
    std::string login;
    std::vector<EncpStreamChunk> chunks;
    int64_t word;
  };
  std::string fiveMiB = EncpVideoMessage("H264", {}, "").substr(0, 20);
  fiveMiB.replace(8, 4, std::string("\x00\x00\x50\x00", 4));  // payload length 5 MiB
  std::string shortHeader = EncpVideoMessage("H264", {}, "").substr(0, 20);
  shortHeader.replace(4, 4, std::string("\x10\x00\x00\x00", 4));  // header length 16
  std::string shortVideo = EncpVideoMessage("H264", {}, "").substr(0, 20);
  shortVideo.replace(4, 4, std::string("\x18\x00\x00\x00", 4));  // header length 24: no room for V
  const Case cases[] = {
      {"wrong credentials", "LFAIAUTH", {}, kEncpEventAuth},
      {"too many connections", "LFAIOVMX", {}, kEncpEventMaxConnections},
      {"5 MiB message", LoginInfo(), {{fiveMiB, 0}}, kEncpEventClosed},
      {"header length below 20", LoginInfo(), {{shortHeader, 0}}, kEncpEventClosed},
      {"video without its frame header", LoginInfo(), {{shortVideo + std::string(4, 'x'), 0}}, kEncpEventClosed},
  };
  for (const Case& c : cases) {
    EncpStreamFake fake(c.login, c.chunks);
    Stream st(fake.Port());
    int64_t w = st.Next();
    if (w == int64_t(kEncpEventLogin)) w = st.Next();
    EXPECT_EQ(w, c.word) << c.name;
    EXPECT_EQ(st.s->state, 0) << c.name;
    EXPECT_EQ(st.s->fd, -1) << c.name;
    EXPECT_TRUE(fake.WaitForClosed()) << c.name;
  }
}

TEST(EncpStream, CreateRefusesBadArguments) {
  struct Case {
    const char* address;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {nullptr, "u", "p"}, {"", "u", "p"}, {"127.0.0.1", nullptr, "p"},
      {"127.0.0.1", "0123456789abcdef", "p"}, {"127.0.0.1", "u", nullptr},
      {"127.0.0.1", "u", "0123456789abcdef0123456789abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(encp_StreamCreate(c.address, 80, "", c.user, c.password, 1), nullptr);
  ENCPSTREAM* s = encp_StreamCreate("127.0.0.1", 80, nullptr, "0123456789abcde", "0123456789abcdef0123456789abcde", 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(encp_StreamIsValid(s), 0);
  EXPECT_EQ(encp_StreamPoll(nullptr), -1);
  EXPECT_EQ(encp_StreamDestroy(s), 0);
}

// The message handler alone, over whole messages, with lengths that do not hold.
TEST(EncpStream, HandlerTable) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t word;
  };
  auto ctrl = [](const char* code, const std::string& payload) { return netdev_test::EncpFakeMessage(code, payload); };
  std::string mismatch = EncpAudioMessage("G711", "abcd");
  mismatch.resize(mismatch.size() - 1);
  const Case cases[] = {
      {"audio", EncpAudioMessage("G711", "abcd"), kEncpEventAudio | 0x100},
      {"audio cut short", mismatch, kEncpEventClosed},
      {"login with flags", ctrl("LSUC", LoginInfo(0x30)), kEncpEventLogin},
      {"login without payload", ctrl("LSUC", ""), kEncpEventLogin},
      {"status", ctrl("EVBE", std::string("\x12\0\0\0", 4)), kEncpEventStatus | 0x200000 | 0x100000 | 0x10000},
      {"status too short", ctrl("EVBE", "\x01"), kEncpEventStatus | 0x200000},
      {"serial", ctrl("SERI", "abc"), kEncpEventSerial},
      {"event", ctrl("EVEN", ""), kEncpEventEven},
      {"stream type", ctrl("STYP", "\x07"), kEncpEventStyp},
      {"refusal too short", ctrl("LFAI", "AU"), 0},
      {"unknown magic", "XXXX" + EncpAudioMessage("G711", "").substr(4), 0},
  };
  for (const Case& c : cases) {
    ENCPSTREAM* s = encp_StreamCreate("127.0.0.1", 80, "", "u", "p", 3);
    std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EncpHeader h = encp_DecodeHeader(all.first<20>());
    bool ack, disconnect;
    EXPECT_EQ(encp_StreamHandleMessage(s, h, all.subspan(20), &ack, &disconnect), c.word) << c.name;
    encp_StreamDestroy(s);
  }
  // Event flag B: the first frame after the login is 0x08000000, once; "EVEN" re-arms it.
  ENCPSTREAM* s = encp_StreamCreate("127.0.0.1", 80, "", "u", "p", 3);
  bool ack, disconnect;
  auto handle = [&](const std::string& m) {
    std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    return encp_StreamHandleMessage(s, encp_DecodeHeader(all.first<20>()), all.subspan(20), &ack, &disconnect) &
           0x0F000000;
  };
  std::string video = EncpVideoMessage("MJPG", {}, "jpeg");
  EXPECT_EQ(handle(ctrl("LSUC", LoginInfo(0x20))), kEncpEventLogin & 0x0F000000);
  EXPECT_TRUE(ack);
  EXPECT_EQ(handle(video), kEncpEventFirstVideo);
  EXPECT_EQ(handle(video), kEncpEventVideo);
  EXPECT_EQ(handle(ctrl("EVEN", "")), kEncpEventEven);
  EXPECT_EQ(handle(video), kEncpEventFirstVideo);
  EXPECT_EQ(handle(ctrl("ACK_", "")), kEncpEventAck);
  encp_StreamDestroy(s);
}

}  // namespace
