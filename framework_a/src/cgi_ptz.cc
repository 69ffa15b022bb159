#include "framework_a/cgi_ptz.h"

#include "framework_a/cgi_request.h"
#include "framework_a/generic_device.h"
#include "framework_a/number_template.h"
#include "platform/ini_file.h"

namespace generic {
namespace {

using Argument = CgiPtzArgument;

constexpr CgiPtzKeys kKeys[] = {
    {kPtzPanLeft, PTZ_ACTION_PAN_LEFT, "ptz.move_left.cgi", "ptz.move_left_stop.cgi", Argument::kPanSpeed},
    {kPtzPanRight, PTZ_ACTION_PAN_RIGHT, "ptz.move_right.cgi", "ptz.move_right_stop.cgi", Argument::kPanSpeed},
    {kPtzTiltUp, PTZ_ACTION_TILT_UP, "ptz.move_up.cgi", "ptz.move_up_stop.cgi", Argument::kTiltSpeed},
    {kPtzTiltDown, PTZ_ACTION_TILT_DOWN, "ptz.move_down.cgi", "ptz.move_down_stop.cgi", Argument::kTiltSpeed},
    {kPtzZoomIn, PTZ_ACTION_ZOOM_IN, "ptz.zoom_in.cgi", "ptz.zoom_in_stop.cgi", Argument::kZero},
    {kPtzZoomOut, PTZ_ACTION_ZOOM_OUT, "ptz.zoom_out.cgi", "ptz.zoom_out_stop.cgi", Argument::kZero},
    {kPtzSetPreset, PTZ_ACTION_SET_PRESET, "ptz.set_preset.cgi", nullptr, Argument::kPreset},
    {kPtzGotoPreset, PTZ_ACTION_GOTO_PRESET, "ptz.goto_preset.cgi", nullptr, Argument::kPreset},
    {kPtzFocusNear, PTZ_ACTION_FOCUS_NEAR, "ptz.focus_near.cgi", "ptz.focus_near_stop.cgi", Argument::kZero},
    {kPtzFocusFar, PTZ_ACTION_FOCUS_FAR, "ptz.focus_far.cgi", "ptz.focus_far_stop.cgi", Argument::kZero},
    {kPtzFocusAuto, PTZ_ACTION_FOCUS_AUTO, "ptz.focus_auto.cgi", nullptr, Argument::kParameter},
    {kPtzIrisOpen, PTZ_ACTION_IRIS_OPEN, "ptz.iris_open.cgi", "ptz.iris_open_stop.cgi", Argument::kZero},
    {kPtzIrisClose, PTZ_ACTION_IRIS_CLOSE, "ptz.iris_close.cgi", "ptz.iris_close_stop.cgi", Argument::kZero},
    {kPtzIrisAuto, PTZ_ACTION_IRIS_AUTO, "ptz.iris_auto.cgi", nullptr, Argument::kParameter},
    {kPtzPanSpeed, PTZ_ACTION_PAN_SPEED, "ptz.set_pan_speed.cgi", nullptr, Argument::kParameter},
    {kPtzTiltSpeed, PTZ_ACTION_TILT_SPEED, "ptz.set_tilt_speed.cgi", nullptr, Argument::kParameter},
};

// "min,max": min, max and their middle; all 0 without a comma.
void ReadRange(const platform::IniDocument& doc, const std::string& section, const char* key, int* min, int* max,
               int* middle) {
  const std::string v = doc.Get(section, key).value_or("");
  const size_t comma = v.find(',');
  if (comma == std::string::npos) {
    *min = *max = *middle = 0;
    return;
  }
  *min = platform::LeadingInt(v.c_str());
  *max = platform::LeadingInt(v.c_str() + comma + 1);
  *middle = (*min + *max) / 2;
}

int ReadInt(const platform::IniDocument& doc, const std::string& section, const char* key) {
  return platform::LeadingInt(doc.Get(section, key).value_or("").c_str());
}

// A refused stop is asked again after this pause, doubled each time up to the cap.
constexpr uint32_t kFirstStopRetryMs = 100;
constexpr uint32_t kMaxStopRetryMs = 5000;

}  // namespace

const CgiPtzKeys* FindCgiPtzKeysOfGenerationA(int code) {
  for (const CgiPtzKeys& k : kKeys)
    if (k.generationA == code) return &k;
  return nullptr;
}

const CgiPtzKeys* FindCgiPtzKeys(unsigned action) {
  for (const CgiPtzKeys& k : kKeys)
    if (k.frameworkB == action) return &k;
  return nullptr;
}

int BuildCgiPtzCommand(const platform::IniDocument& doc, const std::string& section, unsigned action, int stop,
                       int parameter, const CgiPtzValues& values, std::string* out) {
  const CgiPtzKeys* keys = FindCgiPtzKeys(action);
  if (!keys || !out) return 0;
  const char* key = stop ? keys->stopKey : keys->key;
  if (!key) return 0;
  auto tmpl = doc.Get(section, key);
  if (!tmpl) return 0;
  int argument = 0;
  if (!stop) {
    switch (keys->argument) {
      case Argument::kPanSpeed: argument = values.panSpeed; break;
      case Argument::kTiltSpeed: argument = values.tiltSpeed; break;
      case Argument::kPreset: argument = parameter + values.presetStartIndex; break;
      case Argument::kParameter: argument = parameter; break;
      case Argument::kZero: break;
    }
  }
  // The worker's path buffers hold 512 characters; a longer request is not cut but refused.
  auto filled = FormatNumberTemplate(tmpl->substr(0, 1023), argument);
  if (!filled || filled->size() > 511) return 0;
  *out = std::move(*filled);
  return 1;
}

CgiPtzCapabilities ReadCgiPtzCapabilities(const platform::IniDocument& doc, const std::string& section) {
  CgiPtzCapabilities c;
  ReadRange(doc, section, "ptz.pan_speed.range", &c.panMin, &c.panMax, &c.panDefault);
  ReadRange(doc, section, "ptz.tilt_speed.range", &c.tiltMin, &c.tiltMax, &c.tiltDefault);
  c.presetCount = ReadInt(doc, section, "ptz.preset_count");
  c.presetStartIndex = ReadInt(doc, section, "ptz.preset_start_index");
  c.support = ReadInt(doc, section, "ptz.support");
  return c;
}

netdev::PtzRecord PtzRecordOf(const CgiPtzCapabilities& c) {
  return {.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS}),
          .pan = {c.panMin, c.panMax, c.panDefault},
          .tilt = {c.tiltMin, c.tiltMax, c.tiltDefault},
          .presets = c.presetCount};
}

