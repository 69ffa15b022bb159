// A media connection's recording (see recorder.h).
#include "recorder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/log.h"
#include "sdk_env.h"

namespace videorecv {
namespace {

const char* FourCc(uint8_t codecMode) { return codecMode == 2 ? "h264" : "xvid"; }

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  // The length test comes first because std::equal reads as many characters of b as a has. The
  // uint8_t casts keep characters above 127 from reaching std::tolower as negative values.
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

}  // namespace

double RecordFrameRate(uint32_t frames, uint32_t elapsedMs) {
  // Whole seconds only: 250 frames in 10,999 ms count as 10 s, so 25 fps, returned as 26. Below
  // one second the divisor is 1, which also avoids a division by zero.
  const uint32_t seconds = std::max<uint32_t>(1, elapsedMs / 1000);
  double fps = static_cast<double>(frames) / seconds;
  if (fps <= 1) return 1;
  if (fps > 5) fps += 1;
  return fps;
}

std::optional<std::string> RecordFileName(const std::string& base, const std::tm& local, bool avi,
                                          unsigned counter) {
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "_%Y%m%d_%H%M%S", &local) == 0) return std::nullopt;
  std::string name = base.substr(0, dot) + stamp;
  if (counter > 1) name += "_" + std::to_string(counter);
  // In AVI mode the extension is always written in lower case, so a base ending in ".AVI" yields a
  // name ending in ".avi".
  name += avi ? std::string(".avi") : base.substr(dot);
  if (name.size() > kRecordPathMax) return std::nullopt;
  return name;
}

CRecorder::Clock CRecorder::SystemClock() {
  return Clock{[] { return static_cast<time_t>(Env().Now()); }, [] { return Env().TickMs(); }};
}

CRecorder::CRecorder(uint8_t codecMode, std::function<std::pair<uint32_t, uint32_t>()> pictureSize,
                     Clock clock, Limits limits)
    : m_codecMode(codecMode), m_pictureSize(std::move(pictureSize)), m_clock(std::move(clock)), m_limits(limits) {}

// Closes a file still open; its record is dropped, as there is no caller left to take it.
CRecorder::~CRecorder() {
  Closed ignored;
  Stop(ignored);
}

// The caller holds m_lock and has closed the previous file. The members describing the file are
// set only once it is open, so after a failure they still describe the earlier one.
bool CRecorder::OpenFile(bool withSettings) {
  const size_t dot = m_base.rfind('.');
  if (dot == std::string::npos) return false;
  m_avi = EqualsIgnoringCase(m_base.substr(dot), ".avi");
  const time_t now = m_clock.now();
  std::tm local{};
  localtime_r(&now, &local);
  // Two files of one second would share a name, and the second would truncate the first: the
  // later ones get a counter.
  std::optional<std::string> name;
  for (unsigned counter = 1; counter < 1000; ++counter) {
    name = RecordFileName(m_base, local, m_avi, counter);
    if (!name) return false;
    std::error_code ec;
    if (!std::filesystem::exists(*name, ec)) break;
    // Cleared so that running out of counters ends with no name instead of the last one tried.
    name.reset();
  }
  if (!name) return false;
  if (m_avi) {
    // Each new AVI file, a split one included, has to begin with a key frame; WriteFrame clears
    // this when one arrives.
    m_waitKey = true;
    m_aviFile = AviWriter::Open(*name, m_limits.aviFile);
    if (!m_aviFile) return false;
    // The 25 fps is provisional: CloseFile sets the measured rate. A file opened by a split gets
    // its settings only at close.
    if (withSettings) {
      const auto [w, h] = m_pictureSize();
      m_aviFile->SetVideo(w, h, 25.0, FourCc(m_codecMode));
      m_aviFile->SetAudio(1, 8000, 8, 1);
    }
  } else {
    m_dpvcFile = DpvcFile::Open(*name);
    if (!m_dpvcFile) return false;
  }
  m_fileName = *name;
  m_recording = true;
  m_startTime = now;
  m_startTick = m_clock.tickMs();
  m_videoCount = 0;
  m_bytes = 0;
  return true;
}

