/*
 * Polls a device's digital inputs and outputs on a thread of its own and hands each state it could
 * read to a callback. Start launches Run, which repeats a round over the ports until it is
 * stopped; after a round with failures a CRetryPace may lengthen the pause. Request performs a
 * single HTTP exchange, with its socket registered in m_sockets so that Stop can cut it short.
 */
#include "common/dio_poller.h"

#include <vector>

#include "common/sock_helper.h"
#include "platform/socket_io.h"

namespace netdev {

bool CDioPoller::Start(IQVNetDevDioCtrl* dio, WriteFn write, CRetryPace* pace) {
  // The exchange lets one caller through at a time. Run clears the flag when it cannot get the
  // port counts, so Start can be called again after that. dio and pace are kept as plain pointers
  // and must outlive the thread.
  if (m_running.exchange(1)) return false;
  m_thread.JoinForever();  // a thread that ended by itself is joined before a new one starts
  m_sockets.Reset();
  if (!m_thread.Start([this, dio, pace, w = std::move(write)] { Run(dio, w, pace); })) {
    m_running = 0;
    return false;
  }
  return true;
}

void CDioPoller::Stop() {
  // The order matters: the flag and the stop request keep the loop from going on, the shutdown
  // releases a request blocked on its socket, and only then can the join finish. The set is reset
  // once the thread is gone.
  m_running = 0;
  m_thread.RequestStop();
  m_sockets.ShutdownAll();
  m_thread.JoinForever();
  m_sockets.Reset();
}

HRESULT CDioPoller::Request(const char* requestLine, std::string* reply) {
  static constexpr int kReplySize = 4096;
  const Settings s = GetSettings();
  // In the set from before its connect (which may wait 7 s for an unreachable camera) until it is
  // closed, so Disconnect and release cut the request short at any step.
  CSockHelper sock(&m_sockets);
  std::string host = s.address.substr(0, 255);
  // Pads with NULs to 256 bytes, so the host passed to Connect is terminated.
  host.resize(256);
  if (!sock.Connect(host.data(), s.port, s.user.c_str(), s.password.c_str())) return E_FAIL;
  std::vector<char> buffer(kReplySize, '\0');
  unsigned received = 0;
  int status = 0;
  const int sent = sock.SendHttpRequest(requestLine, 1);
  if (sent) sock.GetHttpResponse(&received, &status, buffer.data(), kReplySize, static_cast<int>(m_replyWaitMs.load()));
  sock.CloseSocket();
  if (!sent || received == 0) return E_FAIL;
  *reply = buffer.data();
  // The text is stored before it is judged, so a caller gets the reply along with E_FAIL too. The
  // earlier failures leave reply untouched.
  return reply->find(" 200 ") != std::string::npos ? S_OK : E_FAIL;
}

void CDioPoller::Run(IQVNetDevDioCtrl* dio, const WriteFn& write, CRetryPace* pace) {
  int inputs = 0, outputs = 0;
  // The counts are read once per start; a later change in the number of ports is not seen until
  // the next one.
  if (!dio || FAILED(dio->GetCountsOfDioPorts(&inputs, &outputs))) {
    m_running = 0;
    return;
  }
  while (m_running) {
    const unsigned begun = platform::ConnectsBegun();
    bool failed = false;
    // A port that fails is not written this round, and the others are still tried.
    for (int i = 0; i < inputs && m_running; ++i) {
      int state = 0;
      if (SUCCEEDED(dio->GetDiStatus(i, &state)))
        write("DigitalInput", i, state);
      else
        failed = true;
    }
    for (int i = 0; i < outputs && m_running; ++i) {
      int state = 0;
      if (SUCCEEDED(dio->GetDoStatus(i, &state)))
        write("DigitalOutput", i, state);
      else
        failed = true;
    }
    // Taken before the sleep, so Wait gets the count from before it and can compare.
    const unsigned cuts = pace ? pace->Cuts() : 0;
    // The difference is the number of connects begun since the round started; unsigned subtraction
    // keeps it right if the counter wraps.
    if (failed && pace) pace->Failed(platform::ConnectsBegun() - begun);
    if (m_thread.SleepOrStop(m_intervalMs)) break;
    if (failed && pace && !pace->Wait(cuts, [this] { return !m_running; })) continue;
  }
}

}  // namespace netdev
