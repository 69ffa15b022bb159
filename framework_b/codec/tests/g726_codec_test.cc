// G.726: packing and reset vectors, codes bit for bit against libspandsp at every rate and law,
// the packed stream through FFmpeg's little-endian G.726 decoder, and bad input.
#include "framework_b/g726_codec.h"

#include <gtest/gtest.h>
#include <spandsp.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <vector>

#include "framework_b/g711.h"
#include "speech_signal.h"

namespace {

// The codec takes linear samples as bytes, low byte first whatever the host's order: -2 becomes
// 0xFE, 0xFF.
std::vector<uint8_t> ToBytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(s[i]) >> 8) & 0xFF);
  }
  return b;
}

std::vector<int16_t> FromBytes(const std::vector<uint8_t>& b) {
  std::vector<int16_t> s(b.size() / 2);
  // The cast restores the sign, since the joined bytes are an int from 0 to 65535. An odd last
  // byte is dropped by the halved size.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

// Laws are 0 for mu-law, 1 for A-law and 2 for 16-bit linear; bits is the code size, 2 to 5. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
CG726Codec MakeCodec(int law, int bits) {
  CG726Codec c;
  EXPECT_TRUE(c.SetLaw(law));
  EXPECT_TRUE(c.SetRate(bits));
  c.Reset();
  return c;
}

std::vector<uint8_t> EncodeAll(int law, int bits, const std::vector<uint8_t>& in) {
  CG726Codec c = MakeCodec(law, bits);
  // Sized as if every input byte were a sample, which is twice the need for linear input; the
  // resize below cuts it to the bytes written.
  std::vector<uint8_t> out((in.size() * bits + 7) / 8 + 1, 0);
  // Encode takes its offset in bits and its input length in bytes, and returns bits: 32000 linear
  // samples at 3 bits are 64000 bytes in and 96000 bits out.
  unsigned written = c.Encode(out.data(), 0, in.data(), static_cast<unsigned>(in.size()));
  size_t samples = law == 2 ? in.size() / 2 : in.size();
  EXPECT_EQ(written, samples * bits);
  out.resize((written + 7) / 8);
  return out;
}

// FFmpeg's "adpcm_g726le" decoder on a packed stream, 8 kHz mono.
std::vector<int16_t> FfmpegDecode(const std::vector<uint8_t>& packed, int bits) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726LE);
  EXPECT_NE(codec, nullptr);
  if (!codec) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  // The decoder learns the code size from this field when it is opened, so it must be set before
  // avcodec_open2.
  ctx->bits_per_coded_sample = bits;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int16_t> out;
  // A multiple of bits bytes ends on a code border. At 3 bits a packet is 120 bytes, or 960 bits,
  // which is 320 codes.
  const size_t chunk = static_cast<size_t>(bits) * 40;  // whole codes in every packet
  for (size_t off = 0; off < packed.size(); off += chunk) {
    size_t len = std::min(chunk, packed.size() - off);
    EXPECT_EQ(av_new_packet(pkt, static_cast<int>(len)), 0);
    std::copy(packed.begin() + off, packed.begin() + off + len, pkt->data);
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    // The decoder holds its own reference to what was sent, so the packet can be emptied here and
    // given a new buffer on the next round.
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int16_t* s = reinterpret_cast<const int16_t*>(frame->data[0]);
      out.insert(out.end(), s, s + frame->nb_samples);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

TEST(G726, ResetEncoding5120SamplesGives20480Bits) {
  CG726Codec c = MakeCodec(2, 4);
  std::vector<uint8_t> pcm = ToBytes(SpeechLikeSignal(5120));
  std::vector<uint8_t> out(2560, 0);
  EXPECT_EQ(c.Encode(out.data(), 0, pcm.data(), static_cast<unsigned>(pcm.size())), 20480u);
}

TEST(G726, PacksLeastSignificantBitFirstFromAnOffset) {
  std::vector<uint8_t> pcm = ToBytes(SpeechLikeSignal(400));
  for (int bits = 2; bits <= 5; ++bits) {
    // The coder adapts with every sample, so codes compare only between codecs that start from
    // reset and see the same samples in the same order. Hence a fresh codec for each offset below.
    CG726Codec ref = MakeCodec(2, bits);
    std::vector<int> codes;
    for (size_t i = 0; i < pcm.size() / 2; ++i)
      codes.push_back(ref.EncodeSample(static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8)));
    for (int offset : {0, 3, 6, 13}) {
      // Filled with ones, the buffer shows both faults: a cleared bit in front of the offset, and
      // a zero of a code that was merged in without clearing what was there.
      std::vector<uint8_t> out(400, 0xFF);
      CG726Codec c = MakeCodec(2, bits);
      ASSERT_EQ(c.Encode(out.data(), offset, pcm.data(), static_cast<unsigned>(pcm.size())), 400u * bits);
      // Bits in front of the offset belong to the caller. With offset 13 that is all of byte 0 and
      // the low five bits of byte 1.
      for (int b = 0; b < (offset & ~7) + 8 && b < offset; ++b)
        EXPECT_TRUE(out[b / 8] >> (b % 8) & 1) << "kept bit " << b;
      for (size_t i = 0; i < codes.size(); ++i) {
        int v = 0;
        for (int k = 0; k < bits; ++k) {
          // With offset 6 and 3 bits, code 1 starts at bit 9, which is bit 1 of byte 1.
          size_t bit = offset + i * bits + k;
          v |= (out[bit / 8] >> (bit % 8) & 1) << k;
        }
        ASSERT_EQ(v, codes[i]) << bits << " bits, offset " << offset << ", code " << i;
      }
      CG726Codec d = MakeCodec(2, bits), dref = MakeCodec(2, bits);
      std::vector<uint8_t> decoded(800, 0);
      ASSERT_EQ(d.Decode(decoded.data(), out.data(), offset, 400u * bits), 800u);
      for (size_t i = 0; i < codes.size(); ++i)
        ASSERT_EQ(static_cast<int16_t>(decoded[2 * i] | decoded[2 * i + 1] << 8),
                  dref.DecodeSample(codes[i]));
    }
  }
}