void FillPtzInfo(const CgiPtzCapabilities& c, _tagPTZINFO* info) { netdev::WritePtzInfo(PtzRecordOf(c), info); }

CgiPtzCapabilities CapabilitiesOf(const _tagPTZINFO& info, int presetStartIndex) {
  CgiPtzCapabilities c;
  c.panMin = info.panSpeedMin;
  c.panMax = info.panSpeedMax;
  c.panDefault = info.panSpeedDefault;
  c.tiltMin = info.tiltSpeedMin;
  c.tiltMax = info.tiltSpeedMax;
  c.tiltDefault = info.tiltSpeedDefault;
  c.presetStartIndex = presetStartIndex;
  return c;
}

CgiPtzWorker::CgiPtzWorker(Builder builder) : m_builder(std::move(builder)) {}

CgiPtzWorker::~CgiPtzWorker() {
  AbortRequests();
  Stop();
}

void CgiPtzWorker::ApplyBuild(const BuildOptions& build) {
  m_speedRequests = !build.earlyPtz;
  m_noContentAccepted = !build.earlyPtz;
  m_stopRetryBacksOff = build.ptzStopRetryBacksOff;
  m_stopSkipsRenewedMove = build.ptzStopSkipsRenewedMove;
}

void CgiPtzWorker::SetQueueRules(const QueueRules& rules) {
  m_nMoveQueueLimit = rules.moveQueueLimit;
  m_stopBeforeAnyAction = rules.stopBeforeAnyAction;
  m_nStopGiveUpMs = rules.stopGiveUpMs;
  m_stopTravelsWithNext = rules.stopTravelsWithNext;
  m_stopThread = rules.stopThread;
  m_nDropWithinMs = rules.dropWithinMs;
}

