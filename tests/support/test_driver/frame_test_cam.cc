/*
 * Generates stamped test frames and hands them to the host, steered by a control file. Connect
 * stores and reports its arguments, StartRecieve passes on the callbacks and starts Produce on the
 * worker thread, and Disconnect stops and joins that thread. Produce rereads the settings while it
 * runs, so a test can change size, rate or faults in mid-stream. Setting and Report are the two
 * ends of the exchange with the test: one reads the control file, the other writes a file of its
 * own for the process.
 */
#include "frame_test_cam.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/ini_file.h"

CFrameTestCam::CFrameTestCam() : CNetDevice("FRAMECAM", "tester", "", 0) {
  // Without the variable m_control stays empty: Setting then returns its defaults and Report
  // writes nothing.
  if (const char* c = std::getenv("FRAMECAM_CONTROL")) m_control = c;
}

// The frame thread uses this object's members, so it has to end before they are destroyed.
CFrameTestCam::~CFrameTestCam() { Disconnect(); }

HRESULT CFrameTestCam::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

int CFrameTestCam::Setting(const char* key, int def) const {
  return m_control.empty() ? def : platform::IniFile::ReadInt(m_control, "cam", key, def);
}

void CFrameTestCam::Report(const char* key, const std::string& value) const {
  if (m_control.empty()) return;
  // The process id keeps apart the reports of several processes that share one control file:
  // "cam.ini" in process 412 gives "cam.ini.412".
  std::string path = m_control + "." + std::to_string(::getpid());
  platform::IniFile::WriteString(path, "report", key, value.c_str());
}

HRESULT CFrameTestCam::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                               int streamNumber, CODEC_TYPE codec, char* model) {
  SetHostContext(hostContext);
  m_nCameraID = cameraId;
  m_nHttpPort = port;
  std::snprintf(m_szAddress, sizeof m_szAddress, "%s", address ? address : "");
  std::snprintf(m_szUser, sizeof m_szUser, "%s", user ? user : "");
  std::snprintf(m_szPassword, sizeof m_szPassword, "%s", password ? password : "");
  SetHostModelText(model ? model : "");
  // What arrived, not the base's shorter copies.
  Report("address", address ? address : "");
  Report("user", user ? user : "");
  Report("password", password ? password : "");
  Report("model", model ? model : "");
  Report("camera", std::to_string(cameraId));
  Report("port", std::to_string(port));
  Report("stream", std::to_string(streamNumber));
  Report("codec", std::to_string(codec));
  // Starts the four image values at 50, 51, 52 and 53, the defaults that GetVideoProcRangeImpl
  // names for them.
  for (int p = 0; p < 4; ++p) SetProcAmp(p, 50 + p);
  m_VideoParams.codec = CODEC_H264;
  m_VideoParams.vih.bmiHeader.biWidth = 640;
  m_VideoParams.vih.bmiHeader.biHeight = 480;
  m_VideoParams.vih.AvgTimePerFrame = kDefaultFrameInterval;
  m_AudioParams.codec = CODEC_AUDIO_G711U;
  m_AudioParams.wfx.nSamplesPerSec = 8000;
  // Sleeps on the caller's thread after the arguments were reported, so a test can read them while
  // Connect is still blocked.
  if (const int wait = Setting("connect_wait_ms", 0); wait > 0) {
    Report("connecting", "1");
    platform::SleepMs(static_cast<uint32_t>(wait));
  }
  HRESULT hr = Setting("connect_hr", 0);
  // SUCCEEDED accepts any non-negative code, so connect_hr=1 also counts as connected.
  m_bConnected = SUCCEEDED(hr) ? 1 : 0;
  return hr;
}

HRESULT CFrameTestCam::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  SetHostCallbacks(data, status);
  m_bTerminate = 0;
  Report("started", "1");
  // A repeated call passes on its callbacks but starts no second thread.
  if (!m_frames.Running()) m_frames.Start([this] { Produce(); });
  return S_OK;
}

