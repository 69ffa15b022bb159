// The fwstream reader: frames out of well-formed channels, whatever the chunking, and the codes
// for replies and channels a camera must not send.
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <vector>

#include "fw_fixtures.h"
#include "fw_stream.h"

namespace flexwatch {
namespace {

using namespace test;

// A JPEG picture of `size` bytes whose bytes 48 to 51 announce its own length.
Bytes JpegPicture(size_t size) {
  Bytes f(size, 0xAB);
  f[0] = 0xFF;
  f[1] = 0xD8;
  PutLength(f.data(), static_cast<uint32_t>(size));
  return f;
}

struct Outcome {
  std::vector<FwFrame> headers;  // data spans are not kept across feeds
  std::vector<Bytes> payloads;
  CFwStreamReader::Result last;
  int failCode = 0;
  int stallCode = 0;
};

// Feeds `input` in chunks of `chunk` bytes and drains the reader after each.
Outcome Read(const Bytes& input, size_t chunk) {
  CFwStreamReader reader;
  Outcome o{};
  for (size_t pos = 0; pos < input.size(); pos += chunk) {
    size_t n = std::min(chunk, input.size() - pos);
    reader.Feed({input.data() + pos, n});
    FwFrame frame;
    while ((o.last = reader.Next(&frame)) == CFwStreamReader::Result::kFrame) {
      o.headers.push_back(frame);
      o.payloads.emplace_back(frame.data.begin(), frame.data.end());
    }
    if (o.last == CFwStreamReader::Result::kFailed) break;
  }
  o.failCode = reader.FailCode();
  o.stallCode = reader.StallCode();
  return o;
}

TEST(FwStreamReader, DeliversFramesWhateverTheChunking) {
  const Bytes mpeg4 = FrameWithHeader(0x44, 300);
  const Bytes h264 = FrameWithHeader(0x45, 1000, 7);
  const Bytes jpeg = JpegPicture(5000);
  const Bytes input = Channel({mpeg4, jpeg, h264});
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{60}, size_t{4096}, input.size()}) {
    SCOPED_TRACE(chunk);
    Outcome o = Read(input, chunk);
    ASSERT_EQ(o.payloads.size(), 3u);
    EXPECT_EQ(o.last, CFwStreamReader::Result::kNeedMore);
    EXPECT_EQ(o.headers[0].header.codec, CODEC_MPEG4);
    EXPECT_EQ(o.payloads[0], Bytes(mpeg4.begin() + 60, mpeg4.end()));
    // A JPEG keeps the 60 bytes that stood in the header's place: 5000 bytes in all.
    EXPECT_EQ(o.headers[1].header.cls, FwClass::kJpeg);
    EXPECT_EQ(o.headers[1].header.dropped, 0u);
    EXPECT_EQ(o.payloads[1], jpeg);
    EXPECT_EQ(o.headers[2].header.codec, CODEC_H264);
    EXPECT_EQ(o.payloads[2], Bytes(h264.begin() + 60, h264.end()));
    EXPECT_EQ(o.stallCode, NETDEV_STATUS_NO_DATA);  // waiting for the next part header
  }
}

