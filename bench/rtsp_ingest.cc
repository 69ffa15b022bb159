// CPU per channel of the host's RTSP client library (rtsp_clientEx2.so, RTP over TCP) beside
// `ffmpeg -rtsp_transport tcp -i URL -c copy -f null -`, both reading N sessions of one 720p25
// H.264 + AAC stream that GStreamer's RTSP server (tests/support/rtsp_server.py) sends from a file
// at its own pace. For each N: our N sessions opened in turn in this process, then N ffmpeg
// processes. Our sessions run in a process of their own, started from this program as ffmpeg is:
// both sides are counted from exec, the loading of their libraries included. Two figures per side:
// the whole processes' CPU per channel-second, from their start to the last session's end,
// start-up and teardown included; and the CPU over a window of S seconds once all its sessions
// stream. Each N is run --runs times
// (ours, then ffmpeg, in turn); the ratios ours/ffmpeg print as median [min..max]. The window is
// cross-checked: both sides must have taken the stream's 25 pictures a second in it, and ffmpeg's
// output time must have advanced as the wall clock did (a run that fails the check does not
// count). Our resident memory in the window gives the memory each session beyond the first takes.
//   rtsp_ingest [--sessions 1,8,32,64] [--seconds S] [--runs R]
// Before the table: an identity check of one session against ffmpeg's copy of the same stream
// (every picture, byte for byte).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "platform/module.h"
#include "rtsp_client/loader.h"
#include "rtsp_client/rtsp_client.h"
#include "rtsp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::LastProgressFrame;
using bench::ReadText;

constexpr const char* kUsage = "usage: rtsp_ingest [--sessions 1,8,32,64] [--seconds S] [--runs R]\n";

// The rate of the recorded stream (its file is made at this rate below).
constexpr double kStreamFps = 25;
// How far a window's picture rate (and ffmpeg's output time against the wall clock) may stray
// from the stream's before the window's figures are not taken.
constexpr double kCheckTolerance = 0.05;

// Sessions and ffmpeg runs left behind are killed outright: nothing of theirs is kept.
struct Child : bench::Child {
  Child() : bench::Child(SIGKILL) {}
};

