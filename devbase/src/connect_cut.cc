// The Connects in flight of each device object, kept beside the object (connect_cut.h).
#include "devbase/connect_cut.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

#include "devbase/net_device.h"
#include "platform/log.h"

namespace netdev {

// How long Disconnect waits for a Connect it cut on another thread. A cut Connect fails within
// moments (its exchanges fail at once); the limit only keeps Disconnect bounded when a step does
// not see the cut.
constexpr auto kCutConnectWait = std::chrono::seconds(3);

struct ConnectCutState {
  std::atomic<unsigned> stops{0};  // the stops that cut Connects (CutConnects)
  std::mutex lock;
  std::condition_variable ended;
  std::map<unsigned, int> connects;  // the outermost Connects in flight, by the stop count each began at
};

namespace {

std::mutex g_statesLock;
// An object, not a pointer to a heap one: the library unloads, and what it holds goes with it.
std::unordered_map<const CNetDevice*, std::shared_ptr<ConnectCutState>>& States() {
  static std::unordered_map<const CNetDevice*, std::shared_ptr<ConnectCutState>> states;
  return states;
}

std::shared_ptr<ConnectCutState> StateOf(const CNetDevice* device) {
  std::lock_guard<std::mutex> g(g_statesLock);
  std::shared_ptr<ConnectCutState>& state = States()[device];
  if (!state) state = std::make_shared<ConnectCutState>();
  return state;
}

// The outermost Connect this thread is in, of whatever object.
thread_local const ConnectInFlight* t_connect = nullptr;
thread_local const CNetDevice* t_connectDevice = nullptr;

}  // namespace

ConnectInFlight::ConnectInFlight(CNetDevice& device)
    : m_state(StateOf(&device)), m_device(&device), m_outer(t_connect), m_nested(t_connectDevice == &device),
      m_stops(m_nested ? t_connect->m_stops : m_state->stops.load()) {
  if (m_nested) return;
  std::lock_guard<std::mutex> g(m_state->lock);
  ++m_state->connects[m_stops];
  t_connect = this;
  t_connectDevice = &device;
}

ConnectInFlight::~ConnectInFlight() {
  if (m_nested) return;
  t_connect = m_outer;
  t_connectDevice = m_outer ? m_outer->m_device : nullptr;
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    auto it = m_state->connects.find(m_stops);
    if (--it->second == 0) m_state->connects.erase(it);
  }
  m_state->ended.notify_all();
}

bool ConnectInFlight::Cut() const { return m_state->stops.load() != m_stops; }

void CutConnects(CNetDevice& device) { ++StateOf(&device)->stops; }

void WaitForCutConnects(CNetDevice& device) {
  if (t_connectDevice == &device || device.OnObjectThread()) return;
  const std::shared_ptr<ConnectCutState> state = StateOf(&device);
  const unsigned stops = state->stops.load();
  std::unique_lock<std::mutex> g(state->lock);
  // A Connect begun at an earlier stop count than now was cut; one begun since was not.
  auto cutLeft = [&] { return !state->connects.empty() && state->connects.begin()->first != stops; };
  if (!state->ended.wait_for(g, kCutConnectWait, [&] { return !cutLeft(); }))
    NETDEV_LOGW("%s: a Connect cut by Disconnect is still running; its exchanges open again", device.m_szDeviceName);
}

void ForgetConnects(const CNetDevice* device) {
  std::lock_guard<std::mutex> g(g_statesLock);
  States().erase(device);
}

}  // namespace netdev
