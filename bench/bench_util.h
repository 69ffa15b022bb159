// Small pieces the whole-program benchmarks share: their usage, CPU time of this process and of a child, its
// resident memory, order statistics over repeated runs, a table row printer, child programs, their
// ready line, FFmpeg's progress file and the drivers' INI values.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// User and system CPU time of a resource usage record, in nanoseconds.
inline uint64_t CpuNsOf(const rusage& u) {
  auto ns = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_usec) * 1000ull; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

// CPU time (user and system, all threads, live and ended) of this process, in nanoseconds.
inline uint64_t SelfCpuNs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return CpuNsOf(u);
}

// Whether any argument asks for the usage (--help or -h): a run then does none of its work.
inline bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}
// Prints the usage text and gives main's status: on standard output and 0 when it was asked for,
// on standard error and 2 after an argument the program does not take.
inline int Usage(const char* text, bool asked) {
  std::fputs(text, asked ? stdout : stderr);
  return asked ? 0 : 2;
}

// The value of a numeric option: a whole number (CountArg) or a number of seconds (SecondsArg) of
// at least min. Anything else (letters, a sign, a trailing unit, less than min) ends the program
// with status 2, naming the option and the value, where atoi would have run with 0 or 1.
int CountArg(const char* option, const char* text, int min);
double SecondsArg(const char* option, const char* text, double min);

// CPU time of another process in nanoseconds: the sum of its threads' run time from
// /proc/<pid>/task/*/schedstat (nanosecond resolution); 0 when it cannot be read.
uint64_t ProcessCpuNs(pid_t pid);
// Time the threads of a process have spent ready to run but waiting for a CPU, in nanoseconds (the
// second figure of the same files); 0 when it cannot be read.
uint64_t ProcessRunQueueWaitNs(pid_t pid);

// Resident memory of this process in KiB (VmRSS) and its peak (VmHWM); 0 when unreadable.
long RssKb();
long PeakRssKb();
// Starts the peak over from the present resident size (Linux clear_refs 5); false when refused.
bool ResetPeakRss();

// Processes whose parent is this one and whose command name is comm.
std::vector<pid_t> ChildrenNamed(const std::string& comm);

// The value at fraction q (0..1) of sorted values, nearest rank; 0 for none.
template <typename T>
T Quantile(const std::vector<T>& sorted, double q) {
  if (sorted.empty()) return T{};
  size_t rank = static_cast<size_t>(q * static_cast<double>(sorted.size()));
  return sorted[std::min(rank, sorted.size() - 1)];
}

// Median, minimum and maximum of the runs of one figure.
struct Spread {
  double median = 0, min = 0, max = 0;
};
inline Spread SpreadOf(std::vector<double> runs) {
  Spread s;
  if (runs.empty()) return s;
  std::sort(runs.begin(), runs.end());
  s.median = runs[runs.size() / 2];
  s.min = runs.front();
  s.max = runs.back();
  return s;
}
// "median [min..max]" with the given precision.
inline std::string Format(const Spread& s, int precision) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f [%.*f..%.*f]", precision, s.median, precision, s.min, precision, s.max);
  return text;
}

// A child program started without a shell (stdin /dev/null, stdout and stderr to files) and ended
// by its own pid only; the destructor ends it with the signal given.
class Child {
 public:
  explicit Child(int endSignal = SIGTERM) : endSignal_(endSignal) {}
  ~Child() { Stop(endSignal_); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Start(const std::vector<std::string>& args, const std::string& out, const std::string& err);
  // Waits for the child to end; its wait status, or -1 when none runs.
  int Wait();
  // Sends sig, then waits; the wait status, or -1 when none runs.
  int Stop(int sig);

  pid_t pid = -1;
  // CPU time (user and system, all its threads) of the child that Wait saw end, in nanoseconds.
  uint64_t cpuNs = 0;

 private:
  int endSignal_;
};

// A folder of the run's own in /tmp ("/tmp/<name>.XXXXXX"), removed with all it holds when the
// run ends, however main returns. Path() is empty when none could be made.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& name);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The whole file as text; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Waits until the file (a simulator's standard output) starts with "ready <port>"; the port, or 0
// after timeoutMs.
int WaitReadyPort(const std::string& path, int timeoutMs);

// The value of the first "key=value" line of an INI file; empty when there is none.
std::string IniValue(const std::string& path, const char* key);

// The last whole report of an FFmpeg progress file (the lines up to its "progress=" line): its
// frame count and output time in microseconds; -1 for each before any report. ffmpeg appends a
// report while it is read, so a report without its last line is not yet one.
struct Progress {
  long frame = -1;
  int64_t outTimeUs = -1;
};
Progress LastProgress(const std::string& path);
// LastProgress(path).frame.
long LastProgressFrame(const std::string& path);

}  // namespace bench