TEST(G726, ThreeBitCodeFromBitOffsetSixCrossesIntoTheNextByte) {
  CG726Codec ref = MakeCodec(2, 3);
  std::vector<uint8_t> pcm = ToBytes({12000, -9000});
  int c0 = ref.EncodeSample(12000);
  int c1 = ref.EncodeSample(-9000);
  CG726Codec c = MakeCodec(2, 3);
  // The six code bits take bits 6 to 11. The low six bits of byte 0 stay, the top bit of c0
  // becomes bit 0 of byte 1 and c1 its bits 1 to 3; bits 5 and 7 set by 0xAA must be gone
  // afterwards.
  uint8_t out[3] = {0x15, 0xAA, 0xAA};
  ASSERT_EQ(c.Encode(out, 6, pcm.data(), 4), 6u);
  EXPECT_EQ(out[0], 0x15 | ((c0 & 3) << 6));
  EXPECT_EQ(out[1], (c0 >> 2) | (c1 << 1));  // the crossing code rewrites the next byte whole
  EXPECT_EQ(out[2], 0xAA);
}

TEST(G726, ResetRestoresTheInitialStateAndKeepsLawAndRate) {
  CG726Codec c = MakeCodec(1, 5);
  std::vector<int16_t> speech = SpeechLikeSignal(800);
  std::vector<int> first, second;
  // Under law 1 EncodeSample takes an A-law code, not a linear sample. These 800 samples move the
  // adaptive state, so the second pass can only match if Reset brings all of it back.
  for (int16_t s : speech) first.push_back(c.EncodeSample(G711_LinearToAlaw(s)));
  c.Reset();
  EXPECT_EQ(c.law(), 1);
  EXPECT_EQ(c.rate(), 5);
  for (int16_t s : speech) second.push_back(c.EncodeSample(G711_LinearToAlaw(s)));
  EXPECT_EQ(first, second);
}