void CFrameTestCam::Disconnect() {
  m_bTerminate = 1;
  // The request comes first, because Produce loops until it sees it and the join has no time
  // limit.
  m_frames.RequestStop();
  m_frames.JoinForever();
  m_bConnected = 0;
}

void CFrameTestCam::Produce() {
  std::vector<uint8_t> frame;
  uint32_t sequence = 0;
  int size = 0, interval = 0, silent = 0, status = 0, timed = 0, keyInterval = 30;
  // Time spent inside the host's data callbacks, for the benchmark (time_callbacks).
  uint64_t callbackNs = 0, callbacks = 0;
  unsigned polls = 0;
  // Dated back by one full period so that the first pass reads the settings. That pass also gives
  // the buffer its size, without which the stamp would be copied into an empty vector.
  uint32_t lastPoll = platform::GetTickCount() - kControlPollMs;
  while (!m_frames.StopRequested()) {
    if (platform::TicksSince(lastPoll) >= kControlPollMs) {
      lastPoll = platform::GetTickCount();
      // Never below the 24 bytes of the stamp, which is written to the front of each frame.
      size = std::max<int>(Setting("size", 1024), sizeof(FrameStamp));
      interval = Setting("interval_ms", 33);
      silent = Setting("silent", 0);
      // 0: no key frame at all (a camera whose stream a player cannot start).
      keyInterval = Setting("key_interval", 30);
      timed = Setting("time_callbacks", 0);
      // Once a second: a report rewrites a file, which would weigh on the times it reports.
      if (timed && polls++ % 10 == 0) Report("callbacks", std::to_string(callbacks) + " " + std::to_string(callbackNs));
      if (Setting("crash", 0)) std::raise(SIGSEGV);
      // At least two stamps long (48 bytes), so the readable first half can hold the whole stamp.
      if (Setting("crash_in_copy", 0)) HandOverUnreadableFrame(std::max<int>(Setting("size", 1024), 2 * sizeof(FrameStamp)));
      int code = Setting("status", 0);
      // Only a change to a non-zero code is sent: reads of 0, 5, 5, 0, 5 send 5 twice. Going back
      // to 0 is silent but arms the same code again.
      if (code != status && code) HostStatus(code);
      status = code;
      // The pattern is written only when the size changes; after that just the stamp is renewed. A
      // host that altered the buffer would spoil the following frames.
      if (frame.size() != static_cast<size_t>(size)) {
        frame.resize(static_cast<size_t>(size));
        for (size_t i = sizeof(FrameStamp); i < frame.size(); ++i) frame[i] = FramePatternByte(i);
      }
    }
    if (!silent) {
      FrameStamp stamp{kFrameStampMagic, static_cast<uint32_t>(::getpid()), sequence, m_nCameraID, MonotonicNs()};
      std::memcpy(frame.data(), &stamp, sizeof stamp);
      char* data = reinterpret_cast<char*>(frame.data());
      // With an interval of 30, frames 0, 30 and 60 are key frames. The test for a positive
      // interval also keeps the modulo from dividing by zero.
      ULONG kind = keyInterval > 0 && sequence % static_cast<uint32_t>(keyInterval) == 0 ? FRAME_I : FRAME_P;
      const uint64_t handedNs = stamp.sentNs;
      const uint64_t ts = FrameTimeStamp(sequence);
      // The plain callback is used only when the extended one did not take the frame, so a frame
      // is not delivered twice. The 64-bit time goes out as low and high halves: frame 0 has low 2
      // and high 1.
      if (!HostExtData(CODEC_H264, kind, static_cast<ULONG>(ts), static_cast<ULONG>(ts >> 32),
                       static_cast<LONG>(frame.size()), 30, 640, 480, data))
        HostData(CODEC_H264, kind, static_cast<LONG>(frame.size()), 30, 640, 480, data);
      if (timed) {
        callbackNs += MonotonicNs() - handedNs;
        ++callbacks;
      }
      // Does not advance while silent, so a pause leaves no gap in the sequence numbers.
      ++sequence;
    }
    // Silent mode waits a poll period whatever the interval is, since the loop would otherwise
    // spin. An interval of 0 goes straight to the next frame.
    if (interval > 0 || silent) m_frames.SleepOrStop(silent ? kControlPollMs : static_cast<uint32_t>(interval));
  }
}

