// CRecorder: a media connection's recording. Chooses AVI or the DPVC index file by the path's
// extension, names each file by the local time, splits at the size limit or on request, and hands
// back the record of every file it closes.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "dpvc_file.h"
#include "videorecv_sdk.h"

namespace videorecv {

inline constexpr uint64_t kAviSplitBytes = 52428800;
inline constexpr uint64_t kDpvcSplitBytes = 4194304000;
inline constexpr size_t kRecordPathMax = 255;

// The frame rate written at close: frames over the whole seconds elapsed (at least 1); a rate of
// 1 or less becomes 1, one above 5 gets 1 added.
double RecordFrameRate(uint32_t frames, uint32_t elapsedMs);

// The file name for base path at local time t: the path up to its last '.', "_%Y%m%d_%H%M%S", then
// ".avi" in AVI mode or the path's own extension; counter > 1 adds "_<counter>" before the
// extension. nullopt when the path has no '.' or the name would exceed 255 characters.
std::optional<std::string> RecordFileName(const std::string& base, const std::tm& local, bool avi,
                                          unsigned counter);

struct RecordClock {
  std::function<time_t()> now;       // seconds since 1970
  std::function<uint32_t()> tickMs;  // milliseconds since an arbitrary start
};

// Split sizes of the frame data and the AVI file's own bound; tests make them small.
struct RecordLimits {
  uint64_t aviSplit = kAviSplitBytes;
  uint64_t dpvcSplit = kDpvcSplitBytes;
  uint64_t aviFile = kAviFileLimit;
};

class CRecorder {
 public:
  using Clock = RecordClock;
  using Limits = RecordLimits;
  using Closed = std::vector<PK_RecordFileInfo>;

  // pictureSize gives the current picture (width, height) when a file is opened and closed.
  CRecorder(uint8_t codecMode, std::function<std::pair<uint32_t, uint32_t>()> pictureSize,
            Clock clock = SystemClock(), Limits limits = Limits());
  ~CRecorder();
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  static Clock SystemClock();

  // PK_StartRecord: stops an open recording first (its record goes into closed). 1, or 0 for a path
  // without '.', one too long, or a file that cannot be created.
  int Start(const std::string& path, Closed& closed);
  // PK_StopRecord; 1.
  int Stop(Closed& closed);
  // One complete frame from a receive thread (type 3 audio, 0 key frame).
  void WriteFrame(const uint8_t* data, uint32_t length, uint32_t number, uint8_t type, Closed& closed);
  // The next frame starts a new file (a stream reconnected, the sound went off), when one is open.
  void RequestNewFile();

  bool Recording();
  std::string CurrentFileName();

 private:
  bool OpenFile(bool withSettings);
  void CloseFile(Closed& closed);

  const uint8_t m_codecMode;
  const std::function<std::pair<uint32_t, uint32_t>()> m_pictureSize;
  const Clock m_clock;
  const Limits m_limits;
  std::mutex m_lock;  // the recording lock: every member below
  bool m_recording = false;
  bool m_avi = false;
  bool m_waitKey = false;
  std::string m_base;
  std::string m_fileName;
  std::unique_ptr<AviWriter> m_aviFile;
  std::unique_ptr<DpvcFile> m_dpvcFile;
  uint64_t m_bytes = 0;
  uint32_t m_videoCount = 0;
  uint32_t m_fileCounter = 0;
  time_t m_startTime = 0;
  uint32_t m_startTick = 0;
  bool m_newFile = false;
};

}  // namespace videorecv
