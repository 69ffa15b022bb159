// Shared memory, the robust process mutex, eventfd, seqpacket channels and child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/shared_memory.h"

using namespace platform;

namespace {

// Forks a starter process, which runs start (that starts a helper whose pid is written to reportFd
// once it is ready) and then waits; ends the starter and tells whether the helper ended with it.
testing::AssertionResult HelperEndsWithItsStarter(const std::function<void(int reportFd)>& start) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return testing::AssertionFailure() << "no pipe";
  const pid_t starter = ::fork();
  if (starter == 0) {
    start(pipeFds[1]);
    ::pause();
    ::_exit(0);
  }
  // Only the starter and its helper hold the writing end: a start that failed ends the read.
  ::close(pipeFds[1]);
  pid_t helper = -1;
  const bool reported = ::read(pipeFds[0], &helper, sizeof helper) == static_cast<ssize_t>(sizeof helper);
  ::close(pipeFds[0]);
  const int pidfd = reported ? static_cast<int>(::syscall(SYS_pidfd_open, helper, 0)) : -1;
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  if (pidfd < 0) return testing::AssertionFailure() << "no helper started";
  const bool ended = WaitReadable(pidfd, 10000) == WaitResult::Ready;
  ::close(pidfd);
  if (!ended) return testing::AssertionFailure() << "the helper outlived its starter";
  return testing::AssertionSuccess();
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}
}  // namespace

