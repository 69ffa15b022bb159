// Rebuilds the JPEG header that RTP/JPEG (RFC 2435) strips: from the payload header of a picture's
// first fragment, a complete JFIF header is written so that the scan data of all fragments behind
// it form a decodable picture.
#pragma once

#include <cstddef>
#include <cstdint>

// Room the RTSP reader gives for one rebuilt header.
inline constexpr unsigned kRtpJpegHeaderRoom = 1024;

// Reads the RTP/JPEG headers of payload. On entry *outLength is the room of outBuffer; on success
// it is the number of header bytes written (0 for a continuation fragment) and *headerLength the
// payload bytes the RTP/JPEG headers take (the scan data start there). False, with nothing
// written, for a payload shorter than its headers, a quantisation table header whose length is not
// 64 or 128 or whose precision is not 0 (8-bit tables only), or too little room.
bool ParseRtpJpegHeader(const uint8_t* payload, size_t payloadLength, uint8_t* outBuffer, unsigned* outLength,
                        unsigned* headerLength);

// Bytes of the header MakeJpegHeaders writes for tableBytes of tables and a restart interval.
unsigned JpegHeaderSize(unsigned tableBytes, unsigned restartInterval);
// The luminance and chrominance tables for a quality factor, in zig-zag order.
void MakeQuantTables(int q, uint8_t out[128]);
// Writes the header (SOI, APP0, DRI, DQT, SOF0, DHT, SOS) at out; returns one past its end. out
// must hold JpegHeaderSize(tableBytes, restartInterval) bytes; tableBytes is at most 128.
uint8_t* MakeJpegHeaders(uint8_t* out, int typeBit, int width, int height, const uint8_t* tables,
                         unsigned tableBytes, unsigned restartInterval);
