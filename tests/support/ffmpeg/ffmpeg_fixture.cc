#include "ffmpeg_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace netdev::test {
namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, const std::string& errPath) {
  std::vector<char*> argv;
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
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Runs ffmpeg with the lavfi input `source`, then `options`, into container `format`; the bytes.
std::vector<uint8_t> EncodeFrom(const std::vector<std::string>& source, const std::vector<std::string>& options,
                                const std::string& format) {
  std::string folder = (fs::temp_directory_path() / "netdev-fixture-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  const fs::path out = fs::path(folder) / "out.bin";
  const fs::path err = fs::path(folder) / "ffmpeg.txt";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi"};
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
  std::error_code ec;
  fs::remove_all(folder, ec);
  return bytes;
}

}  // namespace

std::vector<uint8_t> Encode(int width, int height, const std::string& rate, int frames,
                            const std::vector<std::string>& codecOptions, const std::string& format) {
  std::vector<std::string> source = {"-i", "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate,
                                     "-frames:v", std::to_string(frames)};
  return EncodeFrom(source, codecOptions, format);
}

std::vector<uint8_t> EncodeAudio(int sampleRate, int seconds, const std::vector<std::string>& codecOptions,
                                 const std::string& format) {
  std::vector<std::string> source = {"-i", "sine=frequency=440:sample_rate=" + std::to_string(sampleRate) +
                                               ":duration=" + std::to_string(seconds),
                                     "-ac", "1"};
  return EncodeFrom(source, codecOptions, format);
}

bool MakeMediaFile(const std::vector<std::string>& args, const std::string& path) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(path);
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
    if (end == std::string::npos) break;
    out.push_back(s.substr(at, end + 2 - at));
    at = end + 2;
  }
  return out;
}

std::vector<std::string> AnnexBUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::string> units;
  const std::string s(stream.begin(), stream.end()), code("\0\0\1", 3);
  size_t at = s.find(code);
  while (at != std::string::npos) {
    const size_t body = at + 3;
    const size_t next = s.find(code, body);
    size_t end = next == std::string::npos ? s.size() : next;
    if (next != std::string::npos && end > body && s[end - 1] == '\0') --end;  // a four-byte code's zero
    units.push_back(s.substr(body, end - body));
    at = next;
  }
  return units;
}

}  // namespace netdev::test