// A large frame costs about its announced length once, not the doublings of a growing buffer.
TEST(FwStreamReader, BufferIsSizedOnceFromTheAnnouncedLength) {
  const size_t length = 16u << 20;
  const Bytes wire = Channel({FrameWithHeader(0x44, length - 60)});
  CFwStreamReader reader;
  FwFrame frame;
  size_t peak = 0;
  bool got = false;
  for (size_t at = 0; at < wire.size() && !got; at += 64 * 1024) {
    const size_t n = std::min<size_t>(64 * 1024, wire.size() - at);
    reader.Feed({wire.data() + at, n});
    peak = std::max(peak, reader.Capacity());
    got = reader.Next(&frame) == CFwStreamReader::Result::kFrame;
    peak = std::max(peak, reader.Capacity());
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(frame.data.size(), length - 60);
  EXPECT_LE(peak, length + CFwStreamReader::kFeedSlack);
}

TEST(FwStreamReader, ClassifiesEveryFrameType) {
  struct Case {
    uint8_t type;
    FwClass cls;
    CODEC_TYPE codec;
  } cases[] = {
      {0x44, FwClass::kMpeg4, CODEC_MPEG4},           {0x45, FwClass::kH264, CODEC_H264},
      {0x46, FwClass::kH263, CODEC_H263},             {0x90, FwClass::kAudio, CODEC_AUDIO_MAKER_900},
      {0x91, FwClass::kAudio, CODEC_AUDIO_MAKER_A00}, {0x92, FwClass::kAudio, CODEC_AUDIO_MAKER_B00},
      {0x99, FwClass::kAudio, CODEC_AUDIO_IMAADPCM},  {0x33, FwClass::kOther, CODEC_UNKNOWN},
      {0xFF, FwClass::kOther, CODEC_UNKNOWN},  // 0xFF without 0xD8 after it is no JPEG
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Bytes f = FrameWithHeader(c.type, 10);
    auto h = ParseFwHeader(std::span<const uint8_t, kFwHeaderSize>(f.data(), kFwHeaderSize));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->cls, c.cls);
    EXPECT_EQ(h->codec, c.codec);
    EXPECT_EQ(h->dropped, kFwHeaderSize);
    EXPECT_EQ(h->length, 70u);
  }
}

