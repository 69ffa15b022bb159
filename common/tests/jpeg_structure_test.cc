// The structure check of whole JPEG pictures: every picture the encoders the cameras' streams are
// tested with make (ffmpeg's mjpeg and ljpeg, GStreamer's jpegenc), the legal forms those do not
// make (progressive scans with tables between them, restart markers, fill bytes, APPn and COM
// segments, DNL), and damaged pictures that still begin at SOI and end at EOI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/stream_probes.h"
#include "ffmpeg_fixture.h"

namespace {

using netdev::JpegFault;

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A copy of exactly its own length, so AddressSanitizer reports a read past the end.
JpegFault Check(const std::string& picture) {
  const std::vector<uint8_t> copy(picture.begin(), picture.end());
  return netdev::CheckJpegStructure(copy);
}

// The bytes of a literal, zeros included.
template <size_t N>
std::string B(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

const std::string kSoi = B("\xFF\xD8"), kEoi = B("\xFF\xD9");

// A marker segment: FF, the marker, the length (its own two bytes counted), the payload.
std::string Segment(uint8_t marker, const std::string& payload) {
  const size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         payload;
}
// A frame header of `components` components, 64 x 48.
std::string Frame(uint8_t marker = 0xC0, int components = 3) {
  std::string p = {8, 0, 48, 0, 64, static_cast<char>(components)};
  for (int i = 1; i <= components; ++i) p += {static_cast<char>(i), static_cast<char>(i == 1 ? 0x22 : 0x11), 0};
  return Segment(marker, p);
}
// A scan header over `components` components with the spectral range ss..se.
std::string Scan(int components = 3, int ss = 0, int se = 63) {
  std::string p = {static_cast<char>(components)};
  for (int i = 1; i <= components; ++i) p += {static_cast<char>(i), 0};
  p += {static_cast<char>(ss), static_cast<char>(se), 0};
  return Segment(0xDA, p);
}
const std::string kTables = Segment(0xDB, std::string(65, '\x01')) + Segment(0xC4, std::string(29, '\x02'));
// Entropy-coded data as encoders make it: an FF only as a stuffed FF 00.
const std::string kCoded = B("\x12\x34\xFF\x00\x56\x78\x9A\xFF\x00\xBC") + std::string(40, '\x5A');

std::string Baseline(const std::string& coded = kCoded) { return kSoi + kTables + Frame() + Scan() + coded + kEoi; }

// `bytes` bytes that hold FF bytes followed by anything, as a bad link or a failing camera inserts.
std::string Garbage(size_t bytes, uint32_t seed = 2463534242u) {
  std::string out(bytes, '\0');
  for (char& c : out) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return out;
}

std::string Inserted(std::string picture, size_t at, const std::string& bytes) { return picture.insert(at, bytes); }

// A folder of the test's own, removed with everything in it.
struct TempFolder {
  std::string path;
  TempFolder() : path((std::filesystem::temp_directory_path() / "netdev-jpeg-XXXXXX").string()) {
    if (!mkdtemp(path.data())) ADD_FAILURE() << "no temporary folder";
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

std::vector<uint8_t> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One picture of ffmpeg's test pattern from each encoder setting (codec options and the output's
// size), all in one run of ffmpeg.
std::vector<std::string> FfmpegJpegs(const std::vector<std::vector<std::string>>& encoders) {
  TempFolder folder;
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10"};
  for (size_t i = 0; i < encoders.size(); ++i) {
    args.insert(args.end(), {"-frames:v", "1"});
    args.insert(args.end(), encoders[i].begin(), encoders[i].end());
    args.insert(args.end(), {"-f", "mjpeg"});
    if (i + 1 < encoders.size()) args.push_back(folder.File(std::to_string(i)));
  }
  std::vector<std::string> pictures;
  if (!netdev::test::MakeMediaFile(args, folder.File(std::to_string(encoders.size() - 1)))) return pictures;
  for (size_t i = 0; i < encoders.size(); ++i) {
    const auto split = netdev::test::SplitJpegPictures(ToBytes(ReadFile(folder.File(std::to_string(i)))));
    pictures.push_back(split.empty() ? std::string() : split.front());
  }
  return pictures;
}

// The picture GStreamer's jpegenc makes of its test pattern.
std::string GstreamerJpeg(int width, int height) {
  TempFolder folder;
  const std::vector<std::string> args = {
      "gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "!",
      "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height), "!", "jpegenc", "!",
      "filesink", "location=" + folder.File("out.jpg")};
  if (netdev::test::RunProgram(args, folder.File("gst.txt")) != 0)
    ADD_FAILURE() << "gst-launch-1.0 failed: " << ReadFile(folder.File("gst.txt"));
  return ReadFile(folder.File("out.jpg"));
}

// Every picture of the encoders holds, and so does none of its proper prefixes (a picture cut
// short is caught wherever the cut falls), nor the picture with 4 KB of garbage in its scan.
TEST(CheckJpegStructure, EncodersPicturesHoldAndTheirDamagedFormsDoNot) {
  struct Encoder {
    const char* name;
    std::vector<std::string> options;
  };
  const Encoder encoders[] = {
      {"mjpeg 4:2:0", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}},
      {"mjpeg 4:2:2", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}},
      {"mjpeg 4:4:4", {"-c:v", "mjpeg", "-pix_fmt", "yuvj444p"}},
      {"mjpeg grey", {"-c:v", "mjpeg", "-pix_fmt", "gray"}},
      {"mjpeg default tables, fine quantiser", {"-c:v", "mjpeg", "-huffman", "default", "-q:v", "2"}},
      {"mjpeg 1280x720", {"-c:v", "mjpeg", "-q:v", "2", "-vf", "scale=1280:720"}},
      {"ljpeg (lossless)", {"-c:v", "ljpeg", "-strict", "-1", "-pix_fmt", "bgr24"}},
  };
  std::vector<std::vector<std::string>> options;
  for (const Encoder& e : encoders) options.push_back(e.options);
  const std::vector<std::string> made = FfmpegJpegs(options);
  ASSERT_EQ(made.size(), options.size());
  std::vector<std::pair<std::string, std::string>> sets;
  for (size_t i = 0; i < made.size(); ++i) sets.emplace_back(encoders[i].name, made[i]);
  sets.emplace_back("GStreamer jpegenc", GstreamerJpeg(160, 120));
  for (const auto& [name, p] : sets) {
    SCOPED_TRACE(name);
    ASSERT_GT(p.size(), 200u);
    ASSERT_EQ(Check(p), JpegFault::kNone);
    const std::string part = p + "\r\n";
    const auto whole = netdev::SoundJpegPicture(Span(part));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), p.size());
    // Every cut through the segments before the scan, then one in each 97 bytes of coded data.
    for (size_t n = 0; n < p.size(); n += n < 1024 ? 1 : 97)
      ASSERT_NE(Check(p.substr(0, n)), JpegFault::kNone) << "cut at " << n;
    const std::string damaged = Inserted(p, p.size() - p.size() / 3, Garbage(4096));
    EXPECT_NE(Check(damaged), JpegFault::kNone);
    EXPECT_FALSE(netdev::SoundJpegPicture(Span(damaged)));
  }
}