int ThreadsOf(const std::string& statusPath) {
  std::ifstream in(statusPath);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

// One client session's view: pictures counted, and (for the identity check) the bytes of the
// pictures within the first `limit100ns` of stream time kept.
struct Session {
  static void OnExt(void* ctx, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int, int, int,
                    char* data) {
    auto* s = static_cast<Session*>(ctx);
    if (kind == FRAME_AUDIO || codec != CODEC_H264) return;
    const int64_t stamp = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    std::lock_guard<std::mutex> g(s->lock);
    if (s->first < 0) s->first = stamp;
    ++s->pictures;
    if (s->limit100ns > 0 && stamp - s->first < s->limit100ns) {
      ++s->inLimit;
      s->bytes.append(data, static_cast<size_t>(length));
    }
  }
  static void OnData(void*, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {}
  static void OnStatus(void* ctx, int code) {
    auto* s = static_cast<Session*>(ctx);
    std::lock_guard<std::mutex> g(s->lock);
    s->lastStatus = code;
  }
  long Pictures() {
    std::lock_guard<std::mutex> g(lock);
    return pictures;
  }

  std::mutex lock;
  IRTSPClientEx2* client = nullptr;
  int64_t first = -1;
  int64_t limit100ns = 0;  // 0: nothing kept (the copying is not the client's work)
  long pictures = 0, inLimit = 0;
  std::string bytes;
  int lastStatus = 0;
};

// The first three fields of /proc/loadavg: how loaded the shared machine was.
std::string LoadAverage() {
  std::string text = ReadText("/proc/loadavg");
  size_t cut = 0;
  for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) cut = text.find(' ', cut + 1);
  return text.substr(0, cut);
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Row {
  bool ok = false;
  double oursCpu = 0, ffmpegCpu = 0;  // CPU seconds per channel per stream-second, in the window
  double oursWhole = 0, ffmpegWhole = 0;  // CPU seconds per channel-second over the whole run
  double oursThreads = 0;
  int ffmpegThreads = 0;
  double oursFps = 0, ffmpegFps = 0;  // pictures per session per second in the window
  double ffmpegSpeed = 0;  // ffmpeg's output time per wall second in the window, per session
  double openMedianMs = 0, openMaxMs = 0;
  long oursRssKb = 0;  // our resident size at the end of the window

  // The window's figures agree: both sides took the stream at its own rate.
  bool Checked() const {
    auto near = [](double v, double want) { return v > want * (1 - kCheckTolerance) && v < want * (1 + kCheckTolerance); };
    return near(oursFps, kStreamFps) && near(ffmpegFps, kStreamFps) && near(ffmpegSpeed, 1.0);
  }
};

// The host's RTSP client library beside this program.
std::string ClientLibraryPath() { return platform::DirName(platform::ExecutablePath()) + "rtsp_client.so"; }

// Our N sessions in this process, a child of the benchmark started at spawnNs (the steady clock's
// count when it was spawned), which counts as the first session's birth. Prints one line for the
// parent: the window's figures, the channel-seconds up to the last Destroy and the clock's count then.
int RunSessions(int n, const std::string& url, double seconds, int64_t spawnNs) {
  rtsp_client::ClientLibrary<IRTSPClientEx2> lib;
  if (!lib.Load(ClientLibraryPath())) {
    std::fprintf(stderr, "rtsp_ingest: %s: %s\n", lib.Path().c_str(), lib.Error().c_str());
    return 1;
  }
  const int baseThreads = ThreadsOf("/proc/self/status");
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<double> opens;
  std::vector<Clock::time_point> born;
  Row row;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    auto s = std::make_unique<Session>();
    const auto t0 = Clock::now();
    born.push_back(i == 0 ? Clock::time_point(Clock::duration(spawnNs)) : t0);
    s->client = lib.Create();
    if (!s->client) return 1;
    s->client->SetupAudio(TRUE);
    s->client->SetExtDataCallback(&Session::OnExt);
    int r = s->client->Open(s.get(), i, 80, url.c_str(), "", "", RTSP_TRANSPORT_TCP, nullptr);
    opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (r != 0 || s->client->Start(&Session::OnData, &Session::OnStatus) != 0) {
      std::fprintf(stderr, "rtsp_ingest: session %d: Open gave %d\n", i, r);
      ok = false;
    }
    sessions.push_back(std::move(s));
  }
  if (ok) ok = WaitUntil([&] {
    return std::all_of(sessions.begin(), sessions.end(), [](auto& s) { return s->Pictures() > 0; });
  }, 20);
  if (ok) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long p0 = 0, p1 = 0;
    for (auto& s : sessions) p0 += s->Pictures();
    const uint64_t c0 = bench::SelfCpuNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t c1 = bench::SelfCpuNs();
    for (auto& s : sessions) p1 += s->Pictures();
    row.oursThreads = static_cast<double>(ThreadsOf("/proc/self/status") - baseThreads) / n;
    row.oursCpu = static_cast<double>(c1 - c0) / 1e9 / n / seconds;
    row.oursFps = static_cast<double>(p1 - p0) / n / seconds;
    row.oursRssKb = bench::RssKb();
  }
  double channelSeconds = 0;
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i]->client) sessions[i]->client->Destroy(1);
    channelSeconds += std::chrono::duration<double>(Clock::now() - born[i]).count();
  }
  std::sort(opens.begin(), opens.end());
  std::printf("%d %.9g %.9g %.9g %ld %.9g %.9g %.9g %lld\n", ok ? 1 : 0, row.oursCpu, row.oursFps,
              row.oursThreads, row.oursRssKb, bench::Quantile(opens, 0.5), opens.empty() ? 0 : opens.back(),
              channelSeconds, static_cast<long long>(Clock::now().time_since_epoch().count()));
  lib.Unload();
  return ok ? 0 : 1;
}

// Our side of a run: RunSessions in a process of its own, its CPU from exec to its end.
bool RunOurs(const std::string& work, const std::string& url, int n, double seconds, Row& row) {
  Child c;
  const std::string out = work + "/ours.out", err = work + "/ours.err";
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.3f", seconds);
  const auto spawned = Clock::now();
  if (!c.Start({platform::ExecutablePath(), "--session-process", std::to_string(n), url, secondsText,
                std::to_string(spawned.time_since_epoch().count())},
               out, err))
    return false;
  const int status = c.Wait();
  const auto reaped = Clock::now();
  int ok = 0;
  double channelSeconds = 0;
  long long lastDestroyNs = 0;
  const bool read = std::sscanf(ReadText(out).c_str(), "%d %lf %lf %lf %ld %lf %lf %lf %lld", &ok,
                                &row.oursCpu, &row.oursFps, &row.oursThreads, &row.oursRssKb, &row.openMedianMs,
                                &row.openMaxMs, &channelSeconds, &lastDestroyNs) == 9;
  if (!read || status != 0 || !ok) {
    std::fputs(ReadText(err).c_str(), stderr);
    return false;
  }
  // The last session's channel ends with its process, as each of ffmpeg's does.
  const Clock::time_point lastDestroy{Clock::duration(lastDestroyNs)};
  channelSeconds += std::chrono::duration<double>(reaped - lastDestroy).count();
  if (channelSeconds > 0) row.oursWhole = static_cast<double>(c.cpuNs) / 1e9 / channelSeconds;
  return true;
}

