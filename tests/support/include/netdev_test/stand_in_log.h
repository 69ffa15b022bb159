// The two files a maker's SDK stand-in is driven by in a test: its script and the log of every
// call it appends, both in the test's folder and named to the stand-in by environment variables
// for the test's lifetime.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace netdev_test {

class StandInFiles {
 public:
  // folder ends with '/'; name prefixes the two files.
  StandInFiles(const std::string& folder, const std::string& name, const char* scriptEnv, const char* logEnv)
      : m_script(folder + name + "_script.txt"), m_log(folder + name + "_log.txt"), m_scriptEnv(scriptEnv),
        m_logEnv(logEnv) {
    Script("");
    setenv(m_scriptEnv, m_script.c_str(), 1);
    setenv(m_logEnv, m_log.c_str(), 1);
  }
  ~StandInFiles() {
    unsetenv(m_scriptEnv);
    unsetenv(m_logEnv);
  }
  StandInFiles(const StandInFiles&) = delete;
  StandInFiles& operator=(const StandInFiles&) = delete;

  // Replaces the script (the stand-ins read it at each call).
  void Script(const std::string& text) const { std::ofstream(m_script, std::ios::trunc) << text; }
  // Forgets the calls logged so far.
  void ClearLog() const { std::ofstream(m_log, std::ios::trunc).flush(); }
  // The logged calls that start with prefix, in order.
  std::vector<std::string> Calls(const std::string& prefix = "") const {
    std::ifstream in(m_log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

 private:
  std::string m_script, m_log;
  const char* m_scriptEnv;
  const char* m_logEnv;
};

}  // namespace netdev_test