TEST(CheckJpegStructure, LegalAndDamagedPictures) {
  const std::string progressive =
      kSoi + Segment(0xE0, B("JFIF\0") + std::string(9, '\0')) + Segment(0xDB, std::string(65, '\x01')) +
      Frame(0xC2) + Segment(0xC4, std::string(20, '\x03')) + Scan(3, 0, 0) + kCoded +
      Segment(0xC4, std::string(20, '\x04')) + Scan(1, 1, 5) + kCoded + Segment(0xFE, "between scans") +
      Segment(0xDB, std::string(65, '\x05')) + Scan(1, 6, 63) + kCoded + kEoi;
  const std::string restarts = kSoi + Segment(0xDD, B("\x00\x04")) + kTables + Frame() + Scan() + kCoded +
                               "\xFF\xD0" + kCoded + "\xFF\xD1" + kCoded + "\xFF\xD7" + kCoded + kEoi;
  struct Case {
    const char* name;
    std::string picture;
    JpegFault fault;
  };
  const Case cases[] = {
      // Legal.
      {"baseline", Baseline(), JpegFault::kNone},
      {"progressive, tables and a comment between its scans", progressive, JpegFault::kNone},
      {"restart markers in the scan", restarts, JpegFault::kNone},
      {"fill bytes before markers and before the EOI",
       kSoi + "\xFF\xFF" + kTables + "\xFF\xFF\xFF" + Frame() + Scan() + kCoded + "\xFF\xFF\xD0" + kCoded + "\xFF" + kEoi,
       JpegFault::kNone},
      {"APPn and COM segments, an empty one among them",
       kSoi + Segment(0xE1, B("Exif\0\0") + B("\xFF\xD8\xFF\xD9")) + Segment(0xEF, "") +
           Segment(0xFE, "comment") + kTables + Frame() + Segment(0xEE, "Adobe") + Scan() + kCoded + kEoi,
       JpegFault::kNone},
      {"no tables (a camera's MJPEG with the standard ones left out)", kSoi + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kNone},
      {"a scan with no coded data", kSoi + Frame() + Scan() + kEoi, JpegFault::kNone},
      {"DNL after the first scan", kSoi + Frame() + Scan() + kCoded + Segment(0xDC, B("\x00\x30")) + kEoi,
       JpegFault::kNone},
      {"lossless frame header", kSoi + Frame(0xC3) + Scan(3, 1, 0) + kCoded + kEoi, JpegFault::kNone},
      {"arithmetic-coded frame header and its table", kSoi + Segment(0xCC, B("\x00\x10")) + Frame(0xC9) + Scan() + kCoded + kEoi,
       JpegFault::kNone},
      {"one component", kSoi + Frame(0xC0, 1) + Scan(1) + kCoded + kEoi, JpegFault::kNone},

      // Its start.
      {"empty", "", JpegFault::kNoStart},
      {"one byte", "\xFF", JpegFault::kNoStart},
      {"no SOI", Baseline().substr(2), JpegFault::kNoStart},
      {"garbage before the SOI", "\r\n" + Baseline(), JpegFault::kNoStart},
      {"SOI alone", kSoi, JpegFault::kCutShort},

      // Its end.
      {"cut in the scan", Baseline().substr(0, Baseline().size() - 2), JpegFault::kCutShort},
      {"cut after an FF in the scan", kSoi + Frame() + Scan() + kCoded + "\xFF", JpegFault::kCutShort},
      {"cut in a segment's length", kSoi + Segment(0xDB, "").substr(0, 3), JpegFault::kCutShort},
      {"cut in a segment", kSoi + kTables.substr(0, 20), JpegFault::kBadLength},
      {"bytes after the EOI", Baseline() + "x", JpegFault::kAfterEnd},
      {"a second picture after the EOI", Baseline() + Baseline(), JpegFault::kAfterEnd},
      {"an EOI inside the scan", Baseline(kCoded + kEoi + kCoded), JpegFault::kAfterEnd},
      {"an EOI before any scan", kSoi + kTables + Frame() + kEoi, JpegFault::kOutOfPlace},
      {"SOI EOI", kSoi + kEoi, JpegFault::kOutOfPlace},

      // Garbage in the scan: FF followed by what may not follow it there.
      {"FF 01 in the scan", Baseline(kCoded + "\xFF\x01" + kCoded), JpegFault::kOutOfPlace},
      {"FF C0 in the scan (a second frame header)", Baseline(kCoded + "\xFF\xC0" + kCoded), JpegFault::kOutOfPlace},
      {"FF D8 in the scan", Baseline(kCoded + "\xFF\xD8" + kCoded), JpegFault::kOutOfPlace},
      {"FF F7 in the scan (another standard's frame header)", Baseline(kCoded + "\xFF\xF7" + kCoded),
       JpegFault::kOutOfPlace},
      {"fill bytes before a stuffed zero", Baseline(kCoded + B("\xFF\xFF\x00") + kCoded),
       JpegFault::kOutOfPlace},
      {"a table marker in the scan whose length lands among coded bytes", Baseline(kCoded + B("\xFF\xC4\x00\x04\x00\x00") + kCoded),
       JpegFault::kNotAMarker},
      {"an APPn marker in the scan whose length runs past the end", Baseline(kCoded + B("\xFF\xE3\xF0\x00") + kCoded),
       JpegFault::kBadLength},
      {"4 KB of garbage in the scan", Baseline(kCoded + Garbage(4096) + kCoded), JpegFault::kOutOfPlace},

      // The segments before the scan.
      {"a segment length of 0", kSoi + B("\xFF\xDB\x00\x00") + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kBadLength},
      {"a segment length of 1", kSoi + B("\xFF\xDB\x00\x01") + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kBadLength},
      {"a segment length too long by one", kSoi + B("\xFF\xDB\x00\x44") + std::string(65, '\x01') + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kNotAMarker},
      {"a segment length too short by one", kSoi + B("\xFF\xDB\x00\x42") + std::string(65, '\x01') + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kNotAMarker},
      {"a segment length past the end", kSoi + "\xFF\xE0\x7F\xFF" + kEoi, JpegFault::kBadLength},
      {"garbage between two segments", kSoi + kTables + Garbage(300) + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kNotAMarker},
      {"a frame header whose length its components do not make",
       kSoi + Segment(0xC0, B("\x08\x00\x30\x00\x40\x03\x01\x22\x00")) + Scan() + kCoded + kEoi,
       JpegFault::kBadLength},
      {"a frame header of no components", kSoi + Segment(0xC0, B("\x08\x00\x30\x00\x40\x00")) + Scan() + kCoded + kEoi,
       JpegFault::kBadLength},
      {"a scan header whose length its components do not make",
       kSoi + Frame() + Segment(0xDA, B("\x03\x01\x00\x00\x3F\x00")) + kCoded + kEoi, JpegFault::kBadLength},
      {"a scan of five components", kSoi + Frame() + Scan(5) + kCoded + kEoi, JpegFault::kBadLength},
      {"a restart interval segment of the wrong length", kSoi + Segment(0xDD, B("\x00")) + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kBadLength},

      // Markers out of place.
      {"a scan before the frame header", kSoi + kTables + Scan() + kCoded + kEoi, JpegFault::kOutOfPlace},
      {"two frame headers", kSoi + Frame() + Frame() + Scan() + kCoded + kEoi, JpegFault::kOutOfPlace},
      {"a frame header after a scan", kSoi + Frame() + Scan() + kCoded + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kOutOfPlace},
      {"a second SOI", kSoi + kSoi + Frame() + Scan() + kCoded + kEoi, JpegFault::kOutOfPlace},
      {"a restart marker outside a scan", kSoi + "\xFF\xD0" + Frame() + Scan() + kCoded + kEoi, JpegFault::kOutOfPlace},
      {"DNL before any scan", kSoi + Frame() + Segment(0xDC, B("\x00\x30")) + Scan() + kCoded + kEoi,
       JpegFault::kOutOfPlace},
      {"a hierarchical frame (DHP)", kSoi + Segment(0xDE, std::string(15, '\x01')) + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kOutOfPlace},
      {"a reserved marker", kSoi + Segment(0x02, "x") + Frame() + Scan() + kCoded + kEoi, JpegFault::kOutOfPlace},
      {"FF 00 where a marker belongs", kSoi + B("\xFF\x00") + Frame() + Scan() + kCoded + kEoi,
       JpegFault::kOutOfPlace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.picture), c.fault);
    EXPECT_EQ(netdev::SoundJpegPicture(Span(c.picture)).has_value(), c.fault == JpegFault::kNone);
  }
}

// The check of a part: the line end or zero padding after the EOI is not the picture's, as for
// WholeJpegPicture; a sound picture that other bytes follow is not whole.
TEST(SoundJpegPicture, TheWholePictureOfAPart) {
  const std::string picture = Baseline();
  struct Case {
    const char* name;
    std::string part;
    bool sound;
  };
  const Case cases[] = {
      {"the picture", picture, true},
      {"then CR LF", picture + "\r\n", true},
      {"then zero padding", picture + std::string(64, '\0'), true},
      {"then other bytes", picture + "--", false},
      {"a picture that only ends at an EOI", std::string(100, 'J') + kEoi, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = netdev::SoundJpegPicture(Span(c.part));
    ASSERT_EQ(got.has_value(), c.sound);
    if (!got) continue;
    EXPECT_EQ(got->data(), Span(c.part).data());
    EXPECT_EQ(got->size(), picture.size());
  }
}

}  // namespace
