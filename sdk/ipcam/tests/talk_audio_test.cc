// Talk-back's pure parts: the block headers of both stream generations and the IMA ADPCM blocks of
// the audio-in converter, checked by FFmpeg's own IMA ADPCM (WAV) decoder.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ima_adpcm.h"
#include "platform/warning_sink.h"
#include "talk_channel.h"

namespace {

// Compares the talk headers as hex text, and runs PCM through CAcmConverter and back through
// FFmpeg to judge the sound. Stereo makes a known signal, the converter turns it into fixed-size
// IMA ADPCM blocks, Decode restores the samples, and SignalToNoise gives the loss per channel. The
// converter must be opened before use and holds input between calls until a block is full, so the
// order of the Convert calls in a test decides what each of them returns.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

TEST(TalkHeaders, BothGenerations) {
  const auto one = TalkHeaderGen1(1024);
  EXPECT_EQ(Hex(one.data(), one.size()), "4454414400000000004012000000040000000000");
  const auto two = TalkHeaderGen2(5, 1024);
  EXPECT_EQ(Hex(two.data(), two.size()), "333239371405017800800000010800FE00800080");
  // The length is shifted up one place to make room for marker bit 0: 1024 becomes 0x800, with the
  // marker 0x801, stored low byte first as 01 08. The FE at the end carries marker bit 31.
  EXPECT_EQ(Hex(two.data() + 12, 4), "010800FE");
  const auto start = TalkStartRecord();
  // The length byte 07 is 3 shifted up one place plus the marker, matching the three payload bytes
  // 05 42 81 after the 20-byte header.
  EXPECT_EQ(Hex(start.data(), start.size()),
            "33323937140B01780080000007000"
            "0FE00800080054281");
}

// Interleaved 16 kHz stereo: a sine on the left, a quieter one on the right.
std::vector<int16_t> Stereo(size_t frames, size_t from = 0) {
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i + from) / 16000.0;
    pcm[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t));
    // Another pitch and level than on the left, so swapped or mixed channels would spoil both
    // signal-to-noise figures.
    pcm[2 * i + 1] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 1000 * t));
  }
  return pcm;
}

// The frames FFmpeg's decoder makes of IMA ADPCM blocks (interleaved).
std::vector<int16_t> Decode(const std::vector<uint8_t>& blocks) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
  EXPECT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 16000;
  av_channel_layout_default(&ctx->ch_layout, 2);
  // The blocks come bare, without a WAV header, so the decoder has to be told the block size
  // before it is opened.
  ctx->block_align = kImaBlockBytes;
  ctx->bits_per_coded_sample = 4;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  std::vector<int16_t> out;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Steps by whole blocks; a shorter rest at the end is not decoded.
  for (size_t at = 0; at + kImaBlockBytes <= blocks.size(); at += kImaBlockBytes) {
    // Allocates the packet with the padding FFmpeg requires after its data, which a pointer into
    // blocks would not guarantee.
    av_new_packet(pkt, kImaBlockBytes);
    std::memcpy(pkt->data, blocks.data() + at, kImaBlockBytes);
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
    // Takes out all finished frames before the next packet is sent, as the decoder may refuse
    // input while output is waiting.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      // Planar or interleaved 16-bit, as the decoder gives it.
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int ch = 0; ch < 2; ++ch) {
          const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
          out.push_back(planar ? reinterpret_cast<int16_t*>(frame->data[ch])[i]
                               : reinterpret_cast<int16_t*>(frame->data[0])[2 * i + ch]);
        }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

