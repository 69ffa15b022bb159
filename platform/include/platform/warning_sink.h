// Where warnings meant for the user go in place of a dialog: each shown text is logged and stays
// listed until it is closed, so tests (and a future front end) can see what is on screen.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class WarningSink {
 public:
  struct Shown {
    uint32_t id;
    std::string source;  // who showed it, e.g. the library's window class name
    std::string text;
  };

  // The sink of this library (each driver library holds its own, like its own windows).
  static WarningSink& Instance();

  // Shows text: logs it as a warning and lists it; never waits for anyone. The result is the
  // warning's nonzero id.
  uint32_t Show(std::string_view source, std::string_view text);
  // Closes a shown warning, as the user pressing OK or its owner destroying it does. False when
  // it is not shown (never was, or closed already).
  bool Close(uint32_t id);
  bool IsShown(uint32_t id) const;
  // The warnings on screen now, oldest first.
  std::vector<Shown> Current() const;

 private:
  mutable std::mutex m_mutex;
  uint32_t m_lastId = 0;
  std::vector<Shown> m_shown;
};

}  // namespace platform