TEST(SharedMemory, PrivateModeStableAddressAndGrowthSeenByTheOtherSide) {
  SharedMemory a;
  ASSERT_TRUE(a.Create("test_block", 1696, 1 << 20));
  struct stat st {};
  ASSERT_EQ(::fstat(a.Fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::memcpy(a.Data(), "header", 7);

  SharedMemory b;  // the child's side, attached through a copy of the descriptor
  ASSERT_TRUE(b.Attach(::fcntl(a.Fd(), F_DUPFD_CLOEXEC, 0), 1 << 20));
  EXPECT_EQ(b.Size(), 1696u);
  EXPECT_STREQ(reinterpret_cast<char*>(b.Data()), "header");

  uint8_t* before = a.Data();
  ASSERT_TRUE(a.Resize(200000));
  EXPECT_EQ(a.Data(), before);
  a.Data()[199999] = 0x5A;
  uint8_t* other = b.Data();
  ASSERT_TRUE(b.Remap());
  EXPECT_EQ(b.Data(), other);
  EXPECT_EQ(b.Size(), 200000u);
  EXPECT_EQ(b.Data()[199999], 0x5A);
  EXPECT_EQ(b.Data()[199998], 0);

  // Shrinking and growing again zero-fills everything past the kept part.
  ASSERT_TRUE(a.Resize(1696));
  ASSERT_TRUE(a.Resize(4096 * 3));
  EXPECT_EQ(a.Data()[8000], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(a.Data()), "header");

  EXPECT_FALSE(a.Resize((1 << 20) + 1));  // past the reservation
  EXPECT_FALSE(b.Attach(-1, 4096));
  EXPECT_FALSE(b.IsOpen());
}

TEST(ProcessMutex, TimesOutWhileHeldAndRefusesARelockByItsHolder) {
  ProcessMutex m;
  ASSERT_TRUE(m.Create("test_mutex"));
  ASSERT_EQ(m.Lock(100), ProcessMutex::LockResult::Locked);
  EXPECT_EQ(m.Lock(100), ProcessMutex::LockResult::Failed);
  ProcessMutex::LockResult other{};
  std::thread t([&] { other = m.Lock(50); });
  t.join();
  EXPECT_EQ(other, ProcessMutex::LockResult::TimedOut);
  m.Unlock();
  std::thread t2([&] {
    other = m.Lock(50);
    m.Unlock();
  });
  t2.join();
  EXPECT_EQ(other, ProcessMutex::LockResult::Locked);
}

TEST(ProcessMutex, AHolderThatDiesIsRecovered) {
  ProcessMutex m;
  ASSERT_TRUE(m.Create("test_mutex"));
  pid_t pid = ::fork();
  if (pid == 0) {
    ProcessMutex child;
    if (!child.Attach(::dup(m.Fd())) || child.Lock(1000) != ProcessMutex::LockResult::Locked) _exit(1);
    _exit(0);  // dies holding the mutex
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(m.Lock(1000), ProcessMutex::LockResult::OwnerDied);
  m.Unlock();
  EXPECT_EQ(m.Lock(1000), ProcessMutex::LockResult::Locked);
  m.Unlock();
}

TEST(EventFd, SignalsBeforeAWaitWakeItOnce) {
  EventFd e;
  ASSERT_TRUE(e.Create());
  EXPECT_FALSE(e.Wait(10));
  e.Signal();
  e.Signal();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(10));
  EXPECT_FALSE(e.Consume());
}

TEST(SeqPacket, KeepsBoundariesReportsCutMessagesAndClosedPeers) {
  SeqPacket a, b;
  ASSERT_TRUE(SeqPacket::Pair(&a, &b));
  uint32_t head = 7;
  char payload[100];
  std::memset(payload, 'x', sizeof payload);
  ASSERT_TRUE(a.Send(&head, sizeof head, payload, sizeof payload));
  ASSERT_TRUE(a.Send(&head, sizeof head));
  char buf[16];
  auto r = b.Receive(buf, sizeof buf, 1000);
  EXPECT_EQ(r.status, SeqPacket::Status::Ok);
  EXPECT_EQ(r.length, 104u);  // cut to 16 bytes, whole length reported
  r = b.Receive(buf, sizeof buf, 1000);
  EXPECT_EQ(r.status, SeqPacket::Status::Ok);
  EXPECT_EQ(r.length, 4u);
  EXPECT_EQ(b.Receive(buf, sizeof buf, 20).status, SeqPacket::Status::TimedOut);
  EXPECT_FALSE(b.PeerClosed());
  a.Close();
  EXPECT_TRUE(b.PeerClosed());
  EXPECT_EQ(b.Receive(buf, sizeof buf, 1000).status, SeqPacket::Status::Closed);
  EXPECT_FALSE(b.Send(&head, sizeof head));  // no SIGPIPE

  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  SeqPacket notSeq;
  EXPECT_FALSE(notSeq.Attach(pipefd[0]));  // closed by the refused Attach
  ::close(pipefd[1]);
}

TEST(SeqPacket, ShutdownEndsAReceiveWaitingOnAnotherThread) {
  SeqPacket a, b;
  ASSERT_TRUE(SeqPacket::Pair(&a, &b));
  SeqPacket::Status status = SeqPacket::Status::Ok;
  std::thread waiting([&] {
    char buf[16];
    // Far longer than the test: only the shutdown ends it.
    status = b.Receive(buf, sizeof buf, 600000).status;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  b.Shutdown();
  waiting.join();
  EXPECT_EQ(status, SeqPacket::Status::Closed);
  uint32_t head = 7;
  EXPECT_FALSE(b.Send(&head, sizeof head));
  EXPECT_TRUE(b.IsOpen());  // shut down, not closed
}

TEST(ChildProcess, GetsOnlyTheMappedDescriptorsAndItsWorkingFolder) {
  // Both ways of starting: posix_spawn, and the keeper thread of a child with a death signal.
  for (int deathSignal : {0, SIGKILL}) {
  SCOPED_TRACE(deathSignal);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  int leak = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the child
  ASSERT_GE(leak, 0);
  ChildProcess child;
  SpawnOptions o;
  o.path = "/bin/sh";
  std::string script = "pwd >&3; [ -e /proc/self/fd/" + std::to_string(leak) + " ] && echo leak >&3; echo end >&3";
  o.args = {"-c", script};
  o.workingDir = "/tmp";
  o.fds = {out[1]};
  o.parentDeathSignal = deathSignal;
  std::string error;
  ASSERT_TRUE(child.Spawn(o, &error)) << error;
  ::close(out[1]);
  ::close(leak);
  EXPECT_EQ(ReadAll(out[0]), "/tmp\nend\n");
  ::close(out[0]);
  EXPECT_TRUE(child.WaitExit(5000));
  child.Terminate(0);
  EXPECT_FALSE(child.Valid());
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // reaped: no child left
  }
}

// A child started with a death signal ends with the process that started it, and outlives the
// host thread that asked for the start.
TEST(ChildProcess, ParentDeathSignalEndsTheChildWithItsStarter) {
  SpawnOptions o;
  o.path = "/bin/sleep";
  o.args = {"30"};
  o.parentDeathSignal = SIGKILL;
  {
    ChildProcess child;
    std::thread([&] { ASSERT_TRUE(child.Spawn(o, nullptr)); }).join();
    ::usleep(100 * 1000);
    EXPECT_FALSE(child.HasExited());
    EXPECT_TRUE(child.Signal(SIGTERM));
    EXPECT_TRUE(child.WaitExit(5000));
    child.Terminate(0);
  }

  EXPECT_TRUE(HelperEndsWithItsStarter([&](int reportFd) {
    static ChildProcess child;
    if (!child.Spawn(o, nullptr)) ::_exit(1);
    const pid_t pid = child.Pid();
    if (::write(reportFd, &pid, sizeof pid) != sizeof pid) ::_exit(1);
  }));
}

// A helper that asks for it dies with the process that started it (devhost with proxy_cam's thread).
TEST(DieWithParent, TheHelperEndsWithItsStarter) {
  EXPECT_TRUE(HelperEndsWithItsStarter([](int reportFd) {
    const pid_t helper = ::fork();
    if (helper < 0) ::_exit(1);
    if (helper > 0) return;
    if (!DieWithParent(SIGKILL)) ::_exit(1);
    const pid_t self = ::getpid();
    if (::write(reportFd, &self, sizeof self) != sizeof self) ::_exit(1);
    ::pause();
    ::_exit(0);
  }));
}

TEST(ChildProcess, TerminateEndsARunningChildAndAMissingProgramFails) {
  ChildProcess child;
  SpawnOptions o;
  o.path = "/bin/sleep";
  o.args = {"30"};
  std::string error;
  ASSERT_TRUE(child.Spawn(o, &error)) << error;
  pid_t pid = child.Pid();
  EXPECT_FALSE(child.HasExited());
  child.Terminate(50);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  o.path = "/nonexistent/program";
  EXPECT_FALSE(child.Spawn(o, &error));
  EXPECT_FALSE(error.empty());
}
