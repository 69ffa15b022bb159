// The relay's rewrites of an RTSP connection carrying RTP interleaved, and the hostile proxy
// keeping a connection's rewrite once the fault is over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/sock_helper.h"
#include "netdev_lifetime/interleaved_fault.h"
#include "netdev_test/hostile_proxy.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/sync.h"

namespace {

using netdev_lifetime::EndlessInterleavedPicture;
using netdev_lifetime::H264SequenceOfMacroblocks;
using netdev_lifetime::TooBigInterleavedPicture;

std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One interleaved RTP packet of payload type 96 on channel.
std::string Item(int channel, uint16_t sequence, uint32_t stamp, bool marker, const std::string& payload) {
  std::string rtp = {'\x80', static_cast<char>(96 | (marker ? 0x80 : 0)), static_cast<char>(sequence >> 8),
                     static_cast<char>(sequence & 0xFF)};
  for (int i = 3; i >= 0; --i) rtp += static_cast<char>((stamp >> (8 * i)) & 0xFF);
  rtp += Bytes("11223344");
  rtp += payload;
  return std::string{'$', static_cast<char>(channel), static_cast<char>(rtp.size() >> 8),
                     static_cast<char>(rtp.size() & 0xFF)} +
         rtp;
}

struct Packet {
  int channel;
  uint16_t sequence;
  uint32_t stamp;
  bool marker;
  std::string payload;
};

// The items of what the rewrite sent; RTSP text between them goes to *text.
std::vector<Packet> Packets(const std::string& out, std::string* text) {
  std::vector<Packet> packets;
  for (size_t at = 0; at < out.size();) {
    if (out[at] != '$') {
      const size_t next = out.find('$', at);
      text->append(out, at, next - at);
      at = next == std::string::npos ? out.size() : next;
      continue;
    }
    const size_t length = (static_cast<uint8_t>(out[at + 2]) << 8) | static_cast<uint8_t>(out[at + 3]);
    const std::string rtp = out.substr(at + 4, length);
    auto field = [&](size_t i, size_t n) {
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) v = (v << 8) | static_cast<uint8_t>(rtp[i + k]);
      return v;
    };
    packets.push_back({out[at + 1], static_cast<uint16_t>(field(2, 2)), field(4, 4), (rtp[1] & 0x80) != 0,
                       rtp.substr(12)});
    at += 4 + length;
  }
  return packets;
}

const std::string kIdr = Bytes("65888416aa"), kP = Bytes("419a206abb");
const std::string kSps = Bytes("6742c00dda0507ec05a8303035280000030008000003019478a155"), kPps = Bytes("68ce3c80");

// 40000 x 40000 (the bytes the RTSP client's own tests read as too big to take).
TEST(InterleavedFault, TheTooBigSequenceIsTheOneTheClientReadsSo) {
  EXPECT_EQ(H264SequenceOfMacroblocks(2500, 2500), Bytes("67420033f400138800271320"));
  EXPECT_EQ(H264SequenceOfMacroblocks(1024, 1), Bytes("67420033f400200720"));
}

