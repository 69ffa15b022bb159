/*
 * Reads figures about this process and others from Linux's /proc, runs child programs and parses
 * the text files they write. A child's pid is the state its methods share: Start sets it, and Wait
 * or Stop reaps the process, books its CPU time and clears it. A child's output goes to files, so
 * the polling and progress readers reopen a path on each call and keep no position between calls.
 * The two argument parsers at the end exit the program on bad input instead of returning an error.
 */
#include "bench_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace bench {

namespace {
// The sum over the threads of pid of one figure of their schedstat: 0 run time, 1 run-queue wait.
uint64_t SchedStatSum(pid_t pid, int figure) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  uint64_t total = 0;
  while (dirent* e = ::readdir(dir)) {
    // Thread directories have numeric names; this passes over "." and "..".
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
    uint64_t figures[2] = {0, 0};
    // A thread that ends after readdir named it fails to read and adds nothing. The sum covers
    // only threads listed now, so it can fall between two calls when a thread ends.
    if (in >> figures[0] >> figures[1]) total += figures[figure];
  }
  ::closedir(dir);
  return total;
}
}  // namespace

uint64_t ProcessCpuNs(pid_t pid) { return SchedStatSum(pid, 0); }
uint64_t ProcessRunQueueWaitNs(pid_t pid) { return SchedStatSum(pid, 1); }

std::vector<pid_t> ChildrenNamed(const std::string& comm) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // A process may end between the listing and this read, so a missing line skips it.
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, so it is cut at the last ')'.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // For "12 (a b) S 7 ..." the name compared is "a b" and ppid is 7. The kernel cuts this name
    // to 15 characters, so a longer comm matches nothing.
    if (ppid == self && line.substr(open + 1, close - open - 1) == comm) out.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  return out;
}

bool Child::Start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncation happens before the program runs, so a reader polling a reused path does not take an
  // earlier run's output for this one's.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn call. args must hold at least the
  // program name, which is searched for in PATH when it has no slash.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid = -1;
  return rc == 0;
}

int Child::Wait() {
  if (pid < 0) return -1;
  int status = 0;
  rusage u{};
  if (::wait4(pid, &status, 0, &u) == pid) cpuNs = CpuNsOf(u);
  // A reaped pid may be given to another process; clearing it keeps a later Stop, including the
  // destructor's, from signalling that one.
  pid = -1;
  return status;
}

int Child::Stop(int sig) {
  // This guard matters: kill with pid -1 would signal every process the user may signal.
  if (pid < 0) return -1;
  ::kill(pid, sig);
  return Wait();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// With "frame=5", "progress=continue", "frame=9" as lines, the scan passes over 9, since no
// progress line closes it yet, and returns 5.
Progress LastProgress(const std::string& path) {
  const std::string text = ReadText(path);
  Progress p;
  // Whole lines only, read from the last one back: the report ends at a "progress=" line and
  // begins after the one before it (or at the file's start).
  size_t end = text.rfind('\n');
  bool inReport = false;
  while (end != std::string::npos) {
    // At end 0 the subtraction would wrap round and rfind would search the whole text again.
    const size_t before = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const size_t begin = before == std::string::npos ? 0 : before + 1;
    const std::string_view line(text.data() + begin, end - begin);
    if (line.rfind("progress=", 0) == 0) {
      if (inReport) break;
      inReport = true;
    } else if (inReport) {
      // The view has no terminator of its own; atol stops at the newline that ends the line. The
      // test for a negative value keeps the entry nearest the report's end.
      if (line.rfind("frame=", 0) == 0 && p.frame < 0) p.frame = std::atol(line.data() + 6);
      if (line.rfind("out_time_us=", 0) == 0 && p.outTimeUs < 0) p.outTimeUs = std::atoll(line.data() + 12);
    }
    if (begin == 0) break;
    end = begin - 1;
  }
  return p;
}

long LastProgressFrame(const std::string& path) { return LastProgress(path).frame; }

namespace {
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return 0;
}
}  // namespace

long RssKb() { return StatusKb("VmRSS"); }
long PeakRssKb() { return StatusKb("VmHWM"); }

bool ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // The stream buffers the write, so only after the flush does its state show whether the kernel
  // took it.
  out.flush();
  return static_cast<bool>(out);
}

int WaitReadyPort(const std::string& path, int timeoutMs) {
  // Counts sleeps, not clock time: 5000 ms means at most 250 reads, and a timeout of 0 returns
  // without reading.
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    const std::string text = ReadText(path);
    if (text.rfind("ready ", 0) == 0) return std::atoi(text.c_str() + 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Section headers are ignored and the key must start the line with "=" right after it, so "User =
// x" does not match "User".
std::string IniValue(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line, prefix = std::string(key) + "=";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) {
      std::string v = line.substr(prefix.size());
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
      return v;
    }
  return "";
}



WorkFolder::WorkFolder(const std::string& name) {
  std::string pattern = "/tmp/" + name + ".XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name; on failure path_ stays
  // empty and the destructor removes nothing.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

int CountArg(const char* option, const char* text, int min) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // strtol alone would accept " 5" and "+5", which the digit test refuses; "5s" fails because end
  // stops at the "s". The INT_MAX bound keeps the cast below exact.
  if (!*text || *end || errno || !std::isdigit(static_cast<unsigned char>(*text)) || v < min || v > INT_MAX) {
    std::fprintf(stderr, "%s \"%s\": not a whole number from %d\n", option, text, min);
    std::exit(2);
  }
  return static_cast<int>(v);
}

double SecondsArg(const char* option, const char* text, double min) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // The first character must be a digit, which refuses "inf", "nan" and also ".5", while "0.5"
  // passes if min allows it.
  if (!*text || *end || errno || !std::isdigit(static_cast<unsigned char>(*text)) || !(v >= min) || v > 1e6) {
    std::fprintf(stderr, "%s \"%s\": not a number of seconds from %g\n", option, text, min);
    std::exit(2);
  }
  return v;
}

}  // namespace bench