bool RunFfmpeg(const std::string& work, const std::string& url, int n, double seconds, Row& row) {
  std::vector<std::unique_ptr<Child>> children;
  std::vector<std::string> progress;
  std::vector<Clock::time_point> born;
  for (int i = 0; i < n; ++i) {
    progress.push_back(work + "/ffmpeg" + std::to_string(i) + ".progress");
    // A file of an earlier run would hold its counts until this ffmpeg writes its first report: the
    // window's start would not wait for this run's stream, and its first count would be the old one.
    ::unlink(progress.back().c_str());
    born.push_back(Clock::now());
    auto c = std::make_unique<Child>();
    if (!c->Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-stats_period", "0.1", "-progress",
                   progress.back(), "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f", "null", "-"},
                  "/dev/null", work + "/ffmpeg" + std::to_string(i) + ".err"))
      return false;
    children.push_back(std::move(c));
  }
  bool ok = WaitUntil([&] {
    return std::all_of(progress.begin(), progress.end(), [](const std::string& p) { return LastProgressFrame(p) > 0; });
  }, 30);
  if (ok) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Frame counts and output times from each file's last whole report, taken with the CPU.
    long f0 = 0, f1 = 0;
    int64_t t0 = 0, t1 = 0;
    uint64_t c0 = 0, c1 = 0;
    for (int i = 0; i < n; ++i) {
      const bench::Progress p = bench::LastProgress(progress[i]);
      f0 += p.frame;
      t0 += p.outTimeUs;
      c0 += bench::ProcessCpuNs(children[i]->pid);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (int i = 0; i < n; ++i) {
      const bench::Progress p = bench::LastProgress(progress[i]);
      f1 += p.frame;
      t1 += p.outTimeUs;
      c1 += bench::ProcessCpuNs(children[i]->pid);
    }
    row.ffmpegThreads = ThreadsOf("/proc/" + std::to_string(children[0]->pid) + "/status");
    row.ffmpegCpu = static_cast<double>(c1 - c0) / 1e9 / n / seconds;
    row.ffmpegFps = static_cast<double>(f1 - f0) / n / seconds;
    row.ffmpegSpeed = static_cast<double>(t1 - t0) / 1e6 / n / seconds;
  }
  // ffmpeg ends on SIGINT as on a user's interrupt: its own teardown counts, as ours does.
  double channelSeconds = 0;
  uint64_t cpu = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    children[i]->Stop(SIGINT);
    channelSeconds += std::chrono::duration<double>(Clock::now() - born[i]).count();
    cpu += children[i]->cpuNs;
  }
  if (channelSeconds > 0) row.ffmpegWhole = static_cast<double>(cpu) / 1e9 / channelSeconds;
  return ok;
}

