// The nph MJPEG reader: real JPEGs (made by ffmpeg) fed in pieces of every size come out whole,
// and the bad streams end with the status the driver turns into 85 or 91.
#include "stream_readers/panasonic_nph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stream_probes.h"
#include "ffmpeg_fixture.h"
#include "jpeg_bytes.h"

namespace {

using stream_readers::CNphReader;
using Status = CNphReader::Status;

// The blank line closes this header at byte 80, so the first boundary starts 60 bytes past byte
// 20, inside the 116 that BadStreams allows. The header's own "boundary=myboundary" lacks the two
// dashes of a part's boundary line.
const std::string kHead =
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";

// One part as the cameras end it (LF), or as a standard server does (CR LF).
std::string Picture(const std::string& jpeg, const std::string& lineEnd = "\n") {
  // The line end lies outside the picture, and the boundary that closes the picture comes from
  // whatever follows. A test must append "--myboundary" after its last part, or that picture is
  // never handed on.
  return "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + lineEnd;
}

struct Outcome {
  std::vector<std::string> pictures;
  // Feed goes on only while this is kNeedMore, so the start value lets the first piece in; it is
  // also the result for an empty stream.
  Status last = Status::kNeedMore;
};

// Hands the stream over in pieces of at most step bytes and drains the reader after each, since
// one piece can complete several pictures. A status other than kPicture and kNeedMore ends the run
// with the rest unfed. The step must not be 0 for a non-empty stream, or the loop would not
// advance.
Outcome Feed(const std::string& stream, size_t step) {
  CNphReader reader;
  Outcome run;
  for (size_t at = 0; at < stream.size() && run.last == Status::kNeedMore; at += step) {
    reader.Feed({reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min(step, stream.size() - at)});
    for (;;) {
      std::span<const uint8_t> picture;
      const Status s = reader.Next(&picture);
      if (s != Status::kPicture) {
        run.last = s;
        break;
      }
      // Copied before the reader is called again, so later comparisons do not depend on how long
      // the span stays valid.
      run.pictures.emplace_back(picture.begin(), picture.end());
    }
  }
  return run;
}

TEST(PanasonicNph, FfmpegPicturesComeOutWholeWhateverTheReads) {
  const auto jpegs = netdev::test::SplitJpegPictures(
      netdev::test::Encode(320, 240, "30", 3, {"-c:v", "mjpeg", "-q:v", "5"}, "mjpeg"));
  // Without this count, an encoder that gave no pictures would leave the loops below nothing to
  // compare.
  ASSERT_EQ(jpegs.size(), 3u);
  for (const std::string lineEnd : {"\n", "\r\n"}) {
  std::string stream = kHead;
  for (const auto& j : jpegs) stream += Picture(j, lineEnd);
  stream += "--myboundary";
  // FF D9, LF and the 12-byte boundary make 15 bytes, or 16 with CR LF. Steps of 1 and 7 therefore
  // split every picture's end over several reads, and 15 does so for CR LF.
  for (size_t step : {size_t{1}, size_t{7}, size_t{15}, size_t{512}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE(lineEnd.size() == 1 ? "LF" : "CR LF");
    const Outcome run = Feed(stream, step);
    EXPECT_EQ(run.last, Status::kNeedMore) << step;
    // This has to stop the test on a mismatch, because the loop below indexes run.pictures by the
    // count of jpegs.
    ASSERT_EQ(run.pictures.size(), jpegs.size()) << step;
    for (size_t i = 0; i < jpegs.size(); ++i) {
      EXPECT_EQ(run.pictures[i], jpegs[i]) << step << " picture " << i;
      int segment = 0, width = 0, height = 0;
      ASSERT_EQ(netdev::GetJpegImageSize(
                    {reinterpret_cast<const uint8_t*>(run.pictures[i].data()), run.pictures[i].size()},
                    &segment, &width, &height),
                0);
      EXPECT_EQ(width, 320);
      EXPECT_EQ(height, 240);
    }
  }
  }
}

TEST(PanasonicNph, BadStreams) {
  const std::string jpeg = netdev::test::JpegAround(std::string(100, 'j'));
  // The two rows named after 116 count from byte 20: the 17-byte status line plus "XXX" makes 20,
  // so 116 blanks put the boundary at offset 136, the last place accepted, and 117 fail. In the
  // segment length row the two bytes after FF E0 are "jj", 0x6A6A or 27242, far beyond the hundred
  // or so bytes that picture has.
  struct Case {
    const char* name;
    std::string stream;
    Status status;
    size_t pictures;
  } cases[] = {
      {"unauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n", Status::kUnauthorized, 0},
      {"refused", "HTTP/1.0 404 Not Found\r\n\r\n" + std::string(200, ' '), Status::kFailed, 0},
      {"boundary starting at 116",
       "HTTP/1.0 200 OK\r\nXXX" + std::string(116, ' ') + Picture(jpeg) + "--myboundary", Status::kNeedMore,
       1},
      {"boundary starting past 116", "HTTP/1.0 200 OK\r\nXXX" + std::string(117, ' ') + Picture(jpeg),
       Status::kFailed, 0},
      {"end marker at the picture's first byte",
       kHead + "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD9\n--myboundary", Status::kFailed, 0},
      {"no image/jpeg within 512 bytes", kHead + "--myboundary\r\n" + std::string(600, 'x'), Status::kFailed,
       0},
      {"no JPEG start within 512 bytes",
       kHead + "--myboundary\r\nContent-Type: image/jpeg\r\n" + std::string(600, 'x'), Status::kFailed, 0},
      {"a picture without its end marker", kHead + Picture(jpeg) + "--myboundar", Status::kNeedMore, 0},
      // A standard server's line end after the EOI ends the picture too; a boundary line after
      // anything else, or after two CRs, does not.
      {"EOI and CR LF", kHead + "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n--myboundary",
       Status::kNeedMore, 1},
      {"boundary line without the EOI before it",
       kHead + Picture(netdev::test::JpegAround(std::string(50, 'j') + "\r\n--myboundary" + std::string(50, 'k'))) +
           "--myboundary",
       Status::kNeedMore, 1},
      // The end is found by its bytes, so what a camera or the way put into a picture stays in it:
      // one whose structure is broken is passed over, and the next one read.
      {"a picture with garbage in its scan",
       kHead + Picture(netdev::test::JpegAround(std::string(50, 'j') + "\xFF\x3A" + std::string(50, 'k'))) +
           Picture(jpeg) + "--myboundary",
       Status::kNeedMore, 1},
      {"a picture whose segment length its bytes do not make",
       kHead + Picture("\xFF\xD8\xFF\xE0" + std::string(100, 'j') + "\xFF\xD9") + Picture(jpeg) + "--myboundary",
       Status::kNeedMore, 1},
      {"EOI, CR CR LF is no end",
       kHead + "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\r\n--myboundary",
       Status::kNeedMore, 0},
      {"end marker with CR at the picture's first byte",
       kHead + "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD9\r\n--myboundary", Status::kFailed, 0},
  };
  for (const Case& c : cases) {
    // Limits and end markers must give the same result whether the bytes come singly, in pieces or
    // at once.
    for (size_t step : {size_t{1}, size_t{64}, c.stream.size()}) {
      const Outcome run = Feed(c.stream, step);
      EXPECT_EQ(run.last, c.status) << c.name << " step " << step;
      EXPECT_EQ(run.pictures.size(), c.pictures) << c.name << " step " << step;
    }
  }
}

// The filler holds no FF, so no end marker can turn up and only the size limit can stop the
// picture that FF D8 opened.
TEST(PanasonicNph, EndlessPictureFailsAtItsLimit) {
  CNphReader reader;
  const std::string start = kHead + "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8";
  reader.Feed({reinterpret_cast<const uint8_t*>(start.data()), start.size()});
  std::span<const uint8_t> picture;
  ASSERT_EQ(reader.Next(&picture), Status::kNeedMore);
  const std::vector<uint8_t> block(65536, 0x11);
  Status s = Status::kNeedMore;
  size_t fed = 0;
  // The two extra blocks bound the loop, so a reader that ignores its limit fails the check below
  // instead of running on.
  while (s == Status::kNeedMore && fed < stream_readers::kNphPictureLimit + 2 * block.size()) {
    reader.Feed(block);
    fed += block.size();
    s = reader.Next(&picture);
    // The limit can be noticed only once a block is in, hence one block of slack.
    EXPECT_LE(reader.Buffered(), stream_readers::kNphPictureLimit + block.size());
  }
  EXPECT_EQ(s, Status::kFailed);
  // Guards the other side: giving up more than a block early would refuse large pictures that are
  // within the limit.
  EXPECT_GT(fed, stream_readers::kNphPictureLimit - block.size());
}

TEST(PanasonicNph, FinishGivesTheFinalStatus) {
  struct Case {
    std::string stream;
    Status status;
  } cases[] = {{"", Status::kFailed},
               {"HTTP/1.0 401 X", Status::kUnauthorized},
               {"HTTP/1.0 200 OK\r\n", Status::kFailed},
               {kHead, Status::kFailed}};
  for (const Case& c : cases) {
    CNphReader reader;
    reader.Feed({reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size()});
    std::span<const uint8_t> picture;
    // The result is left unchecked because only the status after Finish matters here.
    reader.Next(&picture);
    EXPECT_EQ(reader.Finish(), c.status) << c.stream;
    // The final status has to stick, so a caller that asks again after Finish sees the same
    // reason.
    EXPECT_EQ(reader.Next(&picture), c.status);
  }
}

}  // namespace