void CgiPtzWorker::Start(const Target& target) {
  std::lock_guard<std::mutex> g(m_csLifecycle);
  // A second start without a stop in between ends the first one's threads.
  EndThreads();
  // Whatever the last worker left queued went with it.
  m_nPosted = 0;
  m_nHandled = 0;
  m_sockets.Reset();
  m_target = target;
  m_nCurrentAction = 0;
  m_bStopQueued = false;
  m_nStopPauseMs = 0;
  m_bSentAction = false;
  CreateThread();
  m_bPtzRunning = 1;
  if (m_stopThread) m_hRepeatThread.Start([this] { StopThread(); });
}

void CgiPtzWorker::Stop() {
  std::lock_guard<std::mutex> g(m_csLifecycle);
  EndThreads();
}

void CgiPtzWorker::RequestStop() {
  m_bPtzRunning = 0;
  m_hRepeatThread.RequestStop();
  m_sockets.ShutdownAll();
}

void CgiPtzWorker::EndThreads() {
  m_bPtzRunning = 0;
  m_hRepeatThread.RequestStop();
  m_hRepeatThread.JoinForever();
  if (ThreadRunning()) {
    PutThreadMsg(kQuitMessage, 0, nullptr);
    WaitForThreadExit();
  }
}

// Without a running worker nothing is queued: the message would wait for ever.
void CgiPtzWorker::PostMove(unsigned action, int parameter) {
  if (!m_bPtzRunning || !ThreadRunning()) return;
  if (GetThreadMsgCount() < m_nMoveQueueLimit) Post(action, parameter);
}

void CgiPtzWorker::PostAlways(unsigned action, int parameter) {
  if (!m_bPtzRunning || !ThreadRunning()) return;
  Post(action, parameter);
}

void CgiPtzWorker::Post(unsigned action, int parameter) {
  ++m_nPosted;
  PutThreadMsg(action, static_cast<uint32_t>(parameter), nullptr);
}

void CgiPtzWorker::SetPanSpeed(int speed, unsigned code) {
  speed = speed > m_nPanMax ? m_nPanMax.load() : speed < m_nPanMin ? m_nPanMin.load() : speed;
  m_nPanSpeed = speed;
  if (m_speedRequests) PostAlways(code, speed);
}

void CgiPtzWorker::SetTiltSpeed(int speed, unsigned code) {
  speed = speed > m_nTiltMax ? m_nTiltMax.load() : speed < m_nTiltMin ? m_nTiltMin.load() : speed;
  m_nTiltSpeed = speed;
  if (m_speedRequests) PostAlways(code, speed);
}

void CgiPtzWorker::ApplyCapabilities(const CgiPtzCapabilities& caps) {
  m_nPanSpeed = caps.panDefault;
  m_nPanMin = caps.panMin;
  m_nPanMax = caps.panMax;
  m_nTiltSpeed = caps.tiltDefault;
  m_nTiltMin = caps.tiltMin;
  m_nTiltMax = caps.tiltMax;
  m_nPresetStartIndex = caps.presetStartIndex;
}

CgiPtzValues CgiPtzWorker::Values() const { return {m_nPanSpeed.load(), m_nTiltSpeed.load(), m_nPresetStartIndex.load()}; }

int CgiPtzWorker::Send(const std::string& path, int method) {
  if (m_sender) return m_sender(path, method);
  return HttpTransactAuth(m_target.address.c_str(), m_target.port, m_target.user.c_str(),
                          m_target.password.c_str(), path, method, '?', kCgiReplySize,
                          m_target.sockets ? m_target.sockets : &m_sockets)
      .status;
}

