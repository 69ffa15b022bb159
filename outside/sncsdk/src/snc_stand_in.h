// What the four stand-in libraries share: the script and the call log the tests give them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sncsdk/sncsdk.h"

namespace snc_stand_in {

// The words of the script file, in order (none without a script).
inline std::vector<std::string> ScriptWords() {
  std::vector<std::string> words;
  const char* path = std::getenv(kSncSdkScriptEnv);
  if (!path || !*path) return words;
  std::ifstream in(path);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

inline bool Scripted(const char* word) {
  for (const std::string& w : ScriptWords())
    if (w == word) return true;
  return false;
}

// One line per call, appended with one write so the libraries' lines never interleave.
inline void Log(const std::string& line) {
  const char* path = std::getenv(kSncSdkLogEnv);
  if (!path || !*path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace snc_stand_in

// The exports of a list that the driver binds but never calls.
#define SNC_UNUSED_EXPORT(name) \
  extern "C" SNCSDK_EXPORT int32_t name() { return 0; }