TEST(FwStreamReader, HeaderLengthBounds) {
  struct Case {
    uint32_t length;
    bool accepted;
  } cases[] = {{0, false}, {59, false}, {60, true}, {61, true}, {kFwMaxFrameLength, true},
               {kFwMaxFrameLength + 1, false}, {0xFFFFFFFFu, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes h(kFwHeaderSize, 0);
    h[0] = 0x44;
    PutLength(h.data(), c.length);
    EXPECT_EQ(ParseFwHeader(std::span<const uint8_t, kFwHeaderSize>(h.data(), kFwHeaderSize)).has_value(),
              c.accepted);
  }
}

TEST(FwStreamReader, EmptyFrameOfExactlyTheHeader) {
  Outcome o = Read(Channel({FrameWithHeader(0x44, 0)}), 13);
  ASSERT_EQ(o.payloads.size(), 1u);
  EXPECT_TRUE(o.payloads[0].empty());
}

// Channels a camera must not send, and where it stops: each case gives the code the video
// reader reports.
TEST(FwStreamReader, BadInput) {
  auto headerOnly = [](uint8_t type, uint32_t length, size_t keep = kFwHeaderSize) {
    Bytes h(kFwHeaderSize, 0);
    h[0] = type;
    if (type == 0xFF) h[1] = 0xD8;
    PutLength(h.data(), length);
    h.resize(keep);
    return h;
  };
  Bytes noDaemonId;
  Append(noDaemonId, kOkStatus);
  Append(noDaemonId, std::string(CFwStreamReader::kDaemonIdWindow, 'x'));
  Bytes lateBlankLine;
  Append(lateBlankLine, kOkStatus + "DaemonId: " + std::string(CFwStreamReader::kBlankLineWindow, '1') + "\r\n\r\n");
  Bytes truncated = Channel({FrameWithHeader(0x45, 500)});
  truncated.resize(truncated.size() - 100);

  struct Case {
    const char* name;
    Bytes input;
    bool failed;  // the reader refuses (else it waits and the camera stops sending)
    int code;
  } cases[] = {
      {"nothing", {}, false, NETDEV_STATUS_NO_DATA},
      {"unauthorized", Channel({}, "HTTP/1.1 401 Unauthorized\r\n\r\n"), true, NETDEV_STATUS_UNAUTHORIZED},
      {"not found", Channel({}, "HTTP/1.1 404 Not Found\r\n\r\n"), true, NETDEV_STATUS_CONNECT_FAILED},
      {"short status 401", Channel({}, "HTTP/1.0 401"), false, NETDEV_STATUS_CONNECT_FAILED},
      {"short status", Channel({}, "HTTP/1.0"), false, NETDEV_STATUS_CONNECT_FAILED},
      {"short status unauthorized", Channel({}, "HTTP/1.0 401 "), false, NETDEV_STATUS_UNAUTHORIZED},
      {"garbage status", Channel({}, std::string(14, '\xFF')), true, NETDEV_STATUS_CONNECT_FAILED},
      {"no DaemonId", noDaemonId, true, NETDEV_STATUS_NO_DATA},
      {"blank line too late", lateBlankLine, true, NETDEV_STATUS_NO_DATA},
      {"short header", Channel({headerOnly(0x44, 100, 30)}), false, NETDEV_STATUS_NO_DATA},
      {"length under the header", Channel({headerOnly(0x44, 59)}), true, NETDEV_STATUS_NO_DATA},
      {"length zero", Channel({headerOnly(0x45, 0)}), true, NETDEV_STATUS_NO_DATA},
      {"length over the cap", Channel({headerOnly(0x45, kFwMaxFrameLength + 1)}), true, NETDEV_STATUS_NO_DATA},
      {"JPEG length under 60", Channel({headerOnly(0xFF, 10)}), true, NETDEV_STATUS_NO_DATA},
      {"truncated body", truncated, false, NETDEV_STATUS_CONNECT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {size_t{1}, size_t{4096}}) {
      Outcome o = Read(c.input, chunk);
      EXPECT_TRUE(o.payloads.empty());
      EXPECT_EQ(o.last == CFwStreamReader::Result::kFailed, c.failed);
      EXPECT_EQ(c.failed ? o.failCode : o.stallCode, c.code);
    }
  }
}

TEST(FwStreamReader, DaemonIdWindowEdge) {
  // "DaemonId:" ending exactly at the window's last byte is taken; one byte later is not.
  for (size_t filler : {CFwStreamReader::kDaemonIdWindow - 9, CFwStreamReader::kDaemonIdWindow - 8}) {
    Bytes in;
    Append(in, kOkStatus.substr(0, CFwStreamReader::kStatusBytes));
    Append(in, std::string(filler, '-') + "DaemonId:1\r\n\r\n");
    Bytes f = FrameWithHeader(0x44, 4);
    in.insert(in.end(), f.begin(), f.end());
    Outcome o = Read(in, 1);
    EXPECT_EQ(o.payloads.size(), filler == CFwStreamReader::kDaemonIdWindow - 9 ? 1u : 0u) << filler;
  }
}

TEST(FwStreamReader, FailureIsFinal) {
  CFwStreamReader reader;
  const std::string refused = "HTTP/1.1 403 Forbidden\r\n\r\n";
  reader.Feed({reinterpret_cast<const uint8_t*>(refused.data()), refused.size()});
  FwFrame f;
  EXPECT_EQ(reader.Next(&f), CFwStreamReader::Result::kFailed);
  Bytes more = Channel({FrameWithHeader(0x44, 10)});
  reader.Feed(more);
  EXPECT_EQ(reader.Next(&f), CFwStreamReader::Result::kFailed);
  EXPECT_EQ(reader.FailCode(), NETDEV_STATUS_CONNECT_FAILED);
}

// Random bytes after a good status line never give a frame past what was fed, and the reader
// holds no more than it was given.
TEST(FwStreamReader, RandomInputStaysInBounds) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    Bytes in;
    Append(in, kOkStatus);
    if (round % 2) Append(in, kPartHeader);
    size_t n = rng() % 2000;
    for (size_t i = 0; i < n; ++i) in.push_back(static_cast<uint8_t>(rng()));
    CFwStreamReader reader;
    size_t fed = 0;
    while (fed < in.size()) {
      size_t chunk = std::min<size_t>(1 + rng() % 300, in.size() - fed);
      reader.Feed({in.data() + fed, chunk});
      fed += chunk;
      FwFrame f;
      CFwStreamReader::Result r;
      while ((r = reader.Next(&f)) == CFwStreamReader::Result::kFrame) {
        EXPECT_LE(f.data.size(), fed);
        EXPECT_LE(f.header.length, kFwMaxFrameLength);
      }
      EXPECT_LE(reader.Buffered(), fed);
      if (r == CFwStreamReader::Result::kFailed) break;
    }
  }
}

}  // namespace
}  // namespace flexwatch
