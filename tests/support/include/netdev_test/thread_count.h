// Counts the threads of the test process, for tests that check that nothing is left running.
#pragma once

#include <dirent.h>

#include <thread>

namespace netdev_test {

// The threads in /proc/self/task. ThreadSanitizer starts a background thread of its own with the
// first thread the process creates; one thread is started and joined before the first count, so
// that thread is already there in a baseline taken before the test starts any.
inline int ThreadCount() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace netdev_test
