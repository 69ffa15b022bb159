/*
 * Keeps the warnings currently shown, in the order they came, and guards them with one mutex. Show
 * logs and appends an entry, and the id it returns is what Close and IsShown look up.
 */
#include "platform/warning_sink.h"

#include <algorithm>

#include "platform/log.h"

namespace platform {

WarningSink& WarningSink::Instance() {
  static WarningSink sink;
  return sink;
}

uint32_t WarningSink::Show(std::string_view source, std::string_view text) {
  std::lock_guard<std::mutex> g(m_mutex);
  // When the counter wraps to 0 it is stepped once more, so 0 is not handed out as an id.
  if (++m_lastId == 0) ++m_lastId;
  m_shown.push_back({m_lastId, std::string(source), std::string(text)});
  NETDEV_LOGW("%s: %s", m_shown.back().source.c_str(), m_shown.back().text.c_str());
  return m_lastId;
}

bool WarningSink::Close(uint32_t id) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = std::find_if(m_shown.begin(), m_shown.end(), [id](const Shown& s) { return s.id == id; });
  if (it == m_shown.end()) return false;
  m_shown.erase(it);
  return true;
}

bool WarningSink::IsShown(uint32_t id) const {
  std::lock_guard<std::mutex> g(m_mutex);
  return std::any_of(m_shown.begin(), m_shown.end(), [id](const Shown& s) { return s.id == id; });
}

std::vector<WarningSink::Shown> WarningSink::Current() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_shown;
}

}  // namespace platform
