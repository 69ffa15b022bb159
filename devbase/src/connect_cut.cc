// The Connects in flight of each device object, kept beside the object (connect_cut.h).
#include "devbase/connect_cut.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <exception>
#include <thread>
#include <unordered_map>

#include "devbase/net_device.h"
#include "platform/log.h"

namespace netdev {

// How long Disconnect waits for a Connect it cut on another thread. A cut Connect fails within
// moments (its exchanges fail at once); the limit only keeps Disconnect bounded when a step does
// not see the cut.
constexpr auto kCutConnectWait = std::chrono::seconds(3);
// How often that wait stops the object's stream clients again (WaitForCutConnects).
constexpr auto kStopAgainEvery = std::chrono::milliseconds(50);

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

// The deadline of an outermost Connect: a thread that waits for it or for the Connect's end,
// whichever comes first, and at the deadline shuts the object's Connect exchanges down.
struct ConnectInFlight::Timer {
  using Clock = std::chrono::steady_clock;

  Timer(CNetDevice& device, uint32_t ms) : device(device), ms(ms), when(Clock::now() + std::chrono::milliseconds(ms)) {
    thread = std::thread([this] { Run(); });
  }
  ~Timer() { Stop(); }
  // Ends the timer's thread; whether it fired is final once this has returned.
  void Stop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> g(lock);
      ended = true;
    }
    changed.notify_all();
    thread.join();
  }

  void Run() {
    std::unique_lock<std::mutex> g(lock);
    while (!ended) {
      if (fired) {
        changed.wait(g);
        continue;
      }
      changed.wait_until(g, when);
      if (ended || fired || Clock::now() < when) continue;
      fired = true;
      NETDEV_LOGW("%s: Connect still waiting on the camera after its %u ms; its exchanges are cut",
                  device.m_szDeviceName, ms);
      // Under the lock, so that the Connect's end and a restart wait until every socket is shut.
      device.ShutConnectExchanges();
    }
  }

  CNetDevice& device;
  const uint32_t ms;
  std::mutex lock;
  std::condition_variable changed;
  Clock::time_point when;
  bool ended = false;
  std::atomic<bool> fired{false};
  std::thread thread;
};

ConnectInFlight::ConnectInFlight(CNetDevice& device)
    : m_state(StateOf(&device)), m_device(&device), m_outer(t_connect), m_nested(t_connectDevice == &device),
      m_stops(m_nested ? t_connect->m_stops : m_state->stops.load()), m_root(m_nested ? t_connect : this) {
  if (m_nested) return;
  // The host asks for the camera now: a loop waiting for its turn to ask again goes at once (a
  // stream client's Open in this Connect waits for its thread), and the object's loops take their
  // turns again after a Disconnect stopped them.
  if (!device.OnObjectThread()) {
    device.RetryPace().Restart();
    device.RetryPace().Cut();
  }
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    ++m_state->connects[m_stops];
    t_connect = this;
    t_connectDevice = &device;
  }
  const ConnectDeadline limit = device.ConnectLimit();
  if (limit.requestMs == 0 || limit.requests == 0) return;
  try {
    m_timer = std::make_unique<Timer>(device, limit.Ms());
  } catch (const std::exception&) {
    NETDEV_LOGW("%s: no thread for the Connect's deadline; it runs without one", device.m_szDeviceName);
  }
}

ConnectInFlight::~ConnectInFlight() {
  if (m_nested) return;
  if (m_timer) {
    m_timer->Stop();
    const bool fired = m_timer->fired;
    m_timer.reset();
    if (fired) OpenExchangesAgain();
  }
  t_connect = m_outer;
  t_connectDevice = m_outer ? m_outer->m_device : nullptr;
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    auto it = m_state->connects.find(m_stops);
    if (--it->second == 0) m_state->connects.erase(it);
  }
  m_state->ended.notify_all();
}

bool ConnectInFlight::Disconnected() const { return m_state->stops.load() != m_stops; }

bool ConnectInFlight::Cut() const { return Disconnected() || (m_root->m_timer && m_root->m_timer->fired); }

void ConnectInFlight::RestartDeadline() const {
  Timer* timer = m_root->m_timer.get();
  if (!timer) return;
  bool fired;
  {
    std::lock_guard<std::mutex> g(timer->lock);
    fired = timer->fired.exchange(false);
    timer->when = Timer::Clock::now() + std::chrono::milliseconds(timer->ms);
    // Opened again before the timer may fire anew (it waits for this lock).
    if (fired) m_root->OpenExchangesAgain();
  }
  timer->changed.notify_all();
}

void ConnectInFlight::OpenExchangesAgain() const {
  // Against CutConnects: a Disconnect that has cut the Connect keeps the exchanges shut until it
  // opens them itself; one that comes after this shuts them again.
  std::lock_guard<std::mutex> g(m_state->lock);
  if (!Disconnected()) m_device->OpenConnectExchanges();
}

bool InConnect(const CNetDevice& device) { return t_connectDevice == &device; }

void CutConnects(CNetDevice& device) {
  const std::shared_ptr<ConnectCutState> state = StateOf(&device);
  {
    std::lock_guard<std::mutex> g(state->lock);
    ++state->stops;
  }
  // A loop waiting for its turn to ask the camera again (an RTSP client's thread among them, which
  // the stream clients' Stop waits for) ends its wait, and so does one that begins its wait after
  // this (a status the client reports while the object disconnects).
  device.RetryPace().Stop();
}

void WaitForCutConnects(CNetDevice& device) {
  if (t_connectDevice == &device || device.OnObjectThread()) return;
  const std::shared_ptr<ConnectCutState> state = StateOf(&device);
  const unsigned stops = state->stops.load();
  const auto end = std::chrono::steady_clock::now() + kCutConnectWait;
  std::unique_lock<std::mutex> g(state->lock);
  // A Connect begun at an earlier stop count than now was cut; one begun since was not.
  auto cutLeft = [&] { return !state->connects.empty() && state->connects.begin()->first != stops; };
  auto uncutRunning = [&] { return state->connects.count(stops) != 0; };
  while (cutLeft()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) {
      NETDEV_LOGW("%s: a Connect cut by Disconnect is still running; its exchanges open again", device.m_szDeviceName);
      return;
    }
    if (state->ended.wait_for(g, std::min<std::chrono::steady_clock::duration>(kStopAgainEvery, end - now),
                              [&] { return !cutLeft(); }))
      return;
    // The cut Connect may have begun a stream client's Open after the Disconnect stopped the
    // clients (it was still identifying then): stopped again, that Open ends too. Not while a
    // Connect begun after the stop runs: its Open is not this Disconnect's to end.
    if (uncutRunning()) continue;
    g.unlock();
    device.StopStreamClients();
    g.lock();
  }
}

void ForgetConnects(const CNetDevice* device) {
  std::lock_guard<std::mutex> g(g_statesLock);
  States().erase(device);
}

}  // namespace netdev
