/*
 * Makes test streams by running the ffmpeg command as a child process and reading back what it
 * wrote, then cuts, damages or compares the results. The encoders go through RunProgram, which
 * blocks until the child exits, and a failed run becomes a test failure with the child's stderr
 * text. MakeMpjpegStream joins the parts: it encodes the same test pattern as bare pictures, as a
 * multipart body and as the reply of ffmpeg's HTTP server. The MpjpegStream methods then look for
 * those pictures byte for byte inside the body, so the runs must share their codec options.
 */
#include "ffmpeg_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

// Handed to posix_spawnp so that the child inherits the test's environment.
extern char** environ;

namespace netdev::test {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a failure message can still be built when
// ffmpeg left no text.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The child is looked up through PATH. The result is -1 both when the spawn fails and when the
// child ends by a signal, so a caller can treat 0 as the one success.
int RunProgram(const std::vector<std::string>& args, const std::string& errPath) {
  std::vector<char*> argv;
  // posix_spawnp wants char* but does not write through the pointers. They point into args, which
  // outlives the call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // No child exists after a failed spawn, so pid is unset and must not be waited for.
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the child has ended; the wait is then repeated, so that
  // the child is reaped and its real status read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Runs ffmpeg with the lavfi input `source`, then `options`, into container `format`; the bytes.
std::vector<uint8_t> EncodeFrom(const std::vector<std::string>& source, const std::vector<std::string>& options,
                                const std::string& format) {
  // mkdtemp overwrites the six X characters in place, hence a mutable string; every call gets a
  // folder of its own, so parallel tests do not share files.
  std::string folder = (fs::temp_directory_path() / "netdev-fixture-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  const fs::path out = fs::path(folder) / "out.bin";
  const fs::path err = fs::path(folder) / "ffmpeg.txt";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi"};
  // Order matters to ffmpeg: options apply to the next file named, so the source with its -i comes
  // first and the codec options stand between it and the output path.
  args.insert(args.end(), source.begin(), source.end());
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-f", format, out.string()});
  std::vector<uint8_t> bytes;
  if (RunProgram(args, err.string()) != 0) {
    std::string command;
    for (const std::string& a : args) command += a + " ";
    ADD_FAILURE() << "ffmpeg failed: " << command << "\n" << ReadText(err);
  } else {
    std::ifstream in(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The output and the messages have been read by now. The error_code form keeps a failed removal
  // from throwing.
  std::error_code ec;
  fs::remove_all(folder, ec);
  return bytes;
}

}  // namespace

std::vector<uint8_t> Encode(int width, int height, const std::string& rate, int frames,
                            const std::vector<std::string>& codecOptions, const std::string& format) {
  // testsrc has no end of its own, so -frames:v bounds the run. For 352, 288 and "25" the input
  // reads testsrc=size=352x288:rate=25.
  std::vector<std::string> source = {"-i", "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate,
                                     "-frames:v", std::to_string(frames)};
  return EncodeFrom(source, codecOptions, format);
}

std::vector<uint8_t> EncodeAudio(int sampleRate, int seconds, const std::vector<std::string>& codecOptions,
                                 const std::string& format) {
  // Here the source itself ends the run, through its duration, so no frame count is needed.
  std::vector<std::string> source = {"-i", "sine=frequency=440:sample_rate=" + std::to_string(sampleRate) +
                                               ":duration=" + std::to_string(seconds),
                                     "-ac", "1"};
  return EncodeFrom(source, codecOptions, format);
}

bool MakeMediaFile(const std::vector<std::string>& args, const std::string& path) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(path);
  // The messages go beside the output, so the folder of path must already exist and be writable;
  // the text file is removed again whether or not the run succeeded.
  const fs::path err = path + ".ffmpeg.txt";
  const bool ok = RunProgram(all, err.string()) == 0;
  if (!ok) {
    std::string command;
    for (const std::string& a : all) command += a + " ";
    ADD_FAILURE() << "ffmpeg failed: " << command << "\n" << ReadText(err);
  }
  std::error_code ec;
  fs::remove(err, ec);
  return ok;
}

std::vector<std::string> SplitJpegPictures(const std::vector<uint8_t>& stream) {
  std::vector<std::string> out;
  const std::string s(stream.begin(), stream.end());
  size_t at = 0;
  while ((at = s.find("\xFF\xD8", at)) != std::string::npos) {
    const size_t end = s.find("\xFF\xD9", at);
    // A last picture without its end marker is dropped rather than returned cut short.
    if (end == std::string::npos) break;
    out.push_back(s.substr(at, end + 2 - at));
    at = end + 2;
  }
  return out;
}

std::vector<std::string> AnnexBUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::string> units;
  // The length 3 is needed because the literal begins with zero bytes, which would otherwise end
  // the string at once.
  const std::string s(stream.begin(), stream.end()), code("\0\0\1", 3);
  size_t at = s.find(code);
  while (at != std::string::npos) {
    const size_t body = at + 3;
    const size_t next = s.find(code, body);
    size_t end = next == std::string::npos ? s.size() : next;
    // In 00 00 00 01 67 00 00 00 01 68 the second code is found at offset 6, and the zero at 5
    // belongs to it: end goes from 6 to 5 and the unit is 67 alone. Without the step the unit
    // would carry a stray zero.
    if (next != std::string::npos && end > body && s[end - 1] == '\0') --end;  // a four-byte code's zero
    units.push_back(s.substr(body, end - body));
    at = next;
  }
  return units;
}

}  // namespace netdev::test

namespace netdev::test {
namespace {

// Port and address are stored in network byte order, as the socket calls expect. Port 0 lets bind
// choose.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port of 127.0.0.1 that was free a moment ago (the kernel's choice).
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  // Closing the socket releases the port for ffmpeg to bind. A failure at any step gives port 0.
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace

std::string FetchFromFfmpegServer(int width, int height, int frames, const std::vector<std::string>& outputOptions,
                                  const std::string& request) {
  std::string folder = (fs::temp_directory_path() / "netdev-server-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  const fs::path err = fs::path(folder) / "ffmpeg.txt";
  const uint16_t port = FreePort();
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=10",
                                   "-frames:v", std::to_string(frames)};
  args.insert(args.end(), outputOptions.begin(), outputOptions.end());
  args.insert(args.end(), {"-listen", "1", "http://127.0.0.1:" + std::to_string(port) + "/stream"});
  int rc = -1;
  // RunProgram returns once ffmpeg has exited, and ffmpeg exits after serving its client, so it
  // needs a thread of its own while this one plays the client.
  std::thread server([&] { rc = RunProgram(args, err.string()); });
  std::string reply;
  int fd = -1;
  // ffmpeg listens once it has opened its input; a refused connect is tried again meanwhile.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    // Each try takes a new socket, since one whose connect failed cannot portably be used again.
    // The connection that succeeds is kept for the request, not just used as a probe, because the
    // server takes a single client.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) break;
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the test process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char block[65536];
      ssize_t n;
      while ((n = recv(fd, block, sizeof block, 0)) > 0) reply.append(block, static_cast<size_t>(n));
    }
    close(fd);
  } else {
    ADD_FAILURE() << "no connection to ffmpeg's server on port " << port;
  }
  // The join comes before rc is read and before the folder goes: the thread writes rc, and ffmpeg
  // writes its messages into that folder until it exits.
  server.join();
  if (rc != 0) ADD_FAILURE() << "ffmpeg's server failed (" << rc << "): " << ReadText(err);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return reply;
}

std::optional<std::string> DecodeChunkedBody(std::string_view body) {
  std::string out;
  for (;;) {
    const size_t eol = body.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    // Digits are read up to the first character that is not hex, so an extension is passed over:
    // "1a;x=1" gives 1 * 16 + 10 = 26.
    size_t size = 0, i = 0;
    for (; i < eol && std::isxdigit(static_cast<unsigned char>(body[i])); ++i)
      size = size * 16 + static_cast<size_t>(std::stoi(std::string(1, body[i]), nullptr, 16));
    // A size line without a leading digit is malformed; it must not pass as size 0, which would
    // look like the last chunk.
    if (i == 0) return std::nullopt;
    body.remove_prefix(eol + 2);
    if (size == 0) return out;
    // The data must be there in full and be followed by its own line end, so a body cut inside a
    // chunk gives nullopt, not a partial result.
    if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") return std::nullopt;
    out.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

std::string MpjpegStream::Reply(const std::string& partBytes) const {
  // No Content-Length is given, so the reply lasts until the connection closes.
  return "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=" + tag + "\r\n\r\n" + partBytes;
}

// The part's Content-length is left as it was, so it no longer matches the bytes that follow. A
// picture of 1000 bytes at offset 200 gets the burst at 700, or at 1200 with afterPicture. An
// index out of range throws; a picture not found in body returns it unchanged.
std::string MpjpegStream::BodyWithGarbage(size_t picture, size_t garbage, bool afterPicture) const {
  const std::string& p = pictures.at(picture);
  const size_t at = body.find(p);
  if (at == std::string::npos) return body;
  std::string burst(garbage, '\0');
  uint32_t x = 2463534242u;  // xorshift: the same bytes every run
  for (char& c : burst) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // The remainder lies between 0 and 254, which is what keeps 0xFF out of the burst.
    c = static_cast<char>(x % 0xFF);
  }
  std::string out = body;
  out.insert(at + (afterPicture ? p.size() : p.size() / 2), burst);
  return out;
}

std::string WithGarbageInside(const std::string& picture, size_t garbage) {
  std::string burst(garbage, '\0');
  uint32_t x = 88172645u;  // xorshift: the same bytes every run
  for (char& c : burst) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // The top byte can take any value, 0xFF included, unlike the remainder used in
    // BodyWithGarbage. Replacing each '-' is what keeps "--" out.
    c = static_cast<char>(x >> 24);
    if (c == '-') c = '+';
  }
  std::string out = picture;
  out.insert(picture.size() / 2, burst);
  return out;
}

std::string MpjpegStream::BodyWithDamagedPicture(size_t picture, size_t garbage) const {
  const std::string& p = pictures.at(picture);
  const size_t at = body.find(p);
  const std::string length = "Content-length: ";
  // The search runs backwards from the picture, so it finds the length field of that picture's own
  // part and not an earlier one.
  const size_t field = at == std::string::npos ? at : body.rfind(length, at);
  if (field == std::string::npos) return body;
  const size_t digits = field + length.size();
  const size_t lineEnd = body.find("\r\n", digits);
  std::string out = body;
  // The picture is replaced before the digits, which stand ahead of it: a length growing from 9990
  // to 10054 gains a digit and would shift the offset at.
  out.replace(at, p.size(), WithGarbageInside(p, garbage));
  out.replace(digits, lineEnd - digits, std::to_string(p.size() + garbage));
  return out;
}

std::vector<std::pair<std::string, std::string>> MpjpegStream::Replies() const {
  return {{"muxer bytes, plain", Reply(body)}, {"ffmpeg's server, chunked", serverReply}};
}

MpjpegStream MakeMpjpegStream(int width, int height, int frames, const std::string& boundaryTag, int quality) {
  MpjpegStream out;
  out.tag = boundaryTag;
  std::vector<std::string> codec = {"-c:v", "mjpeg"};
  if (quality > 0) codec.insert(codec.end(), {"-q:v", std::to_string(quality)});
  // The rate "10" equals the one fixed in FetchFromFfmpegServer, so the three runs encode the same
  // frames.
  out.pictures = SplitJpegPictures(Encode(width, height, "10", frames, codec, "mjpeg"));
  std::vector<std::string> muxer = codec;
  muxer.insert(muxer.end(), {"-boundary_tag", boundaryTag});
  const auto body = Encode(width, height, "10", frames, muxer, "mpjpeg");
  out.body.assign(body.begin(), body.end());
  std::vector<std::string> server = codec;
  server.insert(server.end(), {"-f", "mpjpeg", "-boundary_tag", boundaryTag, "-content_type",
                               "multipart/x-mixed-replace;boundary=" + boundaryTag});
  out.serverReply = FetchFromFfmpegServer(width, height, frames, server,
                                          "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return out;
}

size_t SamePictures(const std::string& label, const std::vector<std::vector<uint8_t>>& payloads,
                    const std::vector<std::string>& pictures) {
  size_t same = 0;
  // Compares up to the shorter list, so missing or surplus payloads add no failure here; a caller
  // must check the returned count against pictures.size().
  for (size_t i = 0; i < payloads.size() && i < pictures.size(); ++i) {
    const bool equal = std::string(payloads[i].begin(), payloads[i].end()) == pictures[i];
    EXPECT_TRUE(equal) << label << ": picture " << i << " differs (" << payloads[i].size() << " bytes, "
                       << pictures[i].size() << " sent)";
    same += equal;
  }
  std::cout << "  " << label << " | " << same << "/" << pictures.size() << " pictures\n";
  return same;
}

}  // namespace netdev::test
