/*
 * Runs the RTSP server script as a child process and controls it through two pipes and signals.
 * Start spawns it and reads its standard output until the ready line gives the port; MediaErrors
 * later reads error reports from the same pipe. Closing the pipe to its standard input asks it to
 * end, which Stop waits for, while Kill ends and reaps it by force. The pid, the pipes and the
 * unread output are guarded by a recursive lock, because Start, Stop and Restart call Kill while
 * holding it.
 */
#include "rtsp_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace netdev_test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has the gi module
// The server loads GStreamer and makes its feeds' pipelines before it says READY: a few seconds on
// a quiet machine, much longer beside a build.
constexpr int kReadyTimeoutMs = 90000;

// The server's script: the copy installed with an installed program, else the source tree's.
std::string ServerScript() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<size_t>(n));
    // Keeps the directory with its slash: for "/opt/t/bin/test" the installed name is appended to
    // "/opt/t/bin/".
    path = path.substr(0, path.rfind('/') + 1) + NETDEV_RTSP_SERVER_INSTALLED;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return NETDEV_RTSP_SERVER_SCRIPT;
}

// Marks the descriptor closed, so a second call does nothing and cannot close a number that has
// been reused since.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

RtspPeer::RtspPeer(RtspPeerOptions options) : m_options(std::move(options)) {}

RtspPeer::~RtspPeer() { Kill(); }

// The path brings its own leading slash.
std::string RtspPeer::Url(std::string_view path) const {
  return "rtsp://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

bool RtspPeer::Start(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Kill();
    return false;
  };
  // A server still running from an earlier Start ends here, so one object never has two children.
  Kill();
  int in[2], out[2];
  // Close-on-exec keeps our ends out of the child; the copies made by dup2 below stay open. A
  // child holding the write end of its own standard input would never see it end, and Stop relies
  // on that.
  if (pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    // These are not members yet, so the Kill in fail would not close them.
    close(in[0]);
    close(in[1]);
    return fail("pipe failed");
  }
  std::vector<std::string> args = {kPython, ServerScript(), "--port", std::to_string(m_options.port)};
  if (!m_options.file.empty()) args.insert(args.end(), {"--file", m_options.file});
  for (const auto& [path, mount] : m_options.aliases) args.insert(args.end(), {"--alias", path + "=" + mount});
  if (m_options.tcpOnly) args.push_back("--tcp-only");
  if (!m_options.user.empty()) {
    args.insert(args.end(), {"--user", m_options.user, "--password", m_options.password, "--auth",
                             m_options.digest ? "digest" : "basic"});
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change from here until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the child's ends closed here, a read of its output reports the end once the server is
  // gone.
  close(in[0]);
  close(out[1]);
  m_stdin = in[1];
  m_stdout = out[0];
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) {
    CloseFd(m_stdin);
    CloseFd(m_stdout);
    return fail(std::string("posix_spawn failed: ") + strerror(rc));
  }
  m_pid = pid;

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  for (;;) {
    size_t nl = line.find('\n');
    if (nl != std::string::npos) {
      std::string first = line.substr(0, nl);
      if (first.rfind("READY ", 0) != 0) return fail("server said: " + first);
      // "READY 8554" gives 8554: the number starts after the six characters of the tag.
      m_port = std::atoi(first.c_str() + 6);
      if (m_port <= 0) return fail("bad ready line: " + first);
      // One read can bring more than the ready line; the rest is kept for MediaErrors.
      m_unread = line.substr(nl + 1);
      m_mediaErrors.clear();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("no ready line within the time limit");
    pollfd p{m_stdout, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[256];
    ssize_t got = read(m_stdout, buf, sizeof buf);
    if (got <= 0) return fail("server ended before it was ready");
    line.append(buf, static_cast<size_t>(got));
  }
}

std::vector<std::string> RtspPeer::MediaErrors() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  constexpr std::string_view kTag = "MEDIA-ERROR ";
  for (;;) {
    if (m_stdout < 0) break;
    pollfd p{m_stdout, POLLIN, 0};
    // A zero timeout takes only what is there already; a read without it could block with the lock
    // held.
    if (poll(&p, 1, 0) <= 0) break;
    char buf[512];
    ssize_t got = read(m_stdout, buf, sizeof buf);
    if (got <= 0) break;
    m_unread.append(buf, static_cast<size_t>(got));
  }
  // Handles whole lines only: a half-received one stays in m_unread for the next call. Lines
  // without the tag are dropped.
  for (size_t nl; (nl = m_unread.find('\n')) != std::string::npos; m_unread.erase(0, nl + 1)) {
    std::string_view line(m_unread.data(), nl);
    if (line.substr(0, kTag.size()) == kTag) m_mediaErrors.emplace_back(line.substr(kTag.size()));
  }
  return m_mediaErrors;
}

bool RtspPeer::Restart(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  int port = m_port;
  Kill();
  RtspPeerOptions saved = m_options;
  // Asks for the old port for this start only; the saved options come back afterwards, so a later
  // Start picks its port as first configured.
  m_options.port = port;
  bool ok = Start(error);
  m_options = saved;
  return ok;
}

void RtspPeer::Freeze() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_pid > 0) kill(m_pid, SIGSTOP);
}

void RtspPeer::Thaw() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_pid > 0) kill(m_pid, SIGCONT);
}

int RtspPeer::Stop() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_pid <= 0) return -1;
  // A frozen server could not notice its input closing, so it is resumed first.
  kill(m_pid, SIGCONT);
  CloseFd(m_stdin);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      return -1;
    }
    usleep(20000);
  }
  m_pid = -1;
  CloseFd(m_stdout);
  // An end by a signal is reported as 128 plus its number: SIGTERM, 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RtspPeer::Kill() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // The check matters: kill with pid -1 would signal every process this user may signal.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  m_pid = -1;  // the port is kept, for Restart
  CloseFd(m_stdin);
  CloseFd(m_stdout);
}

}  // namespace netdev_test
