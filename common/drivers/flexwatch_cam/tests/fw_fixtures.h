// fwstream channels for the tests: frames with their 60-byte headers, JPEG pictures that announce
// their own length, part headers, and the bitstream fixtures in testdata/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flexwatch::test {

using Bytes = std::vector<uint8_t>;

inline const std::string kOkStatus = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
inline const std::string kPartHeader = "--myboundary\r\nContent-Type: image/fw\r\nDaemonId: 7\r\n\r\n";

// A fixture file of testdata/ (ffmpeg-made frames named by codec, size and kind).
Bytes TestData(const std::string& name);

void Append(Bytes& out, const std::string& text);
void Append(Bytes& out, const Bytes& bytes);
// Writes the big-endian frame length into bytes 48 to 51.
void PutLength(uint8_t* header, uint32_t length);
// A 60-byte header of `type` in front of `payload`, announcing both together.
Bytes FrameWithHeader(uint8_t type, const Bytes& payload);
// A body of `size` bytes counting up from `seed` behind a header of `type`.
Bytes FrameWithHeader(uint8_t type, size_t size, uint8_t seed = 1);
// The JPEG picture with a comment segment after its start marker, so that its bytes 48 to 51
// carry the picture's own length as the cameras send it.
Bytes JpegAsSent(const Bytes& jpeg);
// The status text, then each frame behind a part header.
Bytes Channel(const std::vector<Bytes>& frames, const std::string& status = kOkStatus);

}  // namespace flexwatch::test
