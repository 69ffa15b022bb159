#include "equip_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "connect_agent.h"
#include "klep.h"
#include "platform/log.h"
#include "sdk_context.h"
#include "sdk_env.h"

namespace videorecv {

CEquipSession::CEquipSession(CSdkContext* context) : m_context(context) {
  NETDEV_LOGD("construct CEquipSession");
}

CEquipSession::~CEquipSession() {
  m_abort = true;
  m_command.Shutdown();
  m_alarm.Shutdown();
  m_alarmStop = true;
  if (m_alarmThread.joinable()) m_alarmThread.join();
  m_alarm.Close();
  {
    std::lock_guard<std::recursive_mutex> g(m_commandLock);
    m_command.Close();
  }
  m_encoder.reset();
  std::vector<CConnectAgent*> agents;
  {
    std::lock_guard<std::mutex> g(m_agentLock);
    agents = m_agents;
  }
  for (CConnectAgent* a : agents) {
    NETDEV_LOGD("delete pConnect,");
    delete a;  // stops its threads, which may still notify through this session
  }
  {
    std::lock_guard<std::mutex> g(m_agentLock);
    m_agents.clear();
  }
  NETDEV_LOGD("destroy CEquipSession");
}

bool CEquipSession::Login(const PK_LoginInfo& info) {
  std::memcpy(&m_info, &info, sizeof m_info);
  in_addr device{};
  if (inet_pton(AF_INET, m_info.szDeviceAddr, &device) == 1 && OnLocalSlash24(device.s_addr)) m_waitSelector = false;
  platform::Event done(true, false);
  std::thread thread;
  try {
    thread = std::thread([this, &done] {
      ConnectThread();
      done.Set();
    });
  } catch (...) {
    return false;
  }
  bool inTime = Env().WaitEvent(done, LoginLimitMs());
  if (!inTime) {
    // Past its limit: wake whatever the thread waits on; it then gives up without notifying.
    m_abort = true;
    m_command.Shutdown();
    m_alarm.Shutdown();
  }
  thread.join();
  if (!inTime) {
    m_alarmStop = true;
    m_alarm.Shutdown();
    if (m_alarmThread.joinable()) m_alarmThread.join();
    std::lock_guard<std::recursive_mutex> g(m_commandLock);
    m_command.Close();
    m_alarm.Close();
    return false;
  }
  return m_command.IsOpen();
}

void CEquipSession::ConnectThread() {
  bool ok = CheckUser(1, 1) == 1;
  if (ok && !m_info.bAlarmConnect) {
    PostToWindow(PK_NOTIFY_SESSION_CONNECTED);
  } else if (ok) {
    const bool own = m_info.bUseAlarmAddr != 0;
    const char* address = own ? m_info.szAlarmAddr : m_info.szDeviceAddr;
    uint16_t port = own ? m_info.wAlarmPort : m_info.wDevicePort;
    char addressText[17] = {};
    std::memcpy(addressText, address, 16);
    if (m_alarm.Connect(addressText, port, kConnectLimitMs, &m_abort)) {
      Packet276 login = BuildLoginPacket(kLoginAlarm, 0, m_info.szUserName, m_info.szPassword, Env().Now(),
                                         static_cast<uint32_t>(m_info.nLoginOption));
      if (m_alarm.SendAll(login.data(), login.size()) == static_cast<int>(login.size())) {
        m_alarmStop = false;
        m_alarmRunning = true;
        m_alarmThread = std::thread([this] { AlarmWatch(); });
        Env().Sleep(5);
        PostToWindow(PK_NOTIFY_SESSION_CONNECTED);
      } else {
        ok = false;
      }
    }
  }
  if (!ok && !LoginAborted()) PostToWindow(PK_NOTIFY_LOGIN_FAILED);
  NETDEV_LOGD("ConnectThread exit");
}

int CEquipSession::CheckUser(int attempts, int replyWaitSeconds) {
  std::lock_guard<std::recursive_mutex> g(m_commandLock);
  const bool alternate = m_info.bUseCommandAddr != 0;
  char address[17] = {};
  std::memcpy(address, alternate ? m_info.szCommandAddr : m_info.szDeviceAddr, 16);
  const uint16_t port = alternate ? m_info.wCommandPort : m_info.wDevicePort;
  for (int i = 0; i < attempts; ++i) {
    if (LoginAborted()) break;
    if (m_command.Connect(address, port, kConnectLimitMs, &m_abort)) {
      Packet276 login = BuildLoginPacket(kLoginCommand, 0, m_info.szUserName, m_info.szPassword, Env().Now(),
                                         static_cast<uint32_t>(m_info.nLoginOption));
      if (m_command.SendAll(login.data(), login.size()) == static_cast<int>(login.size())) {
        uint8_t reply[kCommandPacketSize] = {};
        int n = m_command.RecvUntil(reply, sizeof reply, static_cast<uint32_t>(replyWaitSeconds) * 1000,
                                    [](size_t) { return kCommandPacketSize; });
        if (n > 0 && ReplyAccepted({reply, static_cast<size_t>(n)}, kLoginCommandReply)) {
          m_loginResult = static_cast<int32_t>(GetU32(reply, 8));
          NETDEV_LOGD("check user ok");
          return 1;
        }
      }
    }
    m_command.Close();
    if (i + 1 < attempts) Env().Sleep(500);
  }
  return 0;
}

int CEquipSession::SendCommand(const uint8_t* request, int length, uint8_t* reply, int replySize,
                               int replyWaitSeconds, bool userList) {
  std::lock_guard<std::recursive_mutex> g(m_commandLock);
  if (!request || length <= 0) return -1;
  if (!m_command.IsOpen() && !CheckUser(1, 1)) return -1;
  int last = -1;
  for (bool relogged = false;; relogged = true) {
    if (LoginAborted()) return -1;
    if (m_command.Drain()) {
      last = m_command.SendAll(request, static_cast<size_t>(length));
      if (last == length) {
        if (!reply || replySize <= 0) return last;
        std::memset(reply, 0, static_cast<size_t>(replySize));
        const size_t capacity = static_cast<size_t>(replySize);
        return m_command.RecvUntil(reply, capacity, static_cast<uint32_t>(replyWaitSeconds) * 1000,
                                   [&](size_t got) { return ReplyBytesWanted({reply, got}, capacity, userList); });
      }
    }
    // The channel broke (the recorder closed it, say): one new login, then the request again.
    if (relogged || !CheckUser(1, 4)) return last;
  }
}

void CEquipSession::CloseCommand() {
  std::lock_guard<std::recursive_mutex> g(m_commandLock);
  m_command.Close();
}

void CEquipSession::PostToWindow(uint32_t code) {
  HWND w = m_notifyWindow.Get();
  if (platform::IsWindow(w)) platform::PostMessage(w, WM_PK_SESSION, code, 0);
}

void CEquipSession::Notify(uint32_t code, intptr_t lParam) {
  HWND w = m_notifyWindow.Get();
  if (platform::IsWindow(w)) platform::PostMessage(w, WM_PK_SESSION, code, lParam);
  PFN_PK_SESSION_HOOK hook;
  void* user;
  {
    std::lock_guard<std::mutex> g(m_hookLock);
    hook = m_hook;
    user = m_hookUser;
  }
  if (hook) hook(WM_PK_SESSION, code, lParam, user);
}

void CEquipSession::SetSessionHook(PFN_PK_SESSION_HOOK hook, void* user) {
  std::lock_guard<std::mutex> g(m_hookLock);
  m_hook = hook;
  m_hookUser = user;
}

void CEquipSession::AddAgent(CConnectAgent* agent) {
  std::lock_guard<std::mutex> g(m_agentLock);
  m_agents.push_back(agent);
}

bool CEquipSession::RemoveAgent(CConnectAgent* agent) {
  std::lock_guard<std::mutex> g(m_agentLock);
  auto it = std::find(m_agents.begin(), m_agents.end(), agent);
  if (it == m_agents.end()) return false;
  m_agents.erase(it);
  return true;
}

CConnectAgent* CEquipSession::FirstAgent() {
  std::lock_guard<std::mutex> g(m_agentLock);
  return m_agents.empty() ? nullptr : m_agents.front();
}

CPtzEncoder* CEquipSession::SelectEncoder(int32_t protocol) {
  // The encoder of the same protocol number is kept, so an action it does not know sends its last
  // packet again.
  if (m_encoder && m_encoderRequest == protocol) return m_encoder.get();
  m_encoder.reset();
  m_encoder = CreatePtzEncoder(protocol);
  m_encoderRequest = protocol;
  return m_encoder.get();
}

AlarmAction PrepareAlarm(uint8_t (&packet)[276], void* firstVideo) {
  std::span<uint8_t> p(packet);
  if (std::memcmp(packet, "KLEP", 4) != 0 || GetU32(p, 4) != kAlarmPacket) return AlarmAction::Ignore;
  switch (GetU32(p, offsetof(PK_AlarmRecord, nAlarmType))) {
    case 4:
      return AlarmAction::Rename;
    case 1:
    case 2: {
      const char* text = GetU32(p, 24) == 1 ? kMotionAlarmText : kInputAlarmText;
      char* field = reinterpret_cast<char*>(packet) + offsetof(PK_AlarmRecord, szText);
      std::memset(field, 0, sizeof PK_AlarmRecord::szText);
      std::memcpy(field, text, std::min(std::strlen(text), sizeof PK_AlarmRecord::szText));
      std::memcpy(packet + offsetof(PK_AlarmRecord, hVideo), &firstVideo, sizeof firstVideo);
      return AlarmAction::Deliver;
    }
    default:
      return AlarmAction::Unknown;
  }
}

void CEquipSession::AlarmWatch() {
  int lastError = 0;
  while (!m_alarmStop.load()) {
    uint8_t packet[kCommandPacketSize] = {};
    platform::RecvResult head = m_alarm.Recv(packet, sizeof packet, platform::Deadline::After(5000));
    if (head.status == platform::RecvStatus::kClosed || head.status == platform::RecvStatus::kFailed) {
      // The recorder closed the alarm connection (or it failed): nothing more will come.
      lastError = errno;
      break;
    }
    if (head.Ok()) {
      int n = m_alarm.RecvUntil(packet + head.count, sizeof packet - head.count, 5000,
                                [&](size_t) { return sizeof packet - head.count; });
      if (n < 0) {
        lastError = errno;
        break;
      }
      CConnectAgent* first = FirstAgent();
      switch (PrepareAlarm(packet, first)) {
        case AlarmAction::Rename:
          if (first) {
            char name[64];
            GetText(packet, offsetof(PK_AlarmRecord, szName), name, sizeof name);
            first->SetDeviceName(name);
          }
          break;
        case AlarmAction::Deliver: {
          platform::WindowRef window = m_context->AlarmWindow();
          if (window.Get())
            platform::SendMessage(window.Get(), m_context->AlarmMessage(), reinterpret_cast<platform::WPARAM>(packet),
                                  0);
          break;
        }
        case AlarmAction::Unknown:
          NETDEV_LOGD("unknown ALARM");
          break;
        case AlarmAction::Ignore:
          break;
      }
    }
    Env().Sleep(10);
  }
  NETDEV_LOGD("ThreadEventWatch exit,%d", lastError);
  m_alarmRunning = false;
}

}  // namespace videorecv
