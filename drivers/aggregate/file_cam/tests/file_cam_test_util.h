// What file_cam's tests share: a folder of recordings made with ffmpeg at test time, and an X
// server (Xvfb) of the test's own for the screen sources.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg_fixture.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace file_cam_test {

namespace fs = std::filesystem;

// A temporary folder, removed with its files at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "file-cam-XXXXXX").string();
    if (mkdtemp(t.data())) m_path = t + "/";
  }
  ~TempFolder() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// The kinds of recording the tests play; each is an MP4, Matroska, AVI or MPEG-TS file, whatever
// its name. The short ones at rates other than 30 loop within a second: kMjpeg (6 frames at 15 a
// second, in AVI), kH264At12_5 (5 at 12.5), kHevcAt15 (6 at 15), kMpeg4At20 (6 at 20), kOneFrame
// (a single H.264 frame at 10 a second), and kMpeg2 (MPEG-2 video, which the host has no code for).
// kMpegTsWithSound is 3 s of H.264 at 25 with MPEG audio, muxed as ffmpeg muxes a transport stream
// by default: two sound frames a packet, each packet ahead of the pictures around it in the file.
enum class Recording {
  kH264WithAac,
  kH264Only,
  kHevc,
  kShortH264,
  kMjpeg,
  kH264At12_5,
  kHevcAt15,
  kMpeg4At20,
  kOneFrame,
  kMpeg2,
  kMpegTsWithSound,
};

// A few frames of H.264 in MP4, every round of them starting at a key frame.
inline std::vector<std::string> ShortH264Args(const std::string& size, const std::string& rate, int frames) {
  const std::string n = std::to_string(frames);
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate, "-frames:v", n, "-c:v", "libx264", "-preset",
          "ultrafast", "-g", n, "-bf", "0", "-pix_fmt", "yuv420p", "-f", "mp4"};
}

inline std::vector<std::string> RecordingArgs(Recording kind) {
  switch (kind) {
    case Recording::kH264WithAac:
      return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g",
              "10", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-f", "mp4"};
    case Recording::kH264Only:
      return {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
              "ultrafast", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "mp4"};
    case Recording::kHevc:
      return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "libx265", "-preset",
              "ultrafast", "-x265-params", "log-level=error:keyint=10", "-pix_fmt", "yuv420p", "-f", "matroska"};
    case Recording::kShortH264: return ShortH264Args("176x144", "10", 5);
    case Recording::kMjpeg:
      return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-frames:v", "6", "-c:v", "mjpeg", "-f", "avi"};
    case Recording::kH264At12_5: return ShortH264Args("320x240", "12.5", 5);
    case Recording::kHevcAt15:
      return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-frames:v", "6", "-c:v", "libx265", "-preset",
              "ultrafast", "-x265-params", "log-level=error:keyint=6:bframes=0", "-pix_fmt", "yuv420p", "-f", "mp4"};
    case Recording::kMpeg4At20:
      return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=20", "-frames:v", "6", "-c:v", "mpeg4", "-g", "6",
              "-bf", "0", "-f", "mp4"};
    case Recording::kOneFrame: return ShortH264Args("176x144", "10", 1);
    case Recording::kMpeg2:
      return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "10", "-c:v", "mpeg2video", "-f",
              "matroska"};
    case Recording::kMpegTsWithSound:
      return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-g",
              "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f", "mpegts"};
  }
  return {};
}

inline bool MakeRecording(Recording kind, const std::string& path) {
  return netdev::test::MakeMediaFile(RecordingArgs(kind), path);
}

// A recording cut in half: an MP4 whose index ("moov", written at its end) is lost.
inline bool MakeCutRecording(const std::string& path) {
  const std::string whole = path + ".whole";
  if (!MakeRecording(Recording::kH264Only, whole)) return false;
  std::error_code size, copy, cut, gone;
  const auto bytes = fs::file_size(whole, size);
  fs::copy_file(whole, path, fs::copy_options::overwrite_existing, copy);
  if (!size && !copy) fs::resize_file(path, bytes / 2, cut);
  fs::remove(whole, gone);
  return !size && !copy && !cut;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An X server of the test's own on a display it chooses (-displayfd), listening on no TCP port;
// DISPLAY names it while this object lives. Not Running() when Xvfb is missing or does not start.
class XServer {
 public:
  XServer() {
    if (::access(kXvfb, X_OK) != 0) {
      m_why = "Xvfb is not installed";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) return;
    platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    platform::SpawnOptions o;
    o.path = kXvfb;
    o.args = {"-displayfd", "3", "-screen", "0", "320x240x24", "-nolisten", "tcp"};
    o.fds = {writeEnd.Get()};
    o.parentDeathSignal = SIGKILL;  // a test that dies takes its X server with it
    std::string error;
    if (!m_child.Spawn(o, &error)) {
      m_why = "Xvfb does not start: " + error;
      return;
    }
    writeEnd.Reset();
    std::string number;
    pollfd p{readEnd.Get(), POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(readEnd.Get(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) {
      m_why = "Xvfb named no display";
      m_child.Terminate(0);
      return;
    }
    const char* before = std::getenv("DISPLAY");
    if (before) m_before = before;
    m_hadBefore = before != nullptr;
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
  }
  ~XServer() {
    if (m_display.empty()) return;
    if (m_hadBefore)
      ::setenv("DISPLAY", m_before.c_str(), 1);
    else
      ::unsetenv("DISPLAY");
    m_child.Terminate(2000);
  }
  bool Running() const { return !m_display.empty(); }
  const std::string& WhyNot() const { return m_why; }

 private:
  static constexpr const char* kXvfb = "/usr/bin/Xvfb";
  platform::ChildProcess m_child;
  std::string m_display, m_before, m_why;
  bool m_hadBefore = false;
};

}  // namespace file_cam_test
