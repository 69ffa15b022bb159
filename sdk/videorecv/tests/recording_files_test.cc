// The recording containers: AVI files that ffprobe reads with their index, and DPVC index files.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avi_writer.h"
#include "dpvc_file.h"
#include "media_frames.h"

namespace videorecv {
namespace {

using test::MakeFrames;
using test::Probe;
using test::ReadFile;
using test::TempPath;

// Reads four bytes in little-endian order with no bounds check, so callers assert the file size
// first. The cast on the last byte matters: a uint8_t promotes to int, and shifting a value of
// 0x80 or more by 24 would not fit a signed int.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
std::string TagAt(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

TEST(AviWriter, MicrosPerFrame) {
  struct Case {
    double fps;
    uint32_t want;
  };
  // The result is 1,000,000 / fps rounded to nearest: 26 gives 38461.54 and so 38462, while 3
  // gives 333333. Zero and negative rates give 0. So does 0.0005, although its 2,000,000,000 would
  // still fit in 32 bits.
  for (const Case c : {Case{26, 38462}, Case{25, 40000}, Case{1, 1000000}, Case{3, 333333},
                       Case{0.0005, 0}, Case{0, 0}, Case{-4, 0}}) {
    EXPECT_EQ(AviMicrosPerFrame(c.fps), c.want) << c.fps;
  }
}

// Both codecs, with and without the audio stream: ffprobe sees the fourcc, the size, every packet
// (so the index is whole) and the PCM stream only when audio blocks were written.
TEST(AviWriter, FfprobeReadsVideoAudioAndIndex) {
  struct Case {
    const char* codec;
    const char* fourcc;
    const char* codecName;
    int audioBlocks;
  };
  for (const Case c : {Case{"mpeg4", "xvid", "mpeg4", 0}, Case{"mpeg4", "xvid", "mpeg4", 7},
                       Case{"h264", "h264", "h264", 5}}) {
    SCOPED_TRACE(std::string(c.codec) + " audio " + std::to_string(c.audioBlocks));
    const auto frames = MakeFrames(c.codec, 352, 288, 20);
    ASSERT_EQ(frames.size(), 20u);
    const std::string path = TempPath(std::string("rec_") + c.fourcc + std::to_string(c.audioBlocks) + ".avi");
    {
      std::ofstream old(path, std::ios::binary);
      old << std::string(3000000, 'x');  // an older, longer file: nothing of it may survive
    }
    auto avi = AviWriter::Open(path);
    ASSERT_TRUE(avi);
    const std::vector<uint8_t> audio(801, 0x80);  // odd: the chunk gets a pad byte
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(avi->WriteVideo(frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size())), 0);
      // Audio blocks follow the first audioBlocks video frames one for one, so the two streams are
      // interleaved at the start and the rest of the file is video only.
      if (static_cast<int>(i) < c.audioBlocks) {
        ASSERT_EQ(avi->WriteAudio(audio.data(), 801), 0);
      }
    }
    // Size, rate, fourcc and audio format are given only after the frames, and must be set before
    // Close. SetAudio is called even when no block was written; the stream count below shows that
    // this alone adds no audio stream.
    avi->SetVideo(352, 288, 26.0, c.fourcc);
    avi->SetAudio(1, 8000, 8, 1);
    ASSERT_EQ(avi->Close(), 0);

    const std::vector<uint8_t> b = ReadFile(path);
    ASSERT_GT(b.size(), 2048u);
    EXPECT_EQ(TagAt(b, 0), "RIFF");
    // The RIFF size leaves out its own 8-byte tag and size.
    EXPECT_EQ(Le32At(b, 4), b.size() - 8);
    // The header list starts at 12 and its contents at 20, so 200 bytes end at 220, where the JUNK
    // chunk must start. The audio stream adds 108 bytes and moves JUNK to 328. JUNK fills the gap,
    // so the movie list starts at 2036 in both cases.
    EXPECT_EQ(Le32At(b, 16), c.audioBlocks ? 308u : 200u);
    EXPECT_EQ(Le32At(b, 32), 38462u);
    EXPECT_EQ(Le32At(b, 44), 0x10010u);
    EXPECT_EQ(Le32At(b, 48), 20u);
    EXPECT_EQ(TagAt(b, c.audioBlocks ? 328 : 220), "JUNK");
    EXPECT_EQ(TagAt(b, 2036), "LIST");
    EXPECT_EQ(TagAt(b, 2044), "movi");
    // The list size at 2040 counts from the movi tag at 2044, so adding it to 2044 gives the first
    // byte after the frames.
    const size_t idx = 2044 + Le32At(b, 2040);
    ASSERT_LE(idx + 8, b.size());
    EXPECT_EQ(TagAt(b, idx), "idx1");
    // One 16-byte index entry per chunk, video and audio alike: 20 frames and 7 audio blocks make
    // 27 entries, or 432 bytes.
    EXPECT_EQ(Le32At(b, idx + 4), 16u * (20 + c.audioBlocks));
    EXPECT_EQ(idx + 8 + Le32At(b, idx + 4), b.size());
    // The first 8 skips the idx1 chunk header, the second the chunk id and flags of the first
    // entry. An offset counted from the movi tag would be 4 here instead of 2048.
    EXPECT_EQ(Le32At(b, idx + 8 + 8), 2048u) << "offsets are absolute";

    auto p = Probe(path);
    EXPECT_EQ(p["format.format_name"], "avi");
    EXPECT_EQ(p["streams.stream.0.codec_name"], c.codecName);
    EXPECT_EQ(p["streams.stream.0.codec_tag_string"], c.fourcc);
    EXPECT_EQ(p["streams.stream.0.width"], "352");
    EXPECT_EQ(p["streams.stream.0.height"], "288");
    EXPECT_EQ(p["streams.stream.0.nb_read_packets"], "20");
    EXPECT_EQ(p["format.nb_streams"], c.audioBlocks ? "2" : "1");
    if (c.audioBlocks) {
      EXPECT_EQ(p["streams.stream.1.codec_name"], "pcm_u8");
      EXPECT_EQ(p["streams.stream.1.sample_rate"], "8000");
      EXPECT_EQ(p["streams.stream.1.nb_read_packets"], std::to_string(c.audioBlocks));
    }
    std::filesystem::remove(path);
  }
}

// A frame that would take the file past its limit is lost; the file stays whole and readable.
TEST(AviWriter, LimitRefusesAFrameAndKeepsTheFile) {
  const auto frames = MakeFrames("mpeg4", 176, 144, 10);
  ASSERT_EQ(frames.size(), 10u);
  uint64_t twoFrames = 2048 + 8 + 32;
  // Each frame costs an 8-byte chunk header, its data padded to an even length and a 16-byte index
  // entry; a 101-byte frame would take 8 + 101 + 1 + 16 = 126.
  for (int i = 0; i < 2; ++i) twoFrames += 8 + frames[i].data.size() + (frames[i].data.size() & 1) + 16;
  const std::string path = TempPath("limit.avi");
  auto avi = AviWriter::Open(path, twoFrames);
  ASSERT_TRUE(avi);
  EXPECT_EQ(avi->WriteVideo(frames[0].data.data(), uint32_t(frames[0].data.size())), 0);
  EXPECT_EQ(avi->WriteVideo(frames[1].data.data(), uint32_t(frames[1].data.size())), 0);
  EXPECT_EQ(avi->WriteVideo(frames[2].data.data(), uint32_t(frames[2].data.size())), -1);
  // The refused frame must not be counted, or the header and index would promise a packet that is
  // not in the file.
  EXPECT_EQ(avi->VideoFrames(), 2u);
  avi->SetVideo(176, 144, 25, "xvid");
  ASSERT_EQ(avi->Close(), 0);
  auto p = Probe(path);
  EXPECT_EQ(p["streams.stream.0.nb_read_packets"], "2");
  std::filesystem::remove(path);
  EXPECT_FALSE(AviWriter::Open(TempPath("no_such_dir") + "/x.avi"));
}

TEST(DpvcFile, EntryCodecRefusesShortInput) {
  const DpvcEntry e{3, 0x01020304, 801, 17008, 77};
  const auto bytes = EncodeDpvcEntry(e);
  const auto back = DecodeDpvcEntry(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, 3);
  EXPECT_EQ(back->timeMs, 0x01020304u);
  EXPECT_EQ(back->length, 801u);
  EXPECT_EQ(back->offset, 17008u);
  EXPECT_EQ(back->number, 77u);
  // An encoded entry is 17 bytes, so 16 is one short. Longer input is accepted: the layout test
  // passes the whole rest of the file.
  EXPECT_FALSE(DecodeDpvcEntry(std::span(bytes).first(16)));
  EXPECT_FALSE(DecodeDpvcEntry({}));
}

// The first frame is kept (entry at 8, data at 17,008); after 1,000 entries the next block starts
// right after the data of frame 1,000; an older, longer file is truncated.
TEST(DpvcFile, LayoutOfBlocks) {
  const std::string path = TempPath("rec.dat");
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(200000, 'x');
  }
  auto f = DpvcFile::Open(path);
  ASSERT_TRUE(f);
  // One block holds 1,000 entries, so 1,002 frames put two into a second block.
  const uint32_t kFrames = 1002;
  for (uint32_t i = 0; i < kFrames; ++i) {
    // Lengths run from 10 to 16, and the fill byte is the low byte of i, so a wrong offset shows
    // up as a wrong length or wrong content.
    const std::vector<uint8_t> data(10 + i % 7, static_cast<uint8_t>(i));
    ASSERT_TRUE(f->Write(i % 5 == 0 ? 0 : 1, 5000 + i, data.data(), uint32_t(data.size()), i + 100));
  }
  // Destroying the writer ends the recording, so the file is read back only after that.
  f.reset();
  const std::vector<uint8_t> b = ReadFile(path);
  ASSERT_GT(b.size(), 17008u);
  EXPECT_EQ(TagAt(b, 0), "DPVC");
  EXPECT_EQ(Le32At(b, 4), 5000u);
  // Follows where the next frame's data should start: 17,008 is the 8-byte file header plus 1,000
  // entries of 17 bytes. The 1,000 frames hold 12,997 bytes, which leaves dataEnd at 30,005.
  uint64_t dataEnd = 17008;
  for (uint32_t i = 0; i < 1000; ++i) {
    const auto e = DecodeDpvcEntry(std::span(b).subspan(8 + 17 * i));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->offset, dataEnd) << i;
    ASSERT_EQ(e->length, 10 + i % 7) << i;
    ASSERT_EQ(e->number, i + 100);
    ASSERT_EQ(e->type, i % 5 == 0 ? 0 : 1);
    ASSERT_EQ(e->timeMs, 5000 + i);
    ASSERT_EQ(b[e->offset], static_cast<uint8_t>(i));
    dataEnd += e->length;
  }
  const auto e1000 = DecodeDpvcEntry(std::span(b).subspan(dataEnd));
  ASSERT_TRUE(e1000);
  // A later block has no 8-byte header of its own, so its data starts 17,000 bytes after its first
  // entry: 30,005 + 17,000 = 47,005.
  EXPECT_EQ(e1000->offset, dataEnd + 17000);
  EXPECT_EQ(e1000->number, 1100u);
  const auto e1001 = DecodeDpvcEntry(std::span(b).subspan(dataEnd + 17));
  ASSERT_TRUE(e1001);
  EXPECT_EQ(e1001->offset, e1000->offset + e1000->length);
  // The file ends with the last frame: 47,005 + 16 + 10 = 47,031 bytes, with nothing left of the
  // 200,000 written before.
  EXPECT_EQ(b.size(), e1001->offset + e1001->length);
  std::filesystem::remove(path);
  EXPECT_FALSE(DpvcFile::Open(TempPath("no_such_dir") + "/x.dat"));
}

}  // namespace
}  // namespace videorecv