double SignalToNoise(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t channel) {
  double signal = 0, noise = 0;
  for (size_t i = channel; i < std::min(a.size(), b.size()); i += 2) {
    signal += static_cast<double>(a[i]) * a[i];
    noise += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  }
  // The floor of 1 avoids a division by zero when both signals are equal.
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(ImaAdpcm, BlocksDecodeToTheSound) {
  CAcmConverter converter;
  ASSERT_EQ(converter.Open(PcmTalkFormat(), ImaTalkFormat(), 16384, 16384), 0);
  const std::vector<int16_t> pcm = Stereo(kImaFramesPerBlock * 2);
  std::vector<uint8_t> blocks;
  char out[16384];
  // Starts at -1 so that the 0 after the first call is known to be written by Convert.
  int n = -1;
  // One block's input in two parts: nothing until the block is full, then exactly one block.
  ASSERT_EQ(converter.Convert(2048, reinterpret_cast<const char*>(pcm.data()), out, &n, 0), 0);
  EXPECT_EQ(n, 0);
  // Convert counts 16-bit samples while Held counts bytes, so 2048 samples are 4096 bytes.
  EXPECT_EQ(converter.Held(), 4096u);
  // A block takes 8164 bytes of PCM: 4096 are held and 2034 samples add 4068, which fills it
  // exactly.
  ASSERT_EQ(converter.Convert(2034, reinterpret_cast<const char*>(pcm.data()) + 4096, out, &n, 0), 0);
  EXPECT_EQ(n, 2048);
  EXPECT_EQ(converter.Held(), 0u);
  blocks.insert(blocks.end(), out, out + n);
  ASSERT_EQ(converter.Convert(4082, reinterpret_cast<const char*>(pcm.data()) + 8164, out, &n, 0), 0);
  EXPECT_EQ(n, 2048);
  blocks.insert(blocks.end(), out, out + n);
  const std::vector<int16_t> decoded = Decode(blocks);
  // Two blocks of 2041 stereo frames give 8164 samples, the same number that went in.
  ASSERT_EQ(decoded.size(), pcm.size());
  EXPECT_EQ(decoded[0], pcm[0]);  // the block header carries the first frame as it is
  EXPECT_GT(SignalToNoise(pcm, decoded, 0), 25.0);
  EXPECT_GT(SignalToNoise(pcm, decoded, 1), 20.0);
}

TEST(ImaAdpcm, ConverterRefusals) {
  struct Case {
    const char* name;
    WAVEFORMATEX source;
  } cases[] = {
      {"8 kHz",
       [] {
         auto f = PcmTalkFormat();
         f.nSamplesPerSec = 8000;
         return f;
       }()},
      {"mono",
       [] {
         auto f = PcmTalkFormat();
         f.nChannels = 1;
         return f;
       }()},
      {"8-bit",
       [] {
         auto f = PcmTalkFormat();
         f.wBitsPerSample = 8;
         return f;
       }()},
      {"not PCM",
       [] {
         auto f = PcmTalkFormat();
         f.wFormatTag = 3;
         return f;
       }()},
  };
  for (const Case& c : cases) {
    CAcmConverter converter;
    EXPECT_EQ(converter.Open(c.source, ImaTalkFormat(), 16384, 16384), -3) << c.name;
    int n = 7;
    // Ten samples are 20 bytes, which the 19 characters and their terminator just cover. After a
    // failed Open the call returns -1 and still sets the count to 0.
    EXPECT_EQ(converter.Convert(10, "0123456789012345678", nullptr, &n, 0), -1) << c.name;
    EXPECT_EQ(n, 0);
  }
  bool shown = false;
  for (const auto& w : platform::WarningSink::Instance().Current())
    shown |= w.text == "acmStreamOpen() Error";
  EXPECT_TRUE(shown);
  // Input that does not fit beside what is held is refused whole.
  CAcmConverter converter;
  ASSERT_EQ(converter.Open(PcmTalkFormat(), ImaTalkFormat(), 16384, 16384), 0);
  const std::vector<int16_t> pcm = Stereo(4096);
  char out[16384];
  int n = 0;
  ASSERT_EQ(converter.Convert(4000, reinterpret_cast<const char*>(pcm.data()), out, &n, 0), 0);
  // 8000 bytes are less than the 8164 of a block, so they all stay held.
  EXPECT_EQ(converter.Held(), 8000u);
  // 8000 + 2 * 4193 = 16386, two bytes over the 16384 given to Open. The next call, with one
  // sample less, fills it exactly.
  EXPECT_EQ(converter.Convert(4193, reinterpret_cast<const char*>(pcm.data()), out, &n, 0), -1);
  EXPECT_EQ(converter.Held(), 8000u);
  ASSERT_EQ(converter.Convert(4192, reinterpret_cast<const char*>(pcm.data()), out, &n, 0), 0);
  EXPECT_EQ(n, 4096);  // two blocks
  // 16384 - 16328 leaves 56 bytes, too few for a block until the end flag pads them.
  EXPECT_EQ(converter.Held(), 16384u - 2 * 8164u);
  // The end flag pads what is held to a last block.
  ASSERT_EQ(converter.Convert(0, nullptr, out, &n, CAcmConverter::kEnd), 0);
  EXPECT_EQ(n, 2048);
  EXPECT_EQ(converter.Held(), 0u);
}

}  // namespace
