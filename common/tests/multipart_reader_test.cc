// The server-push reader: well-formed streams, the windows and caps that end a bad stream, and
// that the parts do not depend on how the bytes were cut into reads.
#include "common/multipart_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "jpeg_bytes.h"

namespace netdev {
namespace {

// Gives a view, not a copy: the string has to outlive the use of the span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Owned copy of what one part reported, kept because ReadStream uses a fresh part for each call of
// Next.
struct Seen {
  std::string type;
  std::string body;
  std::optional<int> rate;
  std::optional<std::pair<int, int>> size;
};

// `error` tells something only when `last` is kError. A stream that was read to its end without
// one finishes with kNeedMore.
struct Outcome {
  std::vector<Seen> parts;
  CMultipartReader::Status last;
  MultipartError error;
  uint64_t damaged = 0;  // JPEG parts passed over
};

// Feeds the stream in pieces of `step` bytes (0: all at once) and collects every part.
Outcome ReadStream(const std::string& stream, MultipartOptions options, size_t step = 0) {
  CMultipartReader reader(std::move(options));
  Outcome out;
  size_t at = 0;
  for (;;) {
    MultipartPart part;
    // Next is asked until it has no more parts before new bytes are fed, since one piece may
    // complete several parts.
    CMultipartReader::Status s = reader.Next(&part);
    if (s == CMultipartReader::Status::kPart) {
      out.parts.push_back({part.contentType, std::string(part.body.begin(), part.body.end()), part.FrameRate(),
                           part.Resolution()});
      continue;
    }
    // Wanting more ends the run only when the stream is used up. Before that it leads to the next
    // Feed.
    if (s == CMultipartReader::Status::kError || at == stream.size()) {
      out.last = s;
      out.error = reader.Error();
      out.damaged = reader.DamagedPictures();
      return out;
    }
    // The last piece may be shorter: 10 bytes with step 7 are fed as 7 and 3.
    size_t n = step ? std::min(step, stream.size() - at) : stream.size() - at;
    // The substring is a temporary that dies with this statement, so the reader can't keep the
    // span and has to store the bytes it still needs.
    reader.Feed(Bytes(stream.substr(at, n)));
    at += n;
  }
}

// The length is taken from the body, so a body may hold any bytes. `extra` has to bring a CR LF
// for each of its lines, because only the blank line that ends the header is added after it.
std::string Part(const std::string& type, const std::string& body, const std::string& extra = "") {
  return "\r\n--myboundary\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

// The reader hands on a JPEG part only when it is one whole picture.
using test::JpegAround;

// The tail of an HTTP answer in front of the first part. It names the boundary without the leading
// dashes, and the reader has to skip it to reach the real one.
const std::string kHttpHead =
    "OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";

TEST(MultipartReader, ReadsPartsWithTheirHeaders) {
  const std::string picture = JpegAround("JPEGDATA");
  std::string stream = kHttpHead + Part("image/jpeg", picture, "X-Framerate: 15\r\nX-Resolution: 640*480\r\n") +
                       Part("audio/wav", "pcm") + Part("image/jpeg", "");
  // Steps 1 and 7 cut through boundaries, header lines and bodies, and the parts must equal those
  // of the single read.
  for (size_t step : {0, 1, 7}) {
    Outcome o = ReadStream(stream, {}, step);
    ASSERT_EQ(o.parts.size(), 3u) << "step " << step;
    EXPECT_EQ(o.parts[0].type, "image/jpeg");
    EXPECT_EQ(o.parts[0].body, picture);
    EXPECT_EQ(o.parts[0].rate, 15);
    EXPECT_EQ(o.parts[0].size, std::make_pair(640, 480));
    EXPECT_EQ(o.parts[1].type, "audio/wav");
    EXPECT_EQ(o.parts[1].body, "pcm");
    EXPECT_FALSE(o.parts[1].rate);
    EXPECT_EQ(o.parts[2].body, "");  // a length of 0 is a part; the caller decides
    EXPECT_EQ(o.last, CMultipartReader::Status::kNeedMore);
  }
}

TEST(MultipartReader, BodyMayHoldTheBoundaryAndHeaderTexts) {
  // The body contains a complete boundary and header of its own. Only counting off Content-Length
  // bytes gets past it; a search for the next boundary would end the picture early and report a
  // false text/plain part.
  std::string body = JpegAround("\r\n--myboundary\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nX");
  Outcome o = ReadStream(kHttpHead + Part("image/jpeg", body) + Part("image/jpeg", JpegAround("two")), {}, 3);
  ASSERT_EQ(o.parts.size(), 2u);
  EXPECT_EQ(o.parts[0].body, body);
  EXPECT_EQ(o.parts[1].body, JpegAround("two"));
}

TEST(MultipartReader, HeaderNamesAreCaseInsensitiveAndOrderFree) {
  // Covers a missing space after the colon, several spaces before the value, and the length as the
  // last field.
  std::string stream = "\r\n--myboundary\r\ncontent-type:image/avc\r\nX-Resolution: 352*288\r\n"
                       "content-length:   4\r\n\r\nabcd";
  Outcome o = ReadStream(stream, {});
  ASSERT_EQ(o.parts.size(), 1u);
  EXPECT_EQ(o.parts[0].type, "image/avc");
  EXPECT_EQ(o.parts[0].body, "abcd");
  EXPECT_EQ(o.parts[0].size, std::make_pair(352, 288));
}

TEST(MultipartReader, BoundaryOnceFindsLaterPartsByTheirHeader) {
  MultipartOptions once;
  once.boundaryEveryPart = false;
  // After the first part, some cameras put only a line break (or other filler) before the header.
  const std::string two = JpegAround("two");
  std::string stream = kHttpHead + Part("image/jpeg", JpegAround("one")) + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                       std::to_string(two.size()) + "\r\n\r\n" + two + Part("image/jpeg", JpegAround("three"));
  Outcome o = ReadStream(stream, once, 5);
  ASSERT_EQ(o.parts.size(), 3u);
  EXPECT_EQ(o.parts[1].body, two);
  EXPECT_EQ(o.parts[2].body, JpegAround("three"));
  // The default reader wants the boundary before every part: what comes before it is skipped.
  Outcome strict = ReadStream(stream, {}, 5);
  // "two" has no boundary of its own, so the strict reader goes from "one" straight to "three".
  ASSERT_EQ(strict.parts.size(), 2u);
  EXPECT_EQ(strict.parts[1].body, JpegAround("three"));
}

// A JPEG part whose body does not end at the end marker (after a line end at most) lost its tail
// or took bytes that were not the camera's, and one whose structure is broken was damaged before
// or on the way: it is passed over and counted, and the part after it is read as usual. Other
// parts, and an empty one (the caller decides), are not looked at.
TEST(MultipartReader, JpegPartsAreHandedOnOnlyWhole) {
  const std::string picture = JpegAround("pic");
  struct Case {
    const char* name;
    std::string type, body;
    bool wholeJpeg;
    std::optional<std::string> handedOn;  // nullopt: the part is passed over
  };
  // The segment length 0x1010 announces 4112 bytes, but only 7 are left counting the length field
  // itself, so the structure fails although the part ends in FF D9. The image/avc body is built
  // with an explicit size because its leading zero byte would end a plain C string.
  const Case cases[] = {
      {"ends at its end marker", "image/jpeg", picture, true, picture},
      {"a CR LF after the marker is not the picture's", "image/jpeg", picture + "\r\n", true, picture},
      {"a bare LF after the marker", "image/jpeg", picture + "\n", true, picture},
      {"its tail lost", "image/jpeg", picture.substr(0, picture.size() - 2), true, std::nullopt},
      {"junk after the marker", "image/jpeg", picture + "junk", true, std::nullopt},
      {"only half a marker", "image/jpeg", picture.substr(0, picture.size() - 1), true, std::nullopt},
      {"garbage with FF bytes in its scan", "image/jpeg", JpegAround(std::string("p\xFF\x3A\x12\xFF\xC4ic", 8)), true,
       std::nullopt},
      {"a segment length that its bytes do not make", "image/jpeg", "\xFF\xD8\xFF\xE0\x10\x10pic\xFF\xD9", true,
       std::nullopt},
      {"only its end marker", "image/jpeg", "\xFF\xD9", true, std::nullopt},
      {"one byte, the type in capitals", "IMAGE/JPEG", "\xD9", true, std::nullopt},
      {"empty", "image/jpeg", "", true, ""},
      {"not a JPEG", "image/avc", std::string("\x00\x00\x01\x65", 4), true, std::string("\x00\x00\x01\x65", 4)},
      {"the check turned off", "image/jpeg", "\xFF\xD8pic", false, "\xFF\xD8pic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultipartOptions options;
    options.wholeJpeg = c.wholeJpeg;
    // A good picture follows each case, which shows that passing a part over uses up exactly its
    // announced bytes and leaves the reader at the next boundary.
    const std::string next = JpegAround("next");
    for (size_t step : {0, 1}) {
      Outcome o = ReadStream(kHttpHead + Part(c.type, c.body) + Part("image/jpeg", next), options, step);
      // A part that was passed over shows up only in the damaged count: it yields no part and no
      // error.
      ASSERT_EQ(o.parts.size(), c.handedOn ? 2u : 1u);
      if (c.handedOn) {
        EXPECT_EQ(o.parts[0].body, *c.handedOn);
      }
      EXPECT_EQ(o.parts.back().body, next);
      EXPECT_EQ(o.damaged, c.handedOn ? 0u : 1u);
      EXPECT_EQ(o.last, CMultipartReader::Status::kNeedMore);
    }
  }
}

struct BadCase {
  const char* name;
  std::string stream;
  MultipartError error;
};

TEST(MultipartReader, BadStreamsEndWithTheirError) {
  const std::string pad(300, 'x');
  // In the second case 241 filler bytes and the 16 bytes of the boundary line with both its line
  // breaks end at byte 257, one past the window of 256. The missing type is reported although no
  // blank line has come, while a missing length is known only once the header has ended. 16777217
  // is 16 MiB plus one. The 23-digit number doesn't fit into 64 bits and must still count as too
  // long, not as malformed or as a small wrapped value.
  const std::vector<BadCase> cases = {
      {"no boundary in 256 bytes", pad + Part("image/jpeg", "a"), MultipartError::kNoBoundary},
      {"boundary ends one byte past the window", std::string(256 - 16 + 1, 'x') + Part("image/jpeg", "a"),
       MultipartError::kNoBoundary},
      {"no content type", "\r\n--myboundary\r\nContent-Length: 1\r\n" + std::string(80, 'h'),
       MultipartError::kNoContentType},
      {"header never ends", "\r\n--myboundary\r\nContent-Type: image/jpeg\r\n" + std::string(1100, 'h'),
       MultipartError::kHeaderTooLong},
      {"no length", "\r\n--myboundary\r\nContent-Type: image/jpeg\r\n\r\nabc", MultipartError::kNoLength},
      {"length not a number", "\r\n--myboundary\r\nContent-Type: a\r\nContent-Length: x12\r\n\r\n",
       MultipartError::kBadLength},
      {"negative length", "\r\n--myboundary\r\nContent-Type: a\r\nContent-Length: -1\r\n\r\n",
       MultipartError::kBadLength},
      {"length with junk", "\r\n--myboundary\r\nContent-Type: a\r\nContent-Length: 12ab\r\n\r\n",
       MultipartError::kBadLength},
      {"two different lengths", "\r\n--myboundary\r\nContent-Type: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       MultipartError::kBadLength},
      {"over the cap", "\r\n--myboundary\r\nContent-Type: a\r\nContent-Length: 16777217\r\n\r\n",
       MultipartError::kTooLong},
      {"huge number", "\r\n--myboundary\r\nContent-Type: a\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       MultipartError::kTooLong},
  };
  for (const auto& c : cases) {
    // With step 0 the boundary behind the filler is already buffered when the reader looks, so the
    // window has to limit its position and not merely how much has arrived. Step 1 must end in the
    // same error.
    for (size_t step : {0, 1}) {
      Outcome o = ReadStream(c.stream, {}, step);
      EXPECT_EQ(o.last, CMultipartReader::Status::kError) << c.name << " step " << step;
      EXPECT_EQ(o.error, c.error) << c.name << " step " << step;
      EXPECT_TRUE(o.parts.empty()) << c.name;
    }
  }
}

TEST(MultipartReader, ErrorsAreFinal) {
  CMultipartReader reader;
  reader.Feed(Bytes(std::string(300, 'x')));
  MultipartPart part;
  EXPECT_EQ(reader.Next(&part), CMultipartReader::Status::kError);
  // A proper boundary and header after the failure don't revive the reader; a new stream needs a
  // new one.
  reader.Feed(Bytes(Part("image/jpeg", "a")));
  EXPECT_EQ(reader.Next(&part), CMultipartReader::Status::kError);
}

TEST(MultipartReader, TruncatedBodyWaitsAndBuffersOnlyWhatArrived) {
  // The announced length is within the cap but far more than arrives: nothing is sized from it.
  std::string stream = "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 10000000\r\n\r\nabc";
  CMultipartReader reader;
  reader.Feed(Bytes(stream));
  MultipartPart part;
  EXPECT_EQ(reader.Next(&part), CMultipartReader::Status::kNeedMore);
  // Only "abc" is left, since the boundary and the header were consumed when they were read. The
  // part is not counted until its body is complete.
  EXPECT_EQ(reader.Buffered(), 3u);
  EXPECT_EQ(reader.PartCount(), 0u);
}

TEST(MultipartReader, ConsumedBytesAreReleased) {
  CMultipartReader reader;
  MultipartPart part;
  std::string body = JpegAround(std::string(100000, 'b'));
  // About 5 MB pass through one reader. The same part object is used again each time, so its body
  // has to be replaced, not appended to.
  for (int i = 0; i < 50; ++i) {
    reader.Feed(Bytes(Part("image/jpeg", body)));
    ASSERT_EQ(reader.Next(&part), CMultipartReader::Status::kPart);
    ASSERT_EQ(part.body.size(), body.size());
  }
  EXPECT_EQ(reader.Next(&part), CMultipartReader::Status::kNeedMore);
  // Nothing of the 50 parts may stay behind; otherwise a camera's endless stream would make the
  // buffer grow without limit.
  EXPECT_EQ(reader.Buffered(), 0u);
  EXPECT_EQ(reader.PartCount(), 50u);
}

TEST(MultipartHeader, FieldReaders) {
  struct Case {
    const char* header;
    std::optional<int> rate;
    std::optional<std::pair<int, int>> size;
  };
  // A number is read up to its first non-digit, so "7fps" gives 7, while 99999999999 does not fit
  // an int and gives nothing. A size needs both numbers with a "*" between them: spaces around it
  // are allowed, an "x" in its place is not.
  const std::vector<Case> cases = {
      {"X-Framerate: 25\r\nX-Resolution: 1280*720", 25, std::make_pair(1280, 720)},
      {"X-Framerate:  7fps\r\nX-Resolution: 1280*", 7, std::nullopt},
      {"X-Framerate: fast\r\nX-Resolution: *720", std::nullopt, std::nullopt},
      {"X-Framerate: 99999999999\r\nX-Resolution: 1280x720", std::nullopt, std::nullopt},
      {"X-Resolution: 640 * 480", std::nullopt, std::make_pair(640, 480)},
      // Picture sizes outside 1..16384 are refused where they enter.
      {"X-Resolution: 40000*40000", std::nullopt, std::nullopt},
      {"X-Resolution: 16384*16384", std::nullopt, std::make_pair(16384, 16384)},
      {"X-Resolution: 16385*480", std::nullopt, std::nullopt},
      {"X-Resolution: 0*480", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    MultipartPart part;
    MultipartError e;
    // The type and the length come first so that the block parses whatever the tested fields hold.
    std::string block = std::string("Content-Type: image/jpeg\r\nContent-Length: 1\r\n") + c.header;
    // An unreadable rate or size doesn't fail the header; its getter just returns nullopt.
    ASSERT_TRUE(ParseMultipartHeader(block, 100, &part, &e)) << c.header;
    EXPECT_EQ(part.FrameRate(), c.rate) << c.header;
    EXPECT_EQ(part.Resolution(), c.size) << c.header;
  }
}

TEST(MultipartHeader, TypeIsAPrefixTest) {
  MultipartPart part;
  MultipartError e;
  ASSERT_TRUE(ParseMultipartHeader("Content-Type:  Image/JPEG; q=1 \r\nContent-Length: 0", 10, &part, &e));
  // The value loses its outer spaces but keeps its case and its parameter, so TypeIs has to ignore
  // case and compare only the beginning.
  EXPECT_EQ(part.contentType, "Image/JPEG; q=1");
  EXPECT_TRUE(part.TypeIs("image/jpeg"));
  EXPECT_FALSE(part.TypeIs("image/avc"));
  // Header returns null for a missing field, so the pointer is checked before it is read.
  ASSERT_NE(part.Header("content-length"), nullptr);
  EXPECT_EQ(*part.Header("content-length"), "0");
  EXPECT_EQ(part.Header("X-Codec"), nullptr);
}

}  // namespace
}  // namespace netdev
