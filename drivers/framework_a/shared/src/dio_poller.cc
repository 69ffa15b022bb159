/*
 * Polls a device's digital inputs and outputs on one background thread and hands each state it
 * could read to a write callback. Start claims the running flag, so a second Start returns false
 * until Stop, or a failed port count in Run, clears it. Stop signals the thread and shuts the
 * sockets down before it joins.
 */
#include "framework_a2/dio_poller.h"

namespace fwa2 {

bool CDioPoller::Start(IQVNetDevDioCtrl* dio, WriteFn write) {
  if (m_running.exchange(1)) return false;
  m_thread.JoinForever();  // a thread that ended by itself is joined before a new one starts
  m_sockets.Reset();
  if (!m_thread.Start([this, dio, w = std::move(write)] { Run(dio, w); })) {
    m_running = 0;
    return false;
  }
  return true;
}

void CDioPoller::Stop() {
  m_running = 0;
  m_thread.RequestStop();
  m_sockets.ShutdownAll();
  m_thread.JoinForever();
  m_sockets.Reset();
}

// A port that fails to read is skipped for that round. The flag is tested before each port, so a
// stop does not wait for the rest of the round.
void CDioPoller::Run(IQVNetDevDioCtrl* dio, const WriteFn& write) {
  int inputs = 0, outputs = 0;
  if (!dio || FAILED(dio->GetCountsOfDioPorts(&inputs, &outputs))) {
    m_running = 0;
    return;
  }
  while (m_running) {
    for (int i = 0; i < inputs && m_running; ++i) {
      int state = 0;
      if (SUCCEEDED(dio->GetDiStatus(i, &state))) write("DigitalInput", i, state);
    }
    for (int i = 0; i < outputs && m_running; ++i) {
      int state = 0;
      if (SUCCEEDED(dio->GetDoStatus(i, &state))) write("DigitalOutput", i, state);
    }
    if (m_thread.SleepOrStop(m_intervalMs)) break;
  }
}

}  // namespace fwa2