void CFrameTestCam::HandOverUnreadableFrame(int size) {
  // The frame's second half lies on pages that cannot be read: whoever copies it faults midway.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Places the middle of the frame exactly on the border of the unreadable pages. With size 10000
  // and 4096-byte pages, half is 5000, readable 8192 and mapped 8192 + 12288 = 20480; the frame
  // starts at 8192 - 5000 = 3192, so its byte 5000 is the first that faults.
  const size_t readable = (static_cast<size_t>(size) / 2 + page - 1) / page * page;
  const size_t mapped = readable + (static_cast<size_t>(size) + page - 1) / page * page;
  void* region = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return;
  ::mprotect(static_cast<uint8_t*>(region) + readable, mapped - readable, PROT_NONE);
  uint8_t* frame = static_cast<uint8_t*>(region) + readable - static_cast<size_t>(size) / 2;
  FrameStamp stamp{kFrameStampMagic, static_cast<uint32_t>(::getpid()), 0, m_nCameraID, MonotonicNs()};
  // Past the stamp the readable part stays zero, as anonymous memory starts out, and does not
  // carry the frame pattern.
  std::memcpy(frame, &stamp, sizeof stamp);
  HostData(CODEC_H264, FRAME_I, size, 30, 640, 480, reinterpret_cast<char*>(frame));
  ::munmap(region, mapped);  // reached only by a host that did not copy the frame
}

_tagVideoParams* CFrameTestCam::GetVideoParams() {
  // The bytes belong to this object, and a later call that resizes the vector can move them. A
  // negative "extra" counts as 0 and gives a null pointer with length 0; otherwise the bytes run
  // 1, 8, 15 and so on.
  m_extra.resize(static_cast<size_t>(std::max(Setting("extra", 16), 0)));
  for (size_t i = 0; i < m_extra.size(); ++i) m_extra[i] = static_cast<uint8_t>(i * 7 + 1);
  m_VideoParams.pExtraData = m_extra.empty() ? nullptr : m_extra.data();
  m_VideoParams.nExtraDataLen = static_cast<int32_t>(m_extra.size());
  return &m_VideoParams;
}

void CFrameTestCam::SetAudio(int on) {
  m_bUseAudio = on;
  Report("audio", std::to_string(on));
}

HRESULT CFrameTestCam::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  SetHostExtDataCallback(callback);
  Report("ext", callback ? "1" : "0");
  return S_OK;
}

HRESULT CFrameTestCam::SearchIPCam(int, int* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT CFrameTestCam::QueryStreamMode(int hostMode, int* driverMode) {
  Report("mode", std::to_string(hostMode));
  HRESULT hr = Setting("mode_hr", 0);
  // The offset tells the driver's answer from the host's own value: mode 2 comes back as 102. On a
  // failure code the output is left alone.
  if (SUCCEEDED(hr) && driverMode) *driverMode = hostMode + 100;
  return hr;
}

HRESULT CFrameTestCam::LoadRTSPClient(char* path) {
  Report("rtsp", path ? path : "");
  return Setting("rtsp_hr", 0);
}

// The range shifts with the property number, so mixed-up properties show: property 2 has 2 to 102
// with default 52.
HRESULT CFrameTestCam::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  *min = property;
  *max = 100 + property;
  *step = 1;
  *def = 50 + property;
  return S_OK;
}

HRESULT CFrameTestCam::GetVideoProcAmpImpl(LONG property, LONG* value) {
  *value = GetProcAmp(property);
  return S_OK;
}

HRESULT CFrameTestCam::SetVideoProcAmpImpl(LONG property, LONG value) {
  // Uses the limits GetVideoProcRangeImpl reports; a rejected value leaves the stored one
  // unchanged.
  if (value < property || value > 100 + property) return E_INVALIDARG;
  SetProcAmp(property, value);
  return S_OK;
}