// While the fault is on, every picture (a new time stamp) begins with the too-big SPS, or has the
// stream's own SPS, alone or aggregated, turned into it; the video packets keep an unbroken
// sequence, also once the fault is over; RTSP replies and other channels pass as they came. Fed a
// few bytes at a time, as blocks straddle items.
TEST(InterleavedFault, TooBigPicturesComeUnderTheirSequenceAndNoPacketSeemsLost) {
  const std::string big = H264SequenceOfMacroblocks(2500, 2500);
  auto stap = [](const std::vector<std::string>& units) {
    std::string p = "\x18";
    for (const std::string& u : units) p += std::string{static_cast<char>(u.size() >> 8), static_cast<char>(u.size())} + u;
    return p;
  };
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 4\r\n\r\n$abc";
  const std::string during = Item(0, 100, 1000, false, kIdr) + Item(0, 101, 1000, true, kIdr) + reply +
                             Item(0, 102, 4000, true, kP) + Item(1, 7, 4000, false, "rtcp") +
                             Item(0, 103, 7000, false, stap({kSps, kPps})) + Item(0, 104, 7000, true, kIdr) +
                             Item(0, 105, 10000, false, kSps) + Item(0, 106, 10000, true, kIdr);
  const std::string after = Item(0, 107, 13000, true, kP) + Item(0, 108, 16000, true, kP);
  TooBigInterleavedPicture rewrite;
  std::string out;
  for (size_t at = 0; at < during.size(); at += 7) out += rewrite(std::string_view(during).substr(at, 7), true);
  for (size_t at = 0; at < after.size(); at += 7) out += rewrite(std::string_view(after).substr(at, 7), false);
  // The reply whole (its body's '$' taken for no packet), between the packets it came between.
  const size_t replyAt = out.find(reply);
  ASSERT_NE(replyAt, std::string::npos);
  out.erase(replyAt, reply.size());
  std::string text;
  const std::vector<Packet> got = Packets(out, &text);
  EXPECT_EQ(text, "");
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(replyAt, out.find(Item(0, 103, 4000, false, big)));
  struct Want {
    int channel;
    uint32_t stamp;
    bool marker;
    std::string payload;
  };
  const std::vector<Want> want = {
      {0, 1000, false, big}, {0, 1000, false, kIdr}, {0, 1000, true, kIdr},
      {0, 4000, false, big}, {0, 4000, true, kP},    {1, 4000, false, "rtcp"},
      {0, 7000, false, stap({big, kPps})},           {0, 7000, true, kIdr},
      {0, 10000, false, big}, {0, 10000, true, kIdr},
      {0, 13000, true, kP},  {0, 16000, true, kP},  // the fault over: renumbered on, nothing put in
  };
  ASSERT_EQ(got.size(), want.size());
  uint16_t next = 100;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].channel, want[i].channel);
    EXPECT_EQ(got[i].stamp, want[i].stamp);
    EXPECT_EQ(got[i].marker, want[i].marker);
    EXPECT_EQ(got[i].payload, want[i].payload);
    if (got[i].channel == 0) {
      EXPECT_EQ(got[i].sequence, next++);
    }
  }
}

// A fault over before any packet of it was whole hands on every byte it held, as the camera sent
// them, and then the camera's bytes as they come.
TEST(InterleavedFault, AFaultOverBeforeAnyPacketLeavesTheBytesAsTheyCame) {
  const std::string stream = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n" + Item(0, 9, 90, true, kP) + Item(0, 10, 93, true, kP);
  const size_t cut = stream.find('$') + 6;  // inside the first packet's header
  const struct {
    const char* name;
    netdev_test::HostileProxy::Rewrite rewrite;
  } cases[] = {{"too big", TooBigInterleavedPicture()}, {"without end", EndlessInterleavedPicture()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    netdev_test::HostileProxy::Rewrite rewrite = c.rewrite;
    std::string out = rewrite(std::string_view(stream).substr(0, cut), true);
    out += rewrite(std::string_view(stream).substr(cut), false);
    EXPECT_EQ(out, stream);
  }
}

// A connection that met a rewriting turn goes on through its rewrite, told the fault is over,
// after the proxy turns back to passing; before the turn it passed the camera's bytes untouched.
TEST(HostileProxyRewrite, AConnectionKeepsItsRewriteOnceTheFaultIsOver) {
  platform::Event second, third;
  netdev_test::ScriptedTcpServer camera([&](netdev_test::TcpConnection& c) {
    c.Send("one.");
    second.Wait();
    c.Send("two.");
    third.Wait();
    c.Send("three.");
    c.WaitForDrop();
  });
  netdev_test::HostileProxy proxy(camera.Port());
  proxy.Rewriting([] {
    return netdev_test::HostileProxy::Rewrite(
        [](std::string_view block, bool faulting) { return std::string(faulting ? "<" : "(") + std::string(block) + (faulting ? ">" : ")"); });
  });
  SOCKET s = SockCreate(1, 0);
  ASSERT_EQ(SockConnect(s, "127.0.0.1", proxy.Port()), 1);
  auto receive = [&](size_t n) {
    std::string got(n, '\0');
    char* p = got.data();
    const int r = SockRecv(s, &p, static_cast<int>(n), 10000);
    got.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return got;
  };
  EXPECT_EQ(receive(4), "one.");
  proxy.Turn(netdev_test::HostileProxy::Mode::kRewriteMidStream);
  second.Set();
  EXPECT_EQ(receive(6), "<two.>");
  proxy.Turn(netdev_test::HostileProxy::Mode::kPass);
  third.Set();
  EXPECT_EQ(receive(8), "(three.)");
  SockClose(&s);
}

}  // namespace