struct LawCase {
  const char* name;
  int law;
  int spandspCoding;
};
const LawCase kLaws[] = {
    {"linear", 2, G726_ENCODING_LINEAR},
    {"mu-law", 0, G726_ENCODING_ULAW},
    {"A-law", 1, G726_ENCODING_ALAW},
};

// The result is in bytes for every law: two a sample for linear, one for the companded laws.
// Callers take the sample count from speech, not from this size.
std::vector<uint8_t> Input(int law, const std::vector<int16_t>& speech) {
  if (law == 2) return ToBytes(speech);
  std::vector<uint8_t> codes(speech.size());
  for (size_t i = 0; i < speech.size(); ++i)
    codes[i] = law == 1 ? G711_LinearToAlaw(speech[i]) : G711_LinearToUlaw(speech[i]);
  return codes;
}

TEST(G726, CodesMatchLibspandspBitForBit) {
  // Quiet and loud passages, so the scale factors and the speed control travel their ranges.
  std::vector<int16_t> speech = SpeechLikeSignal(16000, 3000);
  std::vector<int16_t> loud = SpeechLikeSignal(16000, 30000);
  speech.insert(speech.end(), loud.begin(), loud.end());
  for (const auto& law : kLaws) {
    std::vector<uint8_t> in = Input(law.law, speech);
    for (int bits = 2; bits <= 5; ++bits) {
      std::vector<uint8_t> ours = EncodeAll(law.law, bits, in);
      // libspandsp wants the rate in bit/s, so 3 bits is 24000. Right packing puts the first code
      // in the low bits, as our codec does.
      g726_state_t* s = g726_init(nullptr, bits * 8000, law.spandspCoding, G726_PACKING_RIGHT);
      std::vector<uint8_t> theirs(ours.size() + 8);
      int n = g726_encode(s, theirs.data(), reinterpret_cast<const int16_t*>(in.data()),
                          static_cast<int>(speech.size()));
      g726_free(s);
      // Cut to the count libspandsp returned, so that the comparison checks the length as well as
      // the bytes.
      theirs.resize(n);
      ASSERT_EQ(ours, theirs) << law.name << ", " << bits << " bits";

      // And back: our decoder gives libspandsp's output.
      CG726Codec d = MakeCodec(law.law, bits);
      std::vector<uint8_t> decoded(in.size());
      ASSERT_EQ(d.Decode(decoded.data(), ours.data(), 0, static_cast<unsigned>(speech.size() * bits)),
                in.size());
      // A new state, because the decoder has to start from reset just as d does.
      s = g726_init(nullptr, bits * 8000, law.spandspCoding, G726_PACKING_RIGHT);
      std::vector<uint8_t> ref(in.size() + 16);
      int m =
          g726_decode(s, reinterpret_cast<int16_t*>(ref.data()), ours.data(), static_cast<int>(ours.size()));
      g726_free(s);
      // g726_decode counts samples, while decoded holds bytes.
      ref.resize(static_cast<size_t>(m) * (law.law == 2 ? 2 : 1));
      EXPECT_EQ(decoded, ref) << law.name << ", " << bits << " bits decoded";
    }
  }
}

