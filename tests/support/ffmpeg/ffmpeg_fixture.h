// Bitstream fixtures made with the ffmpeg command at test time, in a folder of the test's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netdev::test {

// Runs a program (argv, no shell) with stdin and stdout on /dev/null and stderr into errPath; its
// exit code, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& args, const std::string& errPath);

// Encodes `frames` frames of ffmpeg's moving test pattern, width x height at `rate` (an ffmpeg
// rate such as "25" or "30000/1001"), with `codecOptions` (codec and its settings) into container
// `format`, and returns the bytes. Adds a test failure with ffmpeg's messages and returns empty
// when the command fails.
std::vector<uint8_t> Encode(int width, int height, const std::string& rate, int frames,
                            const std::vector<std::string>& codecOptions, const std::string& format);

// The pictures of an MJPEG elementary stream (Encode with "-c:v mjpeg" into "mjpeg"), each from its
// SOI to its EOI: entropy-coded data stuffs every 0xFF, so FF D9 is only ever an EOI.
std::vector<std::string> SplitJpegPictures(const std::vector<uint8_t>& stream);

// Encodes `seconds` seconds of a 440 Hz tone, one channel at sampleRate, with `codecOptions` into
// container `format`; fails the test as Encode does.
std::vector<uint8_t> EncodeAudio(int sampleRate, int seconds, const std::vector<std::string>& codecOptions,
                                 const std::string& format);

// The NAL units of an H.264 Annex B stream, each without its start code (three or four bytes).
std::vector<std::string> AnnexBUnits(const std::vector<uint8_t>& stream);

// Runs ffmpeg with args (inputs, filters, codecs and the output format) writing the file path.
// False, with a test failure carrying ffmpeg's messages, when the command fails.
bool MakeMediaFile(const std::vector<std::string>& args, const std::string& path);

}  // namespace netdev::test