void CRecorder::CloseFile(Closed& closed) {
  // With nothing open no record is added, so a repeated Stop, or the destructor after a Stop,
  // reports no file twice.
  if (!m_aviFile && !m_dpvcFile) return;
  if (m_aviFile) {
    const uint32_t now = m_clock.tickMs();
    // Unsigned subtraction stays right when the tick counter wraps once: from 0xFFFFFF00 to
    // 0x00000100 is 512 ms.
    const uint32_t elapsed = now - m_startTick;
    const double fps = RecordFrameRate(m_videoCount, elapsed);
    NETDEV_LOGD("tm=%u,tm1=%u,m_recvVIdeoCount=%u ,fps=%f", elapsed, now, m_videoCount, fps);
    const auto [w, h] = m_pictureSize();
    m_aviFile->SetVideo(w, h, fps, FourCc(m_codecMode));
    m_aviFile->SetAudio(1, 8000, 8, 1);
    m_aviFile->Close();
    m_aviFile.reset();
  }
  m_dpvcFile.reset();
  PK_RecordFileInfo info{};
  info.nStartTime = static_cast<uint32_t>(m_startTime);
  info.nEndTime = static_cast<uint32_t>(m_clock.now());
  // Held at the 32-bit maximum instead of wrapping to a small number.
  info.nBytesWritten = static_cast<uint32_t>(std::min<uint64_t>(m_bytes, UINT32_MAX));
  std::strncpy(info.szFileName, m_fileName.c_str(), sizeof info.szFileName - 1);
  closed.push_back(info);
}

int CRecorder::Start(const std::string& path, Closed& closed) {
  std::lock_guard<std::mutex> g(m_lock);
  // The running recording ends before the new path is checked, so a rejected path still stops it.
  if (m_recording) {
    m_recording = false;
    CloseFile(closed);
  }
  if (path.find('.') == std::string::npos || path.size() > kRecordPathMax) return 0;
  m_base = path;
  m_fileCounter = 1;
  m_newFile = false;
  if (!OpenFile(true)) {
    m_recording = false;
    return 0;
  }
  return 1;
}

int CRecorder::Stop(Closed& closed) {
  std::lock_guard<std::mutex> g(m_lock);
  m_recording = false;
  CloseFile(closed);
  return 1;
}

void CRecorder::RequestNewFile() {
  std::lock_guard<std::mutex> g(m_lock);
  // Ignored with no file open, so a request cannot linger and split a later recording at its first
  // frame.
  if (m_aviFile || m_dpvcFile) m_newFile = true;
}

bool CRecorder::Recording() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_recording;
}

std::string CRecorder::CurrentFileName() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_fileName;
}

void CRecorder::WriteFrame(const uint8_t* data, uint32_t length, uint32_t number, uint8_t type,
                           Closed& closed) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_recording || (!m_aviFile && !m_dpvcFile)) return;
  const uint64_t limit = m_avi ? m_limits.aviSplit : m_limits.dpvcSplit;
  // Tested before the write, so the frame that would reach the limit opens the next file. With
  // 52,428,000 bytes counted and the AVI limit of 52,428,800, a frame of 800 bytes splits and one
  // of 799 does not.
  if (m_bytes + length >= limit || m_newFile) {
    m_newFile = false;
    CloseFile(closed);
    // A failed split leaves the recording on with no file: nothing is written until a new start.
    if (!OpenFile(false)) return;
    ++m_fileCounter;
  }
  // The frame counts in the file that holds it.
  m_bytes += length;
  if (m_avi) {
    // Until the first key frame everything is skipped, sound included.
    if (m_waitKey && type != 0) return;
    m_waitKey = false;
    if (type > 3) return;
    if (type == 3) {
      m_aviFile->WriteAudio(data, length);
    } else if (m_aviFile->WriteVideo(data, length) == 0) {
      // Only successful video writes count, since CloseFile derives the frame rate from this
      // number.
      ++m_videoCount;
    }
    return;
  }
  // The index file takes every frame type and does not wait for a key frame.
  m_dpvcFile->Write(type, m_clock.tickMs(), data, length, number);
}

}  // namespace videorecv
