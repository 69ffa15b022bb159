// Warnings shown to the user without blocking the host: one CMsgWindow per warning, all of a
// library's listed in its g_MsgWindowList. On this platform a warning is "shown" by handing it to
// the library's platform::WarningSink, which logs it and lists it until it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netdev {

struct MsgWindowNames {
  const char* windowClass;  // the hidden windows' class, e.g. "MESSOAMSGWINDOWS"
  const char* listName;     // the name of g_MsgWindowList
};

// The names the generic camera framework gives its warnings.
inline constexpr MsgWindowNames kFrameworkMsgWindowNames{"PSCMSGWINDOWS", "PSCBMsgWndList"};

// One warning. The driver creates it with new, keeps the pointer and deletes it when it no longer
// needs it (any thread). The constructor returns once the text is shown; the warning stays shown
// until the user closes it (WarningSink::Close with Window()) or the object is deleted, and the
// object stays listed until it is deleted.
class CMsgWindow {
 public:
  using Handle = uint32_t;  // the warning's id at the sink; 0 means no window
  static constexpr size_t kTextCapacity = 256;

  // Shows at most kTextCapacity - 1 characters of text (NULL shows an empty text).
  explicit CMsgWindow(const char* text);
  ~CMsgWindow();
  CMsgWindow(const CMsgWindow&) = delete;
  CMsgWindow& operator=(const CMsgWindow&) = delete;

  Handle Window() const { return m_window; }
  const char* Text() const { return m_text; }
  // True while the warning is on screen, false once the user has closed it.
  bool IsShown() const;

  // Under the window lock: the listed object whose window is `window`, or nullptr.
  static CMsgWindow* FindByWindow(Handle window);

  // Names this library's warnings use from the next registration on. The default class name is
  // the library's vendor word (its file name up to the first '_' or '.', upper-cased) followed by
  // "MSGWINDOWS", the default list name "CMsgWindowList". False, and nothing changes, while any
  // CMsgWindow of the library exists.
  static bool UseNames(const MsgWindowNames& names);
  // The window class registered by the library's first live object; empty while there is none.
  static std::string RegisteredClass();
  static std::string ListName();
  static size_t ListCount();

 private:
  Handle m_window = 0;
  char m_text[kTextCapacity];
};

}  // namespace netdev
