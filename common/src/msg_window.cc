/*
 * Shows warning texts through the platform's warning sink and keeps a list of the objects behind
 * them. The constructor shows the warning and adds the object; the destructor closes it. The first
 * live object fixes the window class name, which is cleared with the last one. The instance count,
 * names and list sit in one shared record, and its lock is held for each access.
 */
#include "common/msg_window.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/module.h"
#include "platform/warning_sink.h"

namespace netdev {
namespace {

// What the library keeps about its warnings: the window lock, the registration made by the first
// live object and undone by the last, and g_MsgWindowList itself.
struct MsgWindowModule {
  std::mutex lock;
  int instances = 0;
  std::string windowClass;  // registered class; empty while no object exists
  std::string chosenClass;  // from UseNames; empty for the library's vendor word
  std::string listName = "CMsgWindowList";
  std::vector<CMsgWindow*> g_MsgWindowList;
};

MsgWindowModule& Module() {
  // A local static is built on first use, so an object created during another file's static
  // initialisation finds it ready.
  static MsgWindowModule module;
  return module;
}

std::string VendorClassName() {
  std::string word = platform::ModulePathOf(reinterpret_cast<const void*>(&VendorClassName));
  word.erase(0, word.find_last_of('/') + 1);
  word.erase(std::min(word.find_first_of("_."), word.size()));
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word + "MSGWINDOWS";
}

}  // namespace

CMsgWindow::CMsgWindow(const char* text) {
  if (!text) text = "";
  // Longer text is cut to leave room for the terminator; a null text is shown as an empty one.
  const size_t n = strnlen(text, kTextCapacity - 1);
  std::memcpy(m_text, text, n);
  m_text[n] = '\0';

  MsgWindowModule& module = Module();
  std::lock_guard<std::mutex> g(module.lock);
  // Only the step from 0 to 1 chooses the class, so objects alive together share one name.
  if (++module.instances == 1)
    module.windowClass = module.chosenClass.empty() ? VendorClassName() : module.chosenClass;
  m_window = platform::WarningSink::Instance().Show(module.windowClass, m_text);
  module.g_MsgWindowList.push_back(this);
}

CMsgWindow::~CMsgWindow() {
  MsgWindowModule& module = Module();
  std::lock_guard<std::mutex> g(module.lock);
  if (m_window) {
    platform::WarningSink::Instance().Close(m_window);  // nothing when the user closed it already
    std::erase(module.g_MsgWindowList, this);
  }
  if (--module.instances == 0) module.windowClass.clear();
}

bool CMsgWindow::IsShown() const { return m_window && platform::WarningSink::Instance().IsShown(m_window); }

// A null handle matches nothing. The lock is released on return, so the pointer is good only while
// its object lives.
CMsgWindow* CMsgWindow::FindByWindow(Handle window) {
  MsgWindowModule& module = Module();
  std::lock_guard<std::mutex> g(module.lock);
  for (CMsgWindow* w : module.g_MsgWindowList)
    if (window && w->m_window == window) return w;
  return nullptr;
}

bool CMsgWindow::UseNames(const MsgWindowNames& names) {
  MsgWindowModule& module = Module();
  std::lock_guard<std::mutex> g(module.lock);
  // Refused while an object exists, since its window already carries the current class. A null
  // name restores the default.
  if (module.instances > 0) return false;
  module.chosenClass = names.windowClass ? names.windowClass : "";
  module.listName = names.listName ? names.listName : "CMsgWindowList";
  return true;
}

// Empty while no object is alive.
std::string CMsgWindow::RegisteredClass() {
  MsgWindowModule& module = Module();
  std::lock_guard<std::mutex> g(module.lock);
  return module.windowClass;
}

std::string CMsgWindow::ListName() {
  MsgWindowModule& module = Module();
  std::lock_guard<std::mutex> g(module.lock);
  return module.listName;
}

size_t CMsgWindow::ListCount() {
  MsgWindowModule& module = Module();
  std::lock_guard<std::mutex> g(module.lock);
  return module.g_MsgWindowList.size();
}

}  // namespace netdev
