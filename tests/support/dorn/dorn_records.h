// Builders of the group's stream records as a camera sends them: first-generation video ("DORN")
// and audio ("DTAD") records, second-generation records ("3297") with their stream-information
// payloads, and the data-stream picture trailer. Little-endian, as on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace fakes {

struct DornVideoHeader {
  int width = 640, height = 480;
  int subType = 0;    // MPEG-4: 0 key, 1 third type, 2 predicted
  int frameType = 1;  // 1 MPEG-4, 2 JPEG
  int fps = 25;
  uint32_t seconds = 1700000000;
  int milliseconds = 0;
  int timeZone = 0;  // minutes
  uint8_t eventByte = 0;
  uint8_t talkByte = 0;
  uint8_t mirror = 0;
  bool audioInfoFlag = false;  // bit 15 of the width word (models 90 and 91)
  int audioInfoCode = 0;       // bits 12-15 of the time-zone word (models 90 and 91)
  uint8_t byte23 = 0;          // bit 4: the other audio-information variant
};
// "DORN", the 24-byte header and the payload (the length field counts the payload).
std::string DornVideoRecord(const DornVideoHeader& h, const std::string& payload);
// Only the 24 header bytes (for records whose length field lies).
std::string DornVideoHeaderBytes(const DornVideoHeader& h, uint32_t length);

struct DornAudioHeader {
  uint32_t seconds = 1700000000;
  int milliseconds = 0;
  int codecCode = 0;    // 0-2 PCM-like, 3-4 paired, 5 ADPCM
  int channelCode = 0;  // 0, 1 mono, 2 stereo
  int bits = 16;
  int sampleRate = 8000;
};
std::string DtadAudioRecord(const DornAudioHeader& h, const std::string& payload);

// "3297", the 16-byte header with its fixed bits, and the payload.
std::string Gen2Record(int type, const std::string& payload, uint32_t seconds = 1700000000, int milliseconds = 0,
                       int headerLength = 20);
// The 21-byte stream information of a second-generation video connection.
std::string Gen2VideoInfo(int width, int height, int fps, int codecCode = 1, int maxClients = 4, int talkChannels = 0,
                          int timeZone = 0);
// The 21-byte stream information of a second-generation audio connection.
std::string Gen2AudioInfo(int codecCode, int channelCode, int bits, int rateCode);

// A type-2 camera picture: the JPEG, then "plai" and a status block whose byte 21 is the
// resolution code and bytes 60-65 the six status bytes.
std::string DataStreamPicture(const std::string& jpeg, int resolutionCode, const uint8_t status[6]);

}  // namespace fakes
