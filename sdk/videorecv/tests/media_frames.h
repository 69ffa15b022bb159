// Test helpers over FFmpeg: elementary streams cut into frames with libavcodec's parsers, and
// ffprobe's view of a file as flat key=value pairs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ffmpeg_fixture.h"

namespace videorecv::test {

struct MediaFrame {
  std::vector<uint8_t> data;
  bool key = false;
};

// An intra-coded frame: an MPEG-4 I-VOP (coding type 0 after the VOP start code), or an H.264
// access unit with an IDR slice.
inline bool IsKeyFrame(const std::vector<uint8_t>& f, AVCodecID codec) {
  for (size_t i = 0; i + 4 < f.size(); ++i) {
    if (f[i] != 0 || f[i + 1] != 0 || f[i + 2] != 1) continue;
    if (codec == AV_CODEC_ID_MPEG4 && f[i + 3] == 0xB6) return (f[i + 4] >> 6) == 0;
    if (codec == AV_CODEC_ID_H264 && (f[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

// Cuts an elementary stream (MPEG-4 part 2 or H.264 Annex B) into its frames.
inline std::vector<MediaFrame> SplitFrames(const std::vector<uint8_t>& stream, AVCodecID codec) {
  std::vector<MediaFrame> frames;
  AVCodecParserContext* parser = av_parser_init(codec);
  const AVCodec* dec = avcodec_find_decoder(codec);
  AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
  if (!parser || !ctx) {
    ADD_FAILURE() << "no parser for codec " << codec;
  } else {
    const uint8_t* p = stream.data();
    int left = static_cast<int>(stream.size());
    bool flushed = false;
    while (!flushed) {
      // An empty input at the end makes the parser hand over the frame it still holds.
      flushed = left == 0;
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(parser, ctx, &out, &outSize, left ? p : nullptr, left,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      p += used;
      left -= used;
      if (outSize > 0) {
        std::vector<uint8_t> data(out, out + outSize);
        const bool key = IsKeyFrame(data, codec);
        frames.push_back({std::move(data), key});
      }
    }
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return frames;
}

// `frames` frames of the test pattern: "mpeg4" gives an XviD-like MPEG-4 stream, "h264" Annex B.
inline std::vector<MediaFrame> MakeFrames(const std::string& codec, int width, int height, int count) {
  const bool h264 = codec == "h264";
  const std::vector<uint8_t> stream = netdev::test::Encode(
      width, height, "25", count,
      // 4:2:0, as the recorders send (libx264 would keep the test pattern's full chroma).
      h264 ? std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10", "-bf", "0"}
           : std::vector<std::string>{"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-g", "10", "-bf", "0"},
      h264 ? "h264" : "m4v");
  return SplitFrames(stream, h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
}

// ffprobe -show_format -show_streams -count_packets in flat form ("streams.stream.0.codec_name").
inline std::map<std::string, std::string> Probe(const std::string& path) {
  std::map<std::string, std::string> values;
  const std::string out = path + ".probe.txt";
  const int rc = netdev::test::RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_format",
                                           "-show_streams", "-of", "flat", "-o", out, path},
                                          path + ".probe.err");
  if (rc != 0) {
    ADD_FAILURE() << "ffprobe failed on " << path;
    return values;
  }
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  std::filesystem::remove(out);
  std::filesystem::remove(path + ".probe.err");
  return values;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline std::string TempPath(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / (std::to_string(::getpid()) + "_" + name)).string();
}

}  // namespace videorecv::test

namespace videorecv::test {

// One decoded picture, planar 4:2:0 with the chroma planes width / 2 wide.
struct YuvPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> planes;
};

// The pictures libavcodec decodes from the frames, one per frame that gave one.
inline std::vector<YuvPicture> DecodeReference(const std::vector<MediaFrame>& frames, AVCodecID codec) {
  std::vector<YuvPicture> out;
  const AVCodec* dec = avcodec_find_decoder(codec);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(ctx, dec, nullptr) < 0) {
    ADD_FAILURE() << "no decoder";
    return out;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (const MediaFrame& f : frames) {
    av_new_packet(packet, static_cast<int>(f.data.size()));
    std::memcpy(packet->data, f.data.data(), f.data.size());
    if (avcodec_send_packet(ctx, packet) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
      YuvPicture p{frame->width, frame->height, {}};
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? p.width / 2 : p.width, h = plane ? p.height / 2 : p.height;
        for (int r = 0; r < h; ++r) {
          const uint8_t* row = frame->data[plane] + static_cast<size_t>(r) * static_cast<size_t>(frame->linesize[plane]);
          p.planes.insert(p.planes.end(), row, row + w);
        }
      }
      out.push_back(std::move(p));
      av_frame_unref(frame);
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace videorecv::test
