#include "crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace devhost {

namespace {

char g_reportPath[4096];
char g_appName[64];
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char g_altStack[64 * 1024];

void WriteText(int fd, const char* text) {
  size_t n = std::strlen(text);
  while (n) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Runs on the faulting thread; only async-signal-safe calls (backtrace was primed at install).
void OnFatalSignal(int sig) {
  int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    char line[128];
    // snprintf is not on the async-signal-safe list; the digits are written by hand.
    char digits[12];
    int n = 0, v = sig;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 11);
    size_t pos = 0;
    for (const char* s : {static_cast<const char*>(g_appName), ": fatal signal "}) {
      size_t len = std::strlen(s);
      std::memcpy(line + pos, s, len);
      pos += len;
    }
    while (n) line[pos++] = digits[--n];
    line[pos++] = '\n';
    line[pos] = '\0';
    WriteText(fd, line);
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  // The handler was reset to the default on entry: the signal now ends the process.
  ::raise(sig);
}

}  // namespace

void InstallCrashReport(const char* appName) {
  std::snprintf(g_appName, sizeof g_appName, "%s", appName && *appName ? appName : "Application");
  char cwd[sizeof g_reportPath - 80];
  if (!::getcwd(cwd, sizeof cwd)) std::snprintf(cwd, sizeof cwd, ".");
  std::snprintf(g_reportPath, sizeof g_reportPath, "%s/%s.crash", cwd, g_appName);
  void* prime[1];
  ::backtrace(prime, 1);  // loads the unwinder now, not inside the handler
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = &OnFatalSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace devhost