void CgiPtzWorker::HandleStop(unsigned current) {
  const bool backsOff = m_stopRetryBacksOff;
  // With the back-off the next stop may be queued only once this one is handled and its retry
  // time is set; without it, as soon as this one is taken.
  if (!backsOff) m_bStopQueued = false;
  struct Done {
    std::atomic<bool>& queued;
    bool handBack;
    ~Done() {
      if (handBack) queued = false;
    }
  } done{m_bStopQueued, backsOff};
  if (current == 0) return;
  // A move renewed after this stop was queued keeps going; the stop thread asks again later.
  if (m_stopSkipsRenewedMove && Now() - m_dwLastMoveTime <= m_nStopDelayMs) return;
  std::string stopPath;
  int method = m_nPtzMethod;
  // An action with nothing to stop ends here instead of drawing a stop message every poll.
  if (!m_builder(current, 1, &stopPath, -1, &method)) {
    m_nCurrentAction = 0;
    return;
  }
  if (Accepted(Send(stopPath, method))) {
    m_nStopPauseMs = 0;
    m_nCurrentAction = 0;
    return;
  }
  // A camera that keeps refusing the stop is left alone once the move lies far enough back.
  const uint32_t giveUp = m_nStopGiveUpMs;
  if (giveUp && Now() - m_dwLastMoveTime > giveUp) {
    m_nStopPauseMs = 0;
    m_nCurrentAction = 0;
  } else if (backsOff) {
    const uint32_t pause = m_nStopPauseMs ? std::min(m_nStopPauseMs * 2, kMaxStopRetryMs) : kFirstStopRetryMs;
    m_nStopPauseMs = pause;
    m_dwStopRetryAfter = Now() + pause;
  }
}

int CgiPtzWorker::ThreadMessageProc(uint32_t code, uint32_t flags, void*) {
  if (code == kQuitMessage) return -1;
  struct Handled {
    std::atomic<uint64_t>& count;
    ~Handled() { ++count; }
  } handled{m_nHandled};
  const int parameter = static_cast<int>(flags);
  const unsigned current = m_nCurrentAction;
  if (code == kStopMessage) {
    HandleStop(current);
    return 0;
  }
  const uint32_t dropWithin = m_nDropWithinMs;
  if (dropWithin && m_bSentAction && Now() - m_dwLastActionSend < dropWithin) return 0;
  const bool stopFirst = m_stopBeforeAnyAction;
  if (stopFirst) StopBefore(code, current);
  std::string path;
  int method = m_nPtzMethod;
  const int has = m_builder(code, 0, &path, parameter, &method);
  if (!has) return 0;
  if (!stopFirst) StopBefore(code, current);
  const bool accepted = Accepted(Send(path, method));
  // The clock is read for the drop window only where one is set: owners with a clock seam count
  // the worker's reads.
  if (dropWithin) {
    m_dwLastActionSend = Now();
    m_bSentAction = true;
  }
  if (accepted) {
    // The time first: the stop thread must never see the new action with an old time.
    m_dwLastMoveTime = Now();
    m_nStopPauseMs = 0;
    m_nCurrentAction = code;
  }
  return 0;
}

void CgiPtzWorker::StopBefore(unsigned code, unsigned current) {
  if (code == current || current == 0 || m_stopTravelsWithNext) return;
  // A new move first stops the one before it.
  std::string stopPath;
  int stopMethod = m_nPtzMethod;
  if (m_builder(current, 1, &stopPath, -1, &stopMethod)) Send(stopPath, stopMethod);
}

void CgiPtzWorker::StopThread() {
  unsigned polls = 0;
  while (m_bPtzRunning) {
    if (m_keepAlive && m_nKeepAliveEveryPolls && ++polls % m_nKeepAliveEveryPolls == 0) m_keepAlive();
    {
      std::lock_guard<std::mutex> g(m_csPtz);
      // The token first, the times after: a refused stop sets its retry time before it hands the
      // token back, so times read before taking the token could be the ones before that refusal.
      if (m_nCurrentAction != 0 && !m_bStopQueued.exchange(true)) {
        const uint32_t now = Now();
        const bool late = now - m_dwLastMoveTime > m_nStopDelayMs;
        const bool retryDue = m_nStopPauseMs == 0 || static_cast<int32_t>(now - m_dwStopRetryAfter) >= 0;
        if (late && retryDue)
          Post(kStopMessage, 0);
        else
          m_bStopQueued = false;
      }
    }
    if (m_hRepeatThread.SleepOrStop(m_nStopPollMs)) break;
  }
}

}  // namespace generic
