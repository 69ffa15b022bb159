// Bitstream fixtures made with the ffmpeg command at test time, in a folder of the test's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Runs ffmpeg's own HTTP server (-listen 1) on a free port of 127.0.0.1 over `frames` frames of the
// test pattern, width x height, with `outputOptions` (codec, muxer and its options, such as
// "-c:v mjpeg -f mpjpeg -boundary_tag fbdr"), sends it `request` as one client and returns every
// byte of its reply (status, header and body as the server framed it: chunked) up to its close.
// Fails the test and returns what came when ffmpeg fails or no connection is made.
std::string FetchFromFfmpegServer(int width, int height, int frames, const std::vector<std::string>& outputOptions,
                                  const std::string& request);

// A chunked body (RFC 9112 section 7.1) decoded: the data of its chunks up to the last chunk,
// extensions and trailers dropped; nullopt when it is malformed or ends before its last chunk.
std::optional<std::string> DecodeChunkedBody(std::string_view body);

// One MJPEG server-push stream from ffmpeg's mpjpeg muxer with the boundary tag a camera family
// sends, in the two forms a driver meets: the muxer's bytes (served by a test as a plain body) and
// the whole reply of ffmpeg's own HTTP server to a GET (chunked). pictures: the JPEGs the encoder
// made, each SOI to EOI, which a driver must hand on unchanged.
struct MpjpegStream {
  std::string tag;
  std::vector<std::string> pictures;
  std::string body;
  std::string serverReply;
  // A plain reply (status, the multipart type with the tag, the empty line) around body.
  std::string Reply(const std::string& partBytes) const;
  // The two replies a driver test streams, by name: the muxer's bytes plain, the server's.
  std::vector<std::pair<std::string, std::string>> Replies() const;
  // body with a burst of bytes garbage long put into the middle of picture `picture` (or, with
  // afterPicture, just after its end marker), as a bad link or a failing camera gives it. The
  // burst holds no 0xFF byte, so it makes no JPEG marker and starts no boundary.
  std::string BodyWithGarbage(size_t picture, size_t garbage, bool afterPicture = false) const;
  // body with picture `picture` damaged inside (WithGarbageInside) and its part's Content-length
  // counting the garbage, as a camera that damaged the picture itself frames it: the part is
  // whole, the picture in it is not.
  std::string BodyWithDamagedPicture(size_t picture, size_t garbage) const;
};
// quality > 0: the encoder's fixed quantiser (-q:v; 2 at 1280x720 makes pictures above the 32 KB
// of one chunk of ffmpeg's server).
MpjpegStream MakeMpjpegStream(int width, int height, int frames, const std::string& boundaryTag, int quality = 0);

// `picture` with `garbage` bytes of every value put into the middle of it, as a failing camera or
// a bad link gives them: FF bytes among them make markers that may not stand in a scan, yet the
// picture still begins at SOI and ends at EOI. The bytes (the same every run) hold no "--", so
// they start no boundary.
std::string WithGarbageInside(const std::string& picture, size_t garbage);

// How many of the first pictures reached the host unchanged, in order (a test failure for each
// that differs); printed with the driver and reply names, for the figures of a change.
size_t SamePictures(const std::string& label, const std::vector<std::vector<uint8_t>>& payloads,
                    const std::vector<std::string>& pictures);

}  // namespace netdev::test
