// The video stream's parts read one at a time over an in-memory stream: the fields each camera
// family sends and a standard multipart server leaves out, and the parts that end the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "jpeg_bytes.h"
#include "messoa_stream.h"

namespace messoa {
namespace {

// Returns a string rather than a byte vector so that pictures can be joined to header text;
// embedded zero bytes survive.
std::string TestDataText(const std::string& name) {
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/messoa_cam/tests/testdata/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves bytes in pieces of at most 7; closed at the end, as a socket is.
PartReader::ReadFn Memory(std::string data) {
  // The position and the bytes are held by shared pointers because a ReadFn can be copied: every
  // copy then continues from the same place. The lambda captures by value and is not mutable, so
  // it can only advance the position through the pointer.
  auto pos = std::make_shared<size_t>(0);
  auto bytes = std::make_shared<std::string>(std::move(data));
  return [=](char* buf, size_t n, const platform::Deadline&) -> platform::RecvResult {
    // Seven is shorter than any boundary or header line used here, so those always straddle
    // several reads and the reader has to join them. Twenty bytes left arrive as 7, 7 and 6, and
    // the next read reports the close.
    const size_t take = std::min({bytes->size() - *pos, n, size_t{7}});
    if (take == 0) return {platform::RecvStatus::kClosed, 0};
    std::memcpy(buf, bytes->data() + *pos, take);
    *pos += take;
    return {platform::RecvStatus::kData, take};
  };
}

// Nothing is added after the body. The CRLF before the next boundary belongs to that boundary,
// which is why the NIC case, whose boundary has none in front, puts a CRLF behind its picture
// itself.
std::string Part(const std::string& head, const std::string& body, const char* boundary = "\r\n--myboundary\r\n") {
  return boundary + head + body;
}
// The length is what the header claims, not a measurement, so a case can announce more than it
// sends. Lines passed in more must bring their own line ends; the last eol is the blank line that
// closes the header.
std::string Head(const char* type, size_t length, const std::string& more = "", const char* eol = "\r\n") {
  return std::string("Content-Type: ") + type + eol + "Content-Length: " + std::to_string(length) + eol + more + eol;
}

// The size and byte count matter only for a frame or an audio part, so the other outcomes leave
// them at 0.
struct Want {
  PartOutcome outcome;
  int width = 0, height = 0;  // of a frame
  size_t bytes = 0;           // of a frame or an audio part
};

TEST(MessoaStream, PartsOfEachFamily) {
  const std::string jpeg = TestDataText("jpeg_320x240.jpg");
  // Just a start and an end marker: it ends properly, so it is the absent frame header that makes
  // it damaged.
  const std::string noFrameHeader = "\xFF\xD8\xFF\xD9";
  // Whole and sound, its height left to a DNL segment, which the driver does not read.
  const std::string noSize = netdev::test::JpegAround("coded", 16, 0);
  const std::string h264 = TestDataText("h264_640x360_key.264");
  StreamForm plain, nic, ndf, mpeg4;
  // Only these two forms get an audio codec; the audio cases use the plain one.
  plain.audioCodec = nic.audioCodec = CODEC_AUDIO_G711U_ALT;
  nic.family.nic = true;
  ndf.family.ndf = true;
  // With this set X-Framerate becomes mandatory, and a part without it ends the stream even though
  // its size was given.
  mpeg4.frameRateHeader = true;
  // The list in parts holds one outcome per call, in stream order. After kPassed or kDamaged the
  // next call must find the following part; kEnd is the last outcome wherever it appears.
  struct Case {
    const char* name;
    const StreamForm* form;
    std::string stream;
    std::vector<Want> parts;
  };
  // For JPEG an announced size wins over the picture's own: 640*480 is kept although the file is
  // 320x240. H.264 is the reverse: X-Resolution must be present, yet the parameter set's 640x360
  // replaces the announced 320*240. In the garbage case two bytes are removed and four added,
  // hence the length of size + 2.
  const Case cases[] = {
      {"a camera's header size", &plain, Part(Head("image/jpeg", jpeg.size(), "X-Resolution: 640*480\r\n"), jpeg),
       {{PartOutcome::kFrame, 640, 480, jpeg.size()}}},
      // A standard server's parts, without the X- fields, in the spelling of ffmpeg's muxer.
      {"without X-Resolution the frame header sizes",
       &plain, "\r\n--myboundary\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(jpeg.size()) +
                   "\r\n\r\n" + jpeg,
       {{PartOutcome::kFrame, 320, 240, jpeg.size()}}},
      {"and the NDF family's too", &ndf, Part(Head("image/jpeg", jpeg.size()), jpeg),
       {{PartOutcome::kFrame, 320, 240, jpeg.size()}}},
      {"header lines ending in a bare LF", &plain,
       Part(Head("image/jpeg", jpeg.size(), "X-Resolution: 640*480\n", "\n"), jpeg),
       {{PartOutcome::kFrame, 640, 480, jpeg.size()}}},
      {"a picture of no size is passed over, the next taken", &plain,
       Part(Head("image/jpeg", noSize.size()), noSize) + Part(Head("image/jpeg", jpeg.size()), jpeg),
       {{PartOutcome::kPassed}, {PartOutcome::kFrame, 320, 240, jpeg.size()}}},
      {"a picture without its frame header is damaged, the next taken", &plain,
       Part(Head("image/jpeg", noFrameHeader.size()), noFrameHeader) + Part(Head("image/jpeg", jpeg.size()), jpeg),
       {{PartOutcome::kDamaged}, {PartOutcome::kFrame, 320, 240, jpeg.size()}}},
      {"a picture that does not end at its end marker", &plain,
       Part(Head("image/jpeg", jpeg.size()), jpeg.substr(0, jpeg.size() - 1) + "x"), {{PartOutcome::kDamaged}}},
      {"a picture with garbage in its scan that still ends at its end marker", &plain,
       Part(Head("image/jpeg", jpeg.size() + 2), jpeg.substr(0, jpeg.size() - 2) + "\xFF\x3A\xFF\xD9"),
       {{PartOutcome::kDamaged}}},
      {"an unreadable X-Resolution", &plain, Part(Head("image/jpeg", jpeg.size(), "X-Resolution: wide\r\n"), jpeg),
       {{PartOutcome::kEnd}}},
      {"an X-Resolution out of range", &plain, Part(Head("image/jpeg", jpeg.size(), "x-resolution: 0*0\r\n"), jpeg),
       {{PartOutcome::kEnd}}},
      {"an H.264 part without X-Resolution", &plain, Part(Head("image/avc", h264.size()), h264), {{PartOutcome::kEnd}}},
      {"an H.264 part takes its parameter set's size", &plain,
       Part(Head("image/avc", h264.size(), "X-Resolution: 320*240\r\n"), h264),
       {{PartOutcome::kFrame, 640, 360, h264.size()}}},
      {"an MPEG-4 stream's part without X-Framerate", &mpeg4,
       Part(Head("image/mpeg4", 4, "X-Resolution: 320*240\r\n"), std::string("\0\0\1\xB6", 4)),
       {{PartOutcome::kEnd}}},
      {"a NIC family part", &nic, Part(Head("image/jpeg", jpeg.size()), jpeg + "\r\n", "--IP-CAM-JPEG\r\n"),
       {{PartOutcome::kFrame, 320, 240, jpeg.size()}}},
      {"a header without its end", &plain,
       Part(Head("image/jpeg", jpeg.size(), std::string(300, 'x') + "\r\n"), jpeg), {{PartOutcome::kEnd}}},
      {"a length of 0 starts the next part", &plain,
       Part(Head("image/jpeg", 0), "") + Part(Head("image/jpeg", jpeg.size()), jpeg),
       {{PartOutcome::kPassed}, {PartOutcome::kFrame, 320, 240, jpeg.size()}}},
      {"a length past the cap", &plain, Part(Head("image/jpeg", kMaxFrameLength + 1), jpeg), {{PartOutcome::kEnd}}},
      {"a body cut short", &plain, Part(Head("image/jpeg", jpeg.size() + 10), jpeg), {{PartOutcome::kEnd}}},
      {"another content type", &plain, Part(Head("text/plain", 4), "note"), {{PartOutcome::kEnd}}},
      {"audio with its codec", &plain, Part(Head("audio/wav", 4, "X-Codec: ulaw\r\n"), "pcm!"),
       {{PartOutcome::kAudio, 0, 0, 4}}},
      {"audio without its codec", &plain, Part(Head("audio/wav", 4), "pcm!"), {{PartOutcome::kEnd}}},
      {"no boundary", &plain, std::string(300, 'x'), {{PartOutcome::kEnd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One reader, buffer and state serve all parts of a case, so the second part is read from
    // where the first stopped, with whatever the first left in the state. Each case starts with
    // fresh ones.
    PartReader reader(Memory(c.stream));
    std::vector<char> buffer;
    StreamState state;
    for (const Want& want : c.parts) {
      StreamPart part;
      const PartOutcome got = ReadStreamPart(reader, *c.form, &buffer, &state, &part);
      EXPECT_EQ(got, want.outcome);
      // The remaining outcomes deliver no data, so there is nothing more to compare.
      if (got != PartOutcome::kFrame && got != PartOutcome::kAudio) continue;
      // Exactly the announced length: the CRLF behind the NIC picture must not be counted as part
      // of it.
      EXPECT_EQ(part.data.size(), want.bytes);
      if (got == PartOutcome::kAudio) {
        EXPECT_EQ(part.codec, CODEC_AUDIO_G711U_ALT);
        continue;
      }
      // The size is checked on the stream's state, not on the part, because it is kept there
      // between parts.
      EXPECT_EQ(state.width, want.width);
      EXPECT_EQ(state.height, want.height);
    }
  }
}

// The rate the header gives sets the stream's frame rate; a family without the field keeps 30.
TEST(MessoaStream, FrameRateFromTheHeader) {
  // The length is given because the literal begins with a zero byte; without it the string would
  // be empty. The top two bits of the byte after the VOP start code are the coding type, and 0x10
  // has them at 00, an I-VOP, hence FRAME_I below.
  const std::string vop("\0\0\1\xB6\x10", 5);
  StreamForm mpeg4;
  mpeg4.frameRateHeader = true;
  PartReader reader(Memory(Part(Head("image/mpeg4", vop.size(), "X-Framerate: 25\r\nX-Resolution: 352*288\r\n"), vop)));
  std::vector<char> buffer;
  StreamState state;
  // A rate that differs from both the header's 25 and the usual 30, so only a value taken from the
  // header can pass.
  state.frameRate = 7;
  StreamPart part;
  ASSERT_EQ(ReadStreamPart(reader, mpeg4, &buffer, &state, &part), PartOutcome::kFrame);
  // Both flags must be set because the rate and the size came from header fields; this short VOP
  // carries neither.
  EXPECT_TRUE(part.rateAnnounced);
  EXPECT_TRUE(part.sizeAnnounced);
  EXPECT_EQ(state.frameRate, 25);
  EXPECT_EQ(part.kind, FRAME_I);
}

}  // namespace
}  // namespace messoa
