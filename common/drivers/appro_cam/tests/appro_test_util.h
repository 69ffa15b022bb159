// Test helpers: qbox boxes and Appro search replies built from their parts, and the fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace appro_test {

using Bytes = std::vector<uint8_t>;

inline void PutBe32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}
inline void PutBe16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

// A box around payload; size 0 means the true size.
inline Bytes Qbox(uint16_t streamType, uint16_t streamId, uint32_t flags, const Bytes& payload,
                  uint32_t size = 0, const char* type = "qbox") {
  Bytes b;
  PutBe32(&b, size ? size : static_cast<uint32_t>(24 + payload.size()));
  b.insert(b.end(), type, type + 4);
  PutBe32(&b, 0);
  PutBe16(&b, streamType);
  PutBe16(&b, streamId);
  PutBe32(&b, flags);
  PutBe32(&b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline constexpr uint32_t kConfigFlags = 3, kKeyFlags = 6, kOtherFlags = 2;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// NAL units with 4-byte lengths, and the same units with start codes.
inline Bytes LengthPrefixed(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& n : nals) {
    PutBe32(&out, static_cast<uint32_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}
inline Bytes AnnexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// NAL units of an Annex B stream (start codes of 3 or 4 bytes removed).
inline std::vector<Bytes> SplitAnnexB(const Bytes& s) {
  std::vector<size_t> starts;  // first byte after each start code
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  std::vector<Bytes> nals;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    if (k + 1 < starts.size() && end > starts[k] && s[end - 1] == 0) --end;  // 4-byte start code
    nals.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
  }
  return nals;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string TestData(const std::string& name) {
  return std::string(NETDEV_SOURCE_DIR "/common/drivers/appro_cam/tests/testdata/") + name;
}

// SPS, PPS, IDR slice, two P slices of a 176x120 picture made with the ffmpeg command.
inline std::vector<Bytes> FixtureNals() { return SplitAnnexB(ReadFile(TestData("h264/testsrc_176x120_3frames.h264"))); }

// An 88-byte search reply carrying the address and port.
inline Bytes SearchReply(uint16_t type, std::array<uint8_t, 4> address, uint16_t port, size_t size = 88) {
  Bytes d(size, 0);
  if (size >= 2) d[0] = static_cast<uint8_t>(type), d[1] = static_cast<uint8_t>(type >> 8);
  for (size_t i = 0; i < 4 && 20 + i < size; ++i) d[20 + i] = address[i];
  if (size >= 86) d[84] = static_cast<uint8_t>(port), d[85] = static_cast<uint8_t>(port >> 8);
  return d;
}

}  // namespace appro_test
