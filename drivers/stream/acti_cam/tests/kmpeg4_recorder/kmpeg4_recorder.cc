/*
 * Turns each connection into one recorded call: Serve reads a line, splits it at whitespace into a
 * name and arguments, picks the result and delay, stores the call and sends the result back as a
 * line. Tests set results and read calls from other threads, so the maps and the list are touched
 * only under m_mutex. Briefs and WaitForCalls work on the copy Calls returns and hold no lock
 * while they look through it.
 */
#include "kmpeg4_recorder.h"

#include <stdlib.h>

#include <sstream>
#include <thread>

#include "kmpeg4/kmpeg4.h"

namespace netdev_test {

std::string KMpeg4Call::Brief() const {
  std::string out = name + "(";
  // Starts at 1 to leave out the first argument: F with 7, 1 and 2 gives "F(1,2)".
  for (size_t i = 1; i < args.size(); ++i) out += (i > 1 ? "," : "") + args[i];
  return out + ")";
}

std::string KMpeg4Call::Block(size_t index) const {
  std::string out;
  if (index >= args.size()) return out;
  const std::string& hex = args[index];
  // Two digits make one byte, so "0aff" gives 0A FF. An odd last digit is ignored, and a pair such
  // as "zz" makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

KMpeg4Recorder::KMpeg4Recorder() : m_server([this](TcpConnection& c) { Serve(c); }) {
  // The variable belongs to the whole process and is overwritten here, so only one recorder should
  // live at a time.
  setenv(kKMpeg4RecorderEnv, std::to_string(m_server.Port()).c_str(), 1);
}

KMpeg4Recorder::~KMpeg4Recorder() { unsetenv(kKMpeg4RecorderEnv); }

void KMpeg4Recorder::SetResult(const std::string& name, long long result) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_results[name] = result;
}

void KMpeg4Recorder::SetResultOnce(const std::string& name, long long result) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_once[name].push_back(result);
}

void KMpeg4Recorder::SetDelay(const std::string& name, int ms) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_delays[name] = ms;
}

std::vector<KMpeg4Call> KMpeg4Recorder::Calls() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_calls;
}

std::vector<std::string> KMpeg4Recorder::Briefs(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const KMpeg4Call& c : Calls()) {
    bool take = names.empty();
    for (const std::string& n : names) take = take || n == c.name;
    if (take) out.push_back(c.Brief());
  }
  return out;
}

bool KMpeg4Recorder::WaitForCalls(const std::string& name, size_t count, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t n = 0;
    for (const KMpeg4Call& c : Calls()) n += name.empty() || c.name == name;
    if (n >= count) return true;
    // Tested after counting, so the calls are counted at least once even with a timeout of 0.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void KMpeg4Recorder::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  // Results, queued results and delays stay in force.
  m_calls.clear();
}

void KMpeg4Recorder::Serve(TcpConnection& c) {
  std::string line;
  if (!c.ReceiveUntil("\n", &line)) return;
  line.pop_back();
  KMpeg4Call call;
  call.at = std::chrono::steady_clock::now();
  std::istringstream words(line);
  words >> call.name;
  for (std::string w; words >> w;) call.args.push_back(w);
  long long result;
  int delay = 0;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    auto once = m_once.find(call.name);
    // A used-up queue stays in the map empty, hence the second test. With 1 set as lasting and 0
    // queued, the next call gets 0 and the one after it 1.
    if (once != m_once.end() && !once->second.empty()) {
      result = once->second.front();
      once->second.erase(once->second.begin());
    } else if (auto r = m_results.find(call.name); r != m_results.end()) {
      result = r->second;
    } else {
      result = call.name == "KOpenInterface" ? 7 : 1;
    }
    if (auto d = m_delays.find(call.name); d != m_delays.end()) delay = d->second;
    // Stored before the delay and the reply, so a test can see a call that is still waiting for
    // its answer. The move comes last because the lookups above need the name.
    m_calls.push_back(std::move(call));
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  c.Send(std::to_string(result) + "\n");
}

}  // namespace netdev_test