// One session of ours and ffmpeg's copy of the same stream, both from the file's start: the same
// pictures within the first `seconds`, byte for byte. The two cut at that time on clocks of their
// own, so one may hold a last picture more than the other: the shorter must be the longer's start.
void IdentityCheck(rtsp_client::ClientLibrary<IRTSPClientEx2>& lib, const std::string& work, const std::string& url,
                   double seconds) {
  const std::string copy = work + "/copy.h264";
  Child ff;
  char limit[32];
  std::snprintf(limit, sizeof limit, "%.3f", seconds);
  ff.Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url, "-t", limit,
            "-an", "-c", "copy", "-f", "h264", "-y", copy},
           "/dev/null", work + "/copy.err");
  Session s;
  s.limit100ns = static_cast<int64_t>(seconds * 1e7);
  s.client = lib.Create();
  s.client->SetupAudio(FALSE);
  s.client->SetExtDataCallback(&Session::OnExt);
  int r = s.client->Open(&s, 0, 80, url.c_str(), "", "", RTSP_TRANSPORT_TCP, nullptr);
  if (r == 0) s.client->Start(&Session::OnData, &Session::OnStatus);
  WaitUntil([&] {
    std::lock_guard<std::mutex> g(s.lock);
    return s.first >= 0 && s.pictures > s.inLimit;
  }, seconds + 20);
  s.client->Destroy(1);
  ff.Wait();
  const std::string bytes = ReadText(copy);
  long theirPictures = 0;  // access unit delimiters are not in this stream: count first slices
  for (size_t i = 0; i + 4 < bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      int type = bytes[i + 3] & 0x1F;
      if ((type == 1 || type == 5) && (static_cast<uint8_t>(bytes[i + 4]) & 0x80)) ++theirPictures;
    }
  const size_t common = std::min(bytes.size(), s.bytes.size());
  const auto diff = std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(common), s.bytes.begin());
  const bool same = common > 0 && diff.first == bytes.begin() + static_cast<std::ptrdiff_t>(common) &&
                    std::labs(s.inLimit - theirPictures) <= 1;
  std::printf("identity, first %.0f s of one session: ours %ld pictures, ffmpeg %ld; bytes %s", seconds, s.inLimit,
              theirPictures, same ? "identical" : "DIFFERENT");
  if (same)
    std::printf(" over the %ld both have\n\n", std::min(s.inLimit, theirPictures));
  else
    std::printf(" from byte %td\n\n", diff.first - bytes.begin());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--session-process") == 0)  // our side of a run (RunOurs)
    return RunSessions(std::atoi(argv[2]), argv[3], std::atof(argv[4]), std::atoll(argv[5]));
  if (bench::AsksForHelp(argc, argv)) return bench::Usage(kUsage, true);
  double seconds = 20;
  int runs = 3;
  std::vector<int> counts = {1, 8, 32, 64};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--seconds") {
      seconds = bench::SecondsArg(argv[i], argv[i + 1], 2.0);
    } else if (k == "--runs") {
      runs = bench::CountArg(argv[i], argv[i + 1], 1);
    } else if (k == "--sessions") {
      counts.clear();
      for (const char* p = argv[i + 1]; *p;) {
        int v = std::atoi(p);
        if (v > 0) counts.push_back(v);
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
      }
    } else {
      return bench::Usage(kUsage, false);
    }
  }
  if (counts.empty()) return 2;
  char pattern[] = "/tmp/rtsp_ingest.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string work = pattern;

  // The recorded stream: long enough for every session's opening, warm-up and window.
  const int maxN = *std::max_element(counts.begin(), counts.end());
  const double fileSeconds = seconds + 10 + maxN * 0.5;  // each run plays the file from its start
  const std::string file = work + "/stream.mp4";
  {
    Child make;
    char length[32];
    std::snprintf(length, sizeof length, "%.0f", fileSeconds);
    if (!make.Start({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", length, "-c:v", "libx264",
                     "-preset", "veryfast", "-bf", "0", "-g", "25", "-b:v", "2M", "-pix_fmt", "yuv420p", "-c:a", "aac",
                     "-b:a", "64k", file},
                    work + "/make.out", work + "/make.err") ||
        make.Wait() != 0) {
      std::fprintf(stderr, "rtsp_ingest: ffmpeg could not make the stream file\n");
      return 1;
    }
  }
  netdev_test::RtspPeerOptions options;
  options.file = file;
  netdev_test::RtspPeer peer(options);
  std::string error;
  if (!peer.Start(&error)) {
    std::fprintf(stderr, "rtsp_ingest: the RTSP server did not start: %s\n", error.c_str());
    return 1;
  }
  const std::string url = peer.Url("/file");
  rtsp_client::ClientLibrary<IRTSPClientEx2> lib;
  if (!lib.Load(ClientLibraryPath())) {
    std::fprintf(stderr, "rtsp_ingest: %s: %s\n", lib.Path().c_str(), lib.Error().c_str());
    return 1;
  }

  std::printf("rtsp_ingest: rtsp_clientEx2.so (TCP) beside ffmpeg -rtsp_transport tcp -c copy -f null, N sessions\n"
              "of one 720p25 H.264 + AAC stream sent from a file by GStreamer's RTSP server; window %.0f s,\n"
              "%d runs per N; load average at start %s\n\n",
              seconds, runs, LoadAverage().c_str());
  IdentityCheck(lib, work, url, std::min(seconds, 10.0));

  std::printf("CPU s per channel-second: whole processes from exec (start-up included) and window; ratio\n"
              "ours/ffmpeg as median [min..max] over the runs; the other columns are medians\n\n");
  std::printf("%4s | %-17s | %-18s | %-17s | %-18s | %-11s | %-15s | %-7s | %-7s | %s\n", "N", "whole ours ffmpeg",
              "whole ratio", "window ours ff", "window ratio", "threads/ses", "pictures/s", "checked", "RSS MiB",
              "Open ms med max");
  int failed = 0;
  std::vector<std::pair<int, double>> rss;  // sessions, our median resident MiB
  for (int n : counts) {
    std::vector<double> oursWhole, ffWhole, wholeRatio, oursWin, ffWin, winRatio, oursFps, ffFps, openMed, openMax,
        rssMiB;
    Row last;
    int unchecked = 0;
    for (int r = 0; r < runs; ++r) {
      Row row;
      if (!RunOurs(work, url, n, seconds, row) || !RunFfmpeg(work, url, n, seconds, row) || row.ffmpegCpu <= 0 ||
          row.ffmpegWhole <= 0)
        continue;
      if (!row.Checked()) {
        std::printf("%4d | run %d not taken: pictures/s ours %.2f ffmpeg %.2f, ffmpeg's output time %.3f s a second\n",
                    n, r + 1, row.oursFps, row.ffmpegFps, row.ffmpegSpeed);
        ++unchecked;
        continue;
      }
      oursWhole.push_back(row.oursWhole);
      ffWhole.push_back(row.ffmpegWhole);
      wholeRatio.push_back(row.oursWhole / row.ffmpegWhole);
      oursWin.push_back(row.oursCpu);
      ffWin.push_back(row.ffmpegCpu);
      winRatio.push_back(row.oursCpu / row.ffmpegCpu);
      oursFps.push_back(row.oursFps);
      ffFps.push_back(row.ffmpegFps);
      openMed.push_back(row.openMedianMs);
      openMax.push_back(row.openMaxMs);
      rssMiB.push_back(row.oursRssKb / 1024.0);
      last = row;
    }
    if (static_cast<int>(wholeRatio.size()) + unchecked < runs || wholeRatio.empty()) {
      std::printf("%4d | failed (%zu of %d runs, %d not taken)\n", n, wholeRatio.size(), runs, unchecked);
      ++failed;
      continue;
    }
    auto med = [](const std::vector<double>& v) { return bench::SpreadOf(v).median; };
    char checked[16];
    std::snprintf(checked, sizeof checked, "%zu/%d", wholeRatio.size(), runs);
    std::printf("%4d | %8.5f %8.5f | %-18s | %8.5f %8.5f | %-18s | %5.1f %5d | %7.2f %7.2f | %-7s | %7.1f | %6.0f %6.0f\n",
                n, med(oursWhole), med(ffWhole), bench::Format(bench::SpreadOf(wholeRatio), 2).c_str(), med(oursWin),
                med(ffWin), bench::Format(bench::SpreadOf(winRatio), 2).c_str(), last.oursThreads, last.ffmpegThreads,
                med(oursFps), med(ffFps), checked, med(rssMiB), med(openMed), med(openMax));
    std::fflush(stdout);
    rss.emplace_back(n, med(rssMiB));
  }
  // Memory each session beyond the fewest takes, from the medians of the fewest and the most.
  if (rss.size() >= 2) {
    const auto [few, fewMiB] = *std::min_element(rss.begin(), rss.end());
    const auto [many, manyMiB] = *std::max_element(rss.begin(), rss.end());
    if (many > few)
      std::printf("\nresident memory: %.1f MiB at %d sessions, %.1f MiB at %d: %.3f MiB per extra session\n", fewMiB, few,
                  manyMiB, many, (manyMiB - fewMiB) / (many - few));
  }
  std::printf("\nload average at end %s\n", LoadAverage().c_str());
  lib.Unload();
  peer.Stop();
  std::string rm = work;
  for (const char* f :
       {"/stream.mp4", "/copy.h264", "/copy.err", "/make.out", "/make.err", "/ours.out", "/ours.err"})
    ::unlink((rm + f).c_str());
  for (int i = 0; i < maxN; ++i) {
    ::unlink((work + "/ffmpeg" + std::to_string(i) + ".progress").c_str());
    ::unlink((work + "/ffmpeg" + std::to_string(i) + ".err").c_str());
  }
  ::rmdir(work.c_str());
  return failed ? 1 : 0;
}