// FFmpeg's decoder follows the same quantizer at 16, 24 and 32 kbit/s; at 40 kbit/s its codes part
// from the Recommendation's (and libspandsp's, which the bit-exact test above holds us to), so that
// rate is checked with our own decoder only.
TEST(G726, DecodedStreamStaysCloseToTheInput) {
  struct Case {
    int bits;
    bool ffmpeg;
    double minSnrDb;
  } cases[] = {{2, true, 10}, {3, true, 15}, {4, true, 20}, {5, false, 28}};
  std::vector<int16_t> speech = SpeechLikeSignal(16000);
  std::vector<uint8_t> pcm = ToBytes(speech);
  for (const auto& c : cases) {
    std::vector<uint8_t> packed = EncodeAll(2, c.bits, pcm);
    if (c.ffmpeg) {
      std::vector<int16_t> decoded = FfmpegDecode(packed, c.bits);
      // SnrDb compares only the samples both signals have, so a short output has to be caught
      // here.
      ASSERT_EQ(decoded.size(), speech.size()) << c.bits;
      EXPECT_GE(SnrDb(speech, decoded), c.minSnrDb) << c.bits << " bits, FFmpeg";
    }
    CG726Codec d = MakeCodec(2, c.bits);
    std::vector<uint8_t> ours(pcm.size());
    ASSERT_EQ(d.Decode(ours.data(), packed.data(), 0, static_cast<unsigned>(speech.size() * c.bits)),
              pcm.size());
    EXPECT_GE(SnrDb(speech, FromBytes(ours)), c.minSnrDb) << c.bits << " bits, own decoder";
  }
}

TEST(G726, DecodeMasksTheCodeToItsRate) {
  for (int bits = 2; bits <= 5; ++bits) {
    // Both decoders see the same sequence, so a stray high bit that reached the state would also
    // show in later codes. At 2 bits, code 5 goes to a as 0x3FD and to b as 1.
    CG726Codec a = MakeCodec(2, bits), b = MakeCodec(2, bits);
    for (int code = 0; code < 64; ++code)
      ASSERT_EQ(a.DecodeSample(code | 0x40 | (0xFF << bits)), b.DecodeSample(code & ((1 << bits) - 1)));
  }
}

TEST(G726, BadInput) {
  CG726Codec c = MakeCodec(2, 4);
  // A refused value must leave the earlier setting in force, which the rate and law checks after
  // each loop confirm.
  for (int bad : {-1, 0, 1, 6, 8, 32}) EXPECT_FALSE(c.SetRate(bad)) << bad;
  EXPECT_EQ(c.rate(), 4);
  for (int bad : {-1, 3, 255}) EXPECT_FALSE(c.SetLaw(bad)) << bad;
  EXPECT_EQ(c.law(), 2);

  uint8_t out[8] = {};
  const uint8_t in[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(c.Encode(out, 0, in, 0), 0u);
  EXPECT_EQ(c.Encode(out, 0, in, 1), 0u);
  EXPECT_EQ(c.Encode(out, 0, in, 5), 8u);  // odd last byte ignored
  EXPECT_EQ(c.Encode(nullptr, 0, in, 4), 0u);
  EXPECT_EQ(c.Encode(out, 0, nullptr, 4), 0u);
  EXPECT_EQ(c.Encode(out, -1, in, 4), 0u);

  // Decode takes its length in bits: 11 bits at 4 a code are two codes, so two samples or 4 bytes,
  // with 3 bits left over.
  uint8_t pcm[16] = {};
  EXPECT_EQ(c.Decode(pcm, out, 0, 0), 0u);
  EXPECT_EQ(c.Decode(pcm, out, 0, 3), 0u);   // less than one code
  EXPECT_EQ(c.Decode(pcm, out, 0, 11), 4u);  // a partial last code is left
  EXPECT_EQ(c.Decode(nullptr, out, 0, 8), 0u);
  EXPECT_EQ(c.Decode(pcm, nullptr, 0, 8), 0u);
  EXPECT_EQ(c.Decode(pcm, out, -8, 8), 0u);

  // Under mu-law the odd length matters no more: five bytes are five samples, giving 15 bits, and
  // decoding returns five one-byte codes.
  CG726Codec g = MakeCodec(0, 3);
  EXPECT_EQ(g.Encode(out, 0, in, 5), 15u);  // one code a byte
  EXPECT_EQ(g.Decode(pcm, out, 0, 15), 5u);
}

}  // namespace
