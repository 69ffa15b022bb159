// A session's bulk connections against the fake recorder: the file list entry by entry, downloads
// (whole packets, truncating the local file, their progress values), the recorder-decoder
// commands, and the firmware update's packets and stages.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include "firmware_credentials.h"
#include "platform/sound_input.h"
#include "sdk_fixture.h"

using namespace videorecv_test;
using netdev_test::GetLe16;
using netdev_test::GetLe32;
using netdev_test::KlepPacket;
using netdev_test::PutLe16;
using netdev_test::PutLe32;
using netdev_test::TcpConnection;

namespace {

// Debug lines are on for this program, so a test can see what the update would log.
const bool kDebugLog = [] {
  ::setenv("NETDEV_LOG", "debug", 0);
  // The constant exists for its initializer, which sets the variable before the tests run. The 0
  // passed to setenv keeps a NETDEV_LOG that is already in the environment.
  return true;
}();

// The process id keeps test programs running at the same time from sharing a file.
std::string TempPath(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) /
          ("vr_" + std::to_string(::getpid()) + "_" + name)).string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Byte i is (7 * i + seed) mod 256, which repeats only after 256 bytes. Data put at an offset that
// is not a multiple of 256, such as 1410, therefore shows up as a mismatch, and different seeds
// tell blocks apart.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// Messages on the test thread's own queue.
std::vector<platform::QueuedMessage> TakeThreadMessages() {
  // Reading a message also removes it, so a call both reports what was queued and leaves the queue
  // empty.
  std::vector<platform::QueuedMessage> out;
  platform::QueuedMessage m{};
  while (platform::PeekThreadQueueMessage(&m)) out.push_back(m);
  return out;
}

class TransferTest : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Messages left by an earlier test on this thread would make the later checks for an empty
    // queue fail.
    TakeThreadMessages();
  }
  PK_HLOGIN Login() {
    PK_LoginInfo info = LoginFor(recorder.Port());
    PK_HLOGIN l = PK_Login(&info);
    // An ASSERT cannot be used in a function that returns a value, so a failed login is reported
    // here and the caller goes on with a null handle.
    EXPECT_NE(l, nullptr);
    return l;
  }
  // The logins of one code, in order.
  std::vector<netdev_test::KlepLogin> LoginsOf(uint32_t code) {
    std::vector<netdev_test::KlepLogin> out;
    for (const auto& l : recorder.Logins())
      if (l.code == code) out.push_back(l);
    return out;
  }
};

// ---- file list ----

std::string ListEntry(int seed) {
  std::string e = KlepPacket(0xF0030004, 0, 0, 0, 288);
  e.replace(24, 264, Pattern(264, seed));
  return e;
}

// Serves a list connection: the open request's answer, then one answer per 32-byte next request.
struct ListPeer : std::enable_shared_from_this<ListPeer> {
  // This accepts the open request, as its status is 0. The failure tests put in an answer with
  // status 1.
  std::string openAnswer = KlepPacket(0xF0030002);
  bool holdOpen = false;  // never answer the open request
  // Guards nextRequests, which the script fills while the test may be reading it.
  std::mutex lock;
  std::vector<std::string> nextRequests;

  std::function<bool(TcpConnection&, const std::string&)> Script() {
    // The captured self keeps the peer alive as long as the recorder holds the script. It needs
    // the peer to be owned by a shared_ptr already, as make_shared does; otherwise
    // shared_from_this throws.
    return [this, self = shared_from_this()](TcpConnection& c, const std::string& request) {
      // False turns down a first request that is not the list's open request. True means the
      // script has served the connection.
      if (GetLe32(request, 4) != 0xF0030001) return false;
      if (holdOpen) {
        c.WaitForDrop();
        return true;
      }
      c.Send(openAnswer);
      // The first next request gets entry 1, the second entry 2, and later ones the end of the
      // list. The loop ends when no further 32 bytes arrive, for instance because the client
      // closed the connection.
      for (int i = 0;; ++i) {
        std::string next;
        if (!c.Receive(32, &next, 10000)) return true;
        {
          std::lock_guard<std::mutex> g(lock);
          nextRequests.push_back(next);
        }
        if (i == 0) {
          // An entry that arrives in two pieces is still one entry.
          std::string e = ListEntry(1);
          c.Send(e.substr(0, 100));
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          c.Send(e.substr(100));
        } else if (i == 1) {
          // The 264 filler bytes arrive in the same send as the entry, 552 together, and must not
          // become part of it or be handed out as another one.
          c.Send(ListEntry(2) + std::string(552 - 288, 'x'));
        } else {
          c.Send(KlepPacket(0xF0030005, 0, 0, 0, 20));
        }
      }
    };
  }
};

TEST_F(TransferTest, FileListEntriesOneByOneUntilTheEnd) {
  auto peer = std::make_shared<ListPeer>();
  recorder.takeOver = peer->Script();
  PK_HLOGIN l = Login();
  ASSERT_EQ(PK_DVRFileListBegin(l, 0x11, 0x22, 0x33, 0x105), 1);

  auto logins = LoginsOf(0xE0010003);
  // The list connection logs in with the same code as the command connection, so the list's own
  // login is the second of this code.
  ASSERT_EQ(logins.size(), 2u) << "the command login, then the list's own";
  EXPECT_EQ(logins[1].user, "admin");
  EXPECT_EQ(logins[1].password, "secret");
  EXPECT_EQ(logins[1].timeStamp, 1700000000u);
  EXPECT_EQ(logins[1].option, 0u);
  std::string open = recorder.Requests().back();
  std::string want = KlepPacket(0xF0030001, 0, 12);
  // The last argument 0x105 appears twice, as its low byte 0x05 at 21 and whole at 28. The first
  // two arguments, 0x11 and 0x22, are not sent.
  want[21] = 0x05;
  PutLe32(want, 24, 0x33);
  PutLe32(want, 28, 0x105);
  EXPECT_EQ(open, want);

  uint8_t entry[264];
  // A null buffer must not cost an entry. The peer later counts three requests, two for entries
  // and one for the end, so this call sent none.
  EXPECT_EQ(PK_DVRFileListGetNext(l, nullptr), 0) << "nothing asked, no entry lost";
  ASSERT_EQ(PK_DVRFileListGetNext(l, entry), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry), 264), Pattern(264, 1));
  ASSERT_EQ(PK_DVRFileListGetNext(l, entry), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry), 264), Pattern(264, 2));
  EXPECT_EQ(PK_DVRFileListGetNext(l, entry), 0) << "the end of the list";
  {
    std::lock_guard<std::mutex> g(peer->lock);
    ASSERT_EQ(peer->nextRequests.size(), 3u);
    // A next request is the first 32 bytes of the open request with another command, so it repeats
    // the query.
    std::string next = want.substr(0, 32);
    PutLe32(next, 4, 0xF0030003);
    for (const std::string& r : peer->nextRequests) EXPECT_EQ(r, next);
  }
  EXPECT_EQ(PK_DVRFileListStop(l), 1);
  EXPECT_EQ(PK_DVRFileListGetNext(l, entry), 0);
  // A list that runs without failure posts nothing to the calling thread's queue.
  EXPECT_TRUE(TakeThreadMessages().empty());
}

struct FileListNotices {
  std::vector<std::array<intptr_t, 3>> got;
  // The hook is a plain function pointer, so the collecting object comes in through the user
  // pointer.
  static void OnSession(uint32_t message, uint32_t code, intptr_t lParam, void* user) {
    static_cast<FileListNotices*>(user)->got.push_back({message, code, lParam});
  }
};

// Whichever step fails, the caller sees the same: Begin returns 0, the hook gets one notice, a
// later GetNext returns 0 and the session can still be logged out.
TEST_F(TransferTest, FileListFailureReachesTheSessionHook) {
  enum class Fault { OpenRefused, OpenUnanswered, ClosedAfterLogin, NothingListens };
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {{"open refused", Fault::OpenRefused},
                        {"open unanswered", Fault::OpenUnanswered},
                        {"closed after the login", Fault::ClosedAfterLogin},
                        {"nothing listens", Fault::NothingListens}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<ListPeer>();
    netdev_test::KlepRecorder r;
    // The refusing answer is set for all four cases but is sent in the first one alone; the others
    // fail before an answer is due.
    peer->openAnswer = KlepPacket(0xF0030002, 0, 0, 1);
    peer->holdOpen = c.fault == Fault::OpenUnanswered;
    r.takeOver = peer->Script();
    // The command login has to succeed for PK_Login to return a handle, so closing begins with the
    // login after it, the list's own.
    if (c.fault == Fault::ClosedAfterLogin) r.closeAfterLoginFrom = 1;
    PK_LoginInfo info = LoginFor(r.Port());
    PK_HLOGIN l = PK_Login(&info);
    ASSERT_NE(l, nullptr);
    // Listening stops after the login, so the session exists and it is the list's new connection
    // that fails.
    if (c.fault == Fault::NothingListens) r.Server().StopListening();
    FileListNotices notices;
    ASSERT_EQ(PK_SetSessionHook(l, &FileListNotices::OnSession, &notices), 1);
    EXPECT_EQ(PK_DVRFileListBegin(l, 0, 0, 0, 0), 0);
    // There is no wait here: the notice has to reach the hook before Begin returns.
    ASSERT_EQ(notices.got.size(), 1u);
    EXPECT_EQ(notices.got[0], (std::array<intptr_t, 3>{2030, 2, 0}));
    // With a hook set, the notice goes to the hook and not to the thread's message queue as well.
    EXPECT_TRUE(TakeThreadMessages().empty());
    uint8_t entry[264];
    EXPECT_EQ(PK_DVRFileListGetNext(l, entry), 0);
    EXPECT_EQ(PK_LoginOut(l), 1);
  }
}

// A session hook that, told the list failed, asks the list's next entry or stops it: the export,
// run on another thread while the hook waits for it, returns within the wait. The notice came
// while the list's lock was held, so the export waited for the hook and the hook for the export.
TEST_F(TransferTest, AFileListFailureHookMayAskTheNextEntryOrStopTheList) {
  struct ActingHook {
    PK_HLOGIN login = nullptr;
    bool stop = false;
    int returned = -1;  // 1: the export returned while the hook waited; 0: it did not
    std::thread other;
    static void OnSession(uint32_t message, uint32_t, intptr_t, void* user) {
      auto* h = static_cast<ActingHook*>(user);
      // Only the first list notice is acted on. A second one would assign to a std::thread that is
      // still joinable, which ends the program.
      if (message != WM_PK_FILELIST || h->returned != -1) return;
      std::promise<void> done;
      // The future is taken before the promise moves into the thread. The lambda is mutable
      // because set_value changes the promise it owns.
      std::future<void> returned = done.get_future();
      h->other = std::thread([h, done = std::move(done)]() mutable {
        uint8_t entry[264];
        if (h->stop)
          PK_DVRFileListStop(h->login);
        else
          PK_DVRFileListGetNext(h->login, entry);
        done.set_value();
      });
      // The wait is limited so that a deadlock shows as 0 instead of hanging the test: after ten
      // seconds the hook returns, and the blocked export can then finish and be joined.
      h->returned = returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? 1 : 0;
    }
  };
  const struct Case {
    const char* name;
    bool stop;
  } cases[] = {{"asks the next entry", false}, {"stops the list", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<ListPeer>();
    peer->openAnswer = KlepPacket(0xF0030002, 0, 0, 1);
    netdev_test::KlepRecorder r;
    r.takeOver = peer->Script();
    PK_LoginInfo info = LoginFor(r.Port());
    PK_HLOGIN l = PK_Login(&info);
    ASSERT_NE(l, nullptr);
    ActingHook hook;
    hook.login = l;
    hook.stop = c.stop;
    ASSERT_EQ(PK_SetSessionHook(l, &ActingHook::OnSession, &hook), 1);
    EXPECT_EQ(PK_DVRFileListBegin(l, 0, 0, 0, 0), 0);
    // The thread uses the hook object and the login, so it must end before either goes away.
    // Without a notice no thread was started, hence the joinable check.
    if (hook.other.joinable()) hook.other.join();
    EXPECT_EQ(hook.returned, 1) << "the export waited for the hook (-1: no notice came)";
    EXPECT_EQ(PK_LoginOut(l), 1);
  }
}

// ---- downloads ----

std::string DataPacket(const std::string& data, uint32_t param = 1, uint32_t declared = ~0u) {
  std::string p = KlepPacket(0xF0030012, param, 0, 0, 1432);
  // The default ~0u means the data's real size. A test passes another value to declare a length
  // the packet cannot hold, such as 1411.
  PutLe16(p, 20, declared == ~0u ? static_cast<uint32_t>(data.size()) : declared);
  p.replace(22, data.size(), data);
  // Keeps the packet at 1432 bytes even if data longer than 1410 stretched it.
  p.resize(1432);
  return p;
}

struct DownloadPeer : std::enable_shared_from_this<DownloadPeer> {
  bool refuseLogin = false;
  // Any value but 0 makes the open answer a refusal.
  uint32_t openStatus = 0;
  // The file size announced in the open answer. It may exceed what the packets deliver, which
  // leaves the download unfinished.
  uint32_t length = 0;
  std::vector<std::string> packets;  // sent after the open answer
  bool holdAfter = true;             // else the connection is closed
  std::mutex lock;
  std::string request;

  netdev_test::KlepRecorder::MediaScript Script() {
    return [this, self = shared_from_this()](TcpConnection& c, const netdev_test::KlepLogin& login) {
      // A login with another code is not for this script, so its connection is just held until the
      // client drops it.
      if (login.code != 0xE0010009) {
        c.WaitForDrop();
        return;
      }
      c.Send(KlepPacket(0x00010002, 0, 0, refuseLogin ? 1 : 0));
      if (refuseLogin) return;
      std::string r;
      if (!c.Receive(276, &r, 10000)) return;
      {
        std::lock_guard<std::mutex> g(lock);
        request = r;
      }
      // The open answer uses the same command as the data packets but has param 0 and 24 bytes,
      // with the file length at 20.
      std::string answer = KlepPacket(0xF0030012, 0, 0, openStatus, 24);
      PutLe32(answer, 20, length);
      c.Send(answer);
      for (const std::string& p : packets) c.Send(p);
      if (holdAfter) c.WaitForDrop();
    };
  }
};

TEST_F(TransferTest, DownloadTruncatesALongerFileAndEndsAt100) {
  const std::string content = Pattern(3000, 9);
  auto peer = std::make_shared<DownloadPeer>();
  peer->length = 3000;
  // The 3000 bytes come as 1410 + 1410 + 180. The packet of question marks has param 0, so it is
  // not data and must be neither written nor counted.
  peer->packets = {DataPacket(content.substr(0, 1410)), DataPacket(std::string(1410, '?'), 0),
                  DataPacket(content.substr(1410, 1410)), DataPacket(content.substr(2820))};
  recorder.onTransfer = peer->Script();
  PK_HLOGIN l = Login();
  const std::string local = TempPath("download.bin");
  // The old file is longer than the download, so without truncation its tail of 'Z' would remain
  // behind byte 3000.
  WriteFile(local, std::string(10000, 'Z'));

  EXPECT_EQ(PK_DVRFileDownLoadPos(l), 0);
  ASSERT_EQ(PK_DVRFileDownLoadStart(l, 77, "2024/ch01/0815.dav", local.c_str()), 1);
  ASSERT_TRUE(WaitUntil([&] { return PK_DVRFileDownLoadPos(l) == 100; }));
  // The file is read as soon as the position shows 100, so the last bytes must be readable in it
  // before that value is published.
  EXPECT_EQ(ReadFile(local), content) << "the file is exactly the download; the other packet is skipped";

  auto logins = LoginsOf(0xE0010009);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "admin");
  EXPECT_EQ(logins[0].timeStamp, 1700000000u);
  EXPECT_EQ(logins[0].option, 0u);
  // The number 77 given to the start call does not appear in the request; the remote name alone
  // selects the file.
  std::string want = KlepPacket(0xF0030011, 0, 256);
  want.replace(20, 18, "2024/ch01/0815.dav");
  std::lock_guard<std::mutex> g(peer->lock);
  EXPECT_EQ(peer->request, want);
  std::remove(local.c_str());
}

// The two values separate the phases. A download that cannot begin makes the start return 0 and
// leaves -1. One that began returns 1, and a later break, or a packet with an impossible length,
// turns its position into -2.
TEST_F(TransferTest, DownloadStartFailuresGiveMinusOneAndBreaksMinusTwo) {
  struct Case {
    const char* name;
    bool refuseLogin;
    uint32_t openStatus;
    std::vector<std::string> packets;
    bool badPath;
    int32_t started;
    int32_t progress;
  };
  const std::string data(1410, 'd');
  std::string halfPacket = DataPacket(data).substr(0, 700);
  const Case cases[] = {
      {"login refused", true, 0, {}, false, 0, -1},
      {"open refused", false, 5, {}, false, 0, -1},
      {"local folder missing", false, 0, {}, true, 0, -1},
      {"closed after a packet", false, 0, {DataPacket(data)}, false, 1, -2},
      {"closed inside a packet", false, 0, {DataPacket(data), halfPacket}, false, 1, -2},
      {"data length past the packet", false, 0, {DataPacket(data, 1, 1411)}, false, 1, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<DownloadPeer>();
    netdev_test::KlepRecorder r;
    peer->refuseLogin = c.refuseLogin;
    peer->openStatus = c.openStatus;
    // Far more than the packets deliver, so none of the cases can reach 100.
    peer->length = 100000;
    peer->packets = c.packets;
    // With no hold, the peer returns after its last packet and the connection closes, which is the
    // break the last cases need.
    peer->holdAfter = false;
    r.onTransfer = peer->Script();
    PK_LoginInfo info = LoginFor(r.Port());
    PK_HLOGIN l = PK_Login(&info);
    ASSERT_NE(l, nullptr);
    const std::string local = c.badPath ? TempPath("missing/folder/file.bin") : TempPath("failing.bin");
    EXPECT_EQ(PK_DVRFileDownLoadStart(l, 0, "remote", local.c_str()), c.started);
    // A started download fails after the start call has returned, so its final value has to be
    // waited for.
    EXPECT_TRUE(WaitUntil([&] { return PK_DVRFileDownLoadPos(l) == c.progress; }))
        << PK_DVRFileDownLoadPos(l);
    if (c.badPath) {
      // The command login is also among the logins, so download connections are counted by their
      // code.
      int downloads = 0;
      for (const auto& login : r.Logins()) downloads += login.code == 0xE0010009;
      EXPECT_EQ(downloads, 0) << "no connection for a file that cannot be made";
    }
    EXPECT_EQ(PK_LoginOut(l), 1);
    std::remove(local.c_str());
  }
}

TEST_F(TransferTest, DownloadStopKeepsWhatArrivedAndANewStartClosesTheList) {
  auto peer = std::make_shared<DownloadPeer>();
  // One packet of 1410 out of 2820 bytes is exactly 50 percent. The peer then holds the
  // connection, so the download is still running when it is stopped.
  peer->length = 2820;
  peer->packets = {DataPacket(Pattern(1410, 3))};
  recorder.onTransfer = peer->Script();
  auto list = std::make_shared<ListPeer>();
  // The two peers share one recorder: takeOver serves the file list connection and onTransfer the
  // download.
  recorder.takeOver = list->Script();
  PK_HLOGIN l = Login();
  const std::string local = TempPath("stopped.bin");
  ASSERT_EQ(PK_DVRFileDownLoadStart(l, 1, "remote", local.c_str()), 1);
  ASSERT_TRUE(WaitUntil([&] { return PK_DVRFileDownLoadPos(l) == 50; }));
  EXPECT_EQ(PK_DVRFileDownLoadStop(l), 1);
  // Stopping resets the position to 0, the value it has before any download, while the file keeps
  // the bytes received.
  EXPECT_EQ(PK_DVRFileDownLoadPos(l), 0);
  EXPECT_EQ(ReadFile(local), Pattern(1410, 3));

  // A download started after an earlier one closes the file list first.
  ASSERT_EQ(PK_DVRFileListBegin(l, 0, 0, 0, 0), 1);
  ASSERT_EQ(PK_DVRFileDownLoadStart(l, 1, "remote", local.c_str()), 1);
  uint8_t entry[264];
  // The peer still has entries to give, so the 0 comes from the list having been closed by the
  // download's start.
  EXPECT_EQ(PK_DVRFileListGetNext(l, entry), 0);
  // The logout stops the running download.
  EXPECT_EQ(PK_LoginOut(l), 1);
  std::remove(local.c_str());
}

// ---- recorder decoder ----

TEST_F(TransferTest, NetDecoderCommandsOnTheCommandConnection) {
  // Atomic because the recorder may read it for an answer while the test changes it.
  std::atomic<uint32_t> status{0};
  recorder.responder = [&](const std::string& request) {
    // The answer's command is the request's plus one; the status decides between accepting and
    // refusing.
    return netdev_test::KlepRecorder::Answer{KlepPacket(GetLe32(request, 4) + 1, 0, 0, status.load())};
  };
  PK_HLOGIN l = Login();
  ASSERT_EQ(PK_StartNetDecoder(l, "decoder-name-that-is-long"), 1);
  std::string start = KlepPacket(0xD0013, 0, 28);
  PutLe32(start, 20, 2);
  PutLe32(start, 24, 1);
  start.replace(28, 15, "decoder-name-th");
  EXPECT_EQ(recorder.Requests().back(), start);
  ASSERT_EQ(PK_StopNetDecoder(l), 1);
  std::string stop = KlepPacket(0xD0013, 0, 28);
  PutLe32(stop, 20, 2);
  EXPECT_EQ(recorder.Requests().back(), stop);

  status = 1;
  EXPECT_EQ(PK_StartNetDecoder(l, "x"), 0) << "refused";
  // A closed command connection is not logged in again for these commands.
  const int logins = recorder.LoginCount(0xE0010003);
  ASSERT_EQ(PK_LoginClose(l), 1);
  EXPECT_EQ(PK_StopNetDecoder(l), 0);
  EXPECT_EQ(recorder.LoginCount(0xE0010003), logins);
}

// ---- firmware ----

struct FirmwarePeer : std::enable_shared_from_this<FirmwarePeer> {
  // What the peer does after the last packet: send the confirmation, close without one, or keep
  // the connection open and silent.
  enum class Then { Confirm, Close, Hold };
  Then then = Then::Confirm;
  std::mutex lock;
  std::string logins;  // both 200-byte packets
  std::vector<std::string> packets;

  netdev_test::KlepRecorder::MediaScript Script() {
    return [this, self = shared_from_this()](TcpConnection& c, const netdev_test::KlepLogin& login) {
      if (login.code != 0xE0010007) {
        c.WaitForDrop();
        return;
      }
      std::string rest;
      // The update sends two login packets of 200 bytes. The recorder has already read part of
      // them as login.raw, so the rest is 400 less that size.
      if (!c.Receive(400 - login.raw.size(), &rest, 10000)) return;
      {
        std::lock_guard<std::mutex> g(lock);
        logins = login.raw + rest;
      }
      for (;;) {
        std::string p;
        if (!c.Receive(1432, &p, 10000)) return;
        {
          std::lock_guard<std::mutex> g(lock);
          packets.push_back(p);
        }
        // A count of 0 at offset 1420 marks the packet that ends the image. It is recorded like
        // the others before the loop stops.
        if (GetLe32(p, 1420) == 0) break;
      }
      if (then == Then::Confirm) c.Send(KlepPacket(0x000E0002, 0, 0, 0, 200));
      if (then == Then::Hold) c.WaitForDrop();
    };
  }
};

struct Stages {
  std::vector<std::pair<int32_t, int32_t>> seen;
  std::function<void(int32_t)> onStage;
  static void Callback(int32_t stage, int32_t percent, void* user) {
    auto* s = static_cast<Stages*>(user);
    s->seen.emplace_back(stage, percent);
    // Runs inside the SDK's callback, after the stage is recorded, so a test can act in the middle
    // of an update.
    if (s->onStage) s->onStage(stage);
  }
};
using StageList = std::vector<std::pair<int32_t, int32_t>>;

class FirmwareTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // The update reads the SDK's INI beside the module that holds it (this program here).
    const std::string ini = videorecv::SdkIniPath();
    // The copy is made under a name of its own and then renamed over the INI. A rename within one
    // folder replaces the file in one step, so another test process does not read a half-written
    // INI.
    const std::string temp = ini + "." + std::to_string(::getpid());
    std::filesystem::copy_file(VIDEORECV_SHIPPED_INI, temp, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(temp, ini);
  }
};

TEST_F(FirmwareTest, ImageInPacketsWithTheIniLoginThenConfirmed) {
  auto peer = std::make_shared<FirmwarePeer>();
  recorder.onTransfer = peer->Script();
  PK_HLOGIN l = Login();
  const std::string image = TempPath("image.bin");
  const std::string content = Pattern(3000, 5);
  WriteFile(image, content);
  Stages stages;
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the update because the debug lines are on, and the check
  // below searches them for the login's credentials.
  const int32_t result = DeviceUpate(l, 0xA1B2C3D4, image.c_str(), &Stages::Callback, &stages);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 3);
  // Progress counts whole 1432-byte packets against the 3000-byte image: 1432 gives 47, 2864 gives
  // 95, and 4296 is capped at 100. The ending packet reports 100 once more, then come stages 2 and
  // 3, and the last stage is also the result.
  EXPECT_EQ(stages.seen, (StageList{{1, 47}, {1, 95}, {1, 100}, {1, 100}, {2, 100}, {3, 100}}));
  for (const char* secret : {"brannok", "570938", "948071"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  std::lock_guard<std::mutex> g(peer->lock);
  std::string first(200, '\0'), second(200, '\0');
  first.replace(0, 4, "KLEP");
  PutLe32(first, 4, 0xE0010007);
  first.replace(20, 7, "brannok");
  // Copied before the password goes in, so the second login shares the mark and the user name and
  // gets its own command and password.
  second = first;
  first.replace(36, 6, "570938");
  PutLe32(second, 4, 0x00010001);
  second.replace(36, 7, "`948071");
  EXPECT_EQ(peer->logins, first + second);

  ASSERT_EQ(peer->packets.size(), 4u);
  // 1400 + 1400 + 200 makes the 3000 bytes, and the packet with count 0 ends the image.
  const uint32_t counts[] = {1400, 1400, 200, 0};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string& p = peer->packets[i];
    EXPECT_EQ(p.substr(0, 4), "KLEP");
    EXPECT_EQ(GetLe32(p, 4), 0x00010001u);
    EXPECT_EQ(GetLe32(p, 8), 0xA1B2C3D4u);
    // These four bytes are not set by the update and keep the character '0' of the cleared packet.
    EXPECT_EQ(p.substr(12, 4), "0000");
    EXPECT_EQ(GetLe32(p, 16), 1u);
    EXPECT_EQ(GetLe32(p, 1420), counts[i]);
    EXPECT_EQ(GetLe32(p, 1424), 3000u);
    if (counts[i]) {
      EXPECT_EQ(p.substr(20, counts[i]), content.substr(i * 1400, counts[i]));
    }
    EXPECT_EQ(p.substr(1428), "0000");
  }
  // Bytes the last two packets do not fill keep what the packet before held.
  EXPECT_EQ(peer->packets[2].substr(220, 1200), content.substr(1400 + 200, 1200));
  EXPECT_EQ(peer->packets[3].substr(20, 1400), peer->packets[2].substr(20, 1400));
  std::remove(image.c_str());
}

// Stage 255 reports a failure before any packet was sent, and stage 0 closes a failed update. A
// 1000-byte image fits one packet, so 100 appears for it and again for the ending packet. An empty
// image sends just the ending packet and still succeeds.
TEST_F(FirmwareTest, FailureStages) {
  enum class Fault { MissingImage, ClosedWithoutConfirmation, NothingListens, EmptyImage };
  struct Case {
    const char* name;
    Fault fault;
    int32_t result;
    StageList stages;
  };
  const Case cases[] = {
      {"missing image", Fault::MissingImage, 0, {{255, 0}, {0, 100}}},
      {"closed without confirmation", Fault::ClosedWithoutConfirmation, 0, {{1, 100}, {1, 100}, {2, 100}, {0, 100}}},
      {"nothing listens", Fault::NothingListens, 0, {{255, 0}, {0, 100}}},
      {"empty image", Fault::EmptyImage, 3, {{1, 100}, {2, 100}, {3, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<FirmwarePeer>();
    netdev_test::KlepRecorder r;
    peer->then = c.fault == Fault::ClosedWithoutConfirmation ? FirmwarePeer::Then::Close : FirmwarePeer::Then::Confirm;
    r.onTransfer = peer->Script();
    PK_LoginInfo info = LoginFor(r.Port());
    PK_HLOGIN l = PK_Login(&info);
    ASSERT_NE(l, nullptr);
    const std::string image = TempPath("fw.bin");
    // A file left by an earlier run would turn the missing image into a present one.
    std::remove(image.c_str());
    if (c.fault == Fault::ClosedWithoutConfirmation) WriteFile(image, Pattern(1000, 1));
    if (c.fault == Fault::EmptyImage) WriteFile(image, "");
    if (c.fault == Fault::NothingListens) r.Server().StopListening();
    Stages stages;
    EXPECT_EQ(DeviceUpate(l, 0, image.c_str(), &Stages::Callback, &stages), c.result);
    EXPECT_EQ(stages.seen, c.stages);
    // The same update runs a second time on the same session, because the callback is optional and
    // leaving it out must not change the result.
    EXPECT_EQ(DeviceUpate(l, 0, image.c_str(), nullptr, nullptr), c.result) << "without a callback";
    EXPECT_EQ(PK_LoginOut(l), 1);
    std::remove(image.c_str());
  }
}

TEST_F(FirmwareTest, LogoutFromTheCallbackCutsTheWaitForConfirmation) {
  auto peer = std::make_shared<FirmwarePeer>();
  // The peer takes the whole image and then stays silent, so the update is left waiting at stage
  // 2.
  peer->then = FirmwarePeer::Then::Hold;
  recorder.onTransfer = peer->Script();
  PK_HLOGIN l = Login();
  const std::string image = TempPath("cut.bin");
  WriteFile(image, Pattern(100, 2));
  Stages stages;
  stages.onStage = [&](int32_t stage) {
    // Stage 2 comes after the last packet, when the wait for the confirmation is next. The logout
    // therefore runs on the updating call's own stack and must not wait for that update to finish.
    if (stage == 2) {
      EXPECT_EQ(PK_LoginOut(l), 1);
    }
  };
  // Without the cut this waits two minutes for the confirmation.
  EXPECT_EQ(DeviceUpate(l, 0, image.c_str(), &Stages::Callback, &stages), 0);
  // The closing stage 0 still reaches the callback although the session was logged out meanwhile.
  EXPECT_EQ(stages.seen, (StageList{{1, 100}, {1, 100}, {2, 100}, {0, 100}}));
  EXPECT_EQ(DeviceUpate(l, 0, image.c_str(), nullptr, nullptr), 0) << "a stale handle";
  std::remove(image.c_str());
}

// ---- talk-back ----

// Receives the talk-back connection's slices.
struct TalkPeer : std::enable_shared_from_this<TalkPeer> {
  std::mutex lock;
  std::vector<std::string> slices;
  // Takes the lock itself, so a caller must not hold it already.
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return slices.size();
  }
  netdev_test::KlepRecorder::MediaScript Script() {
    return [this, self = shared_from_this()](TcpConnection& c, const netdev_test::KlepLogin& login) {
      if (login.code != 0xE0010006) {
        c.WaitForDrop();
        return;
      }
      for (;;) {
        std::string s;
        // The wait has no limit because the test decides how long the talk lasts; the loop ends
        // when the connection does.
        if (!c.Receive(1076, &s, netdev_test::kWaitForever)) return;
        std::lock_guard<std::mutex> g(lock);
        slices.push_back(s);
      }
    };
  }
};

class TalkBackTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // A microphone whose sample n is (n mod 256 - 128) in the high byte and 0x55 in the low one.
    platform::SetSoundInputMaker([] {
      // The low byte 0x55 is there to be lost: the sent samples must have 0 in its place. The
      // first sample is 0x8055, so its high byte is 0x80.
      return platform::MakeNullSoundInput([](uint64_t frame, int, int) {
        return static_cast<int16_t>(static_cast<uint16_t>(((frame & 0xFF) ^ 0x80) << 8 | 0x55));
      });
    });
  }
  void TearDown() override {
    TransferTest::TearDown();
    // The maker is shared by the whole program, so it is reset to keep this microphone out of
    // later tests.
    platform::SetSoundInputMaker({});
  }
};

TEST_F(TalkBackTest, EachCapturedBlockIsOneFrameOfOneSlice) {
  auto peer = std::make_shared<TalkPeer>();
  recorder.onTransfer = peer->Script();
  PK_HLOGIN l = Login();
  ASSERT_EQ(PK_StartDualSpeak(l), 1);
  // Three frames are enough to see the frame counter at 20 go up by one from 0.
  ASSERT_TRUE(WaitUntil([&] { return peer->Count() >= 3; }));
  EXPECT_EQ(PK_StopDualSpeak(l), 1);

  auto logins = LoginsOf(0xE0010006);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "admin");
  // Unlike the file list and download logins, which carry the session's time stamp, this one has
  // 0.
  EXPECT_EQ(logins[0].timeStamp, 0u);
  EXPECT_EQ(logins[0].option, 0u);
  EXPECT_EQ(logins[0].param, 0u);

  std::lock_guard<std::mutex> g(peer->lock);
  for (size_t i = 0; i < peer->slices.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& p = peer->slices[i];
    EXPECT_EQ(p.substr(0, 4), "KLEP");
    // A slice packet keeps its full size of 1076 bytes even though the block fills 800 of its 1024
    // data bytes. The data ends at 52 + 800 = 852, and the remaining 224 bytes are zero.
    EXPECT_EQ(GetLe32(p, 12), 1056u);
    EXPECT_EQ(GetLe32(p, 20), i) << "the frame counter";
    EXPECT_EQ(GetLe32(p, 24), 800u);
    EXPECT_EQ(GetLe16(p, 28), 1u) << "the number of slices of the frame";
    EXPECT_EQ(GetLe16(p, 30), 800u);
    EXPECT_EQ(GetLe32(p, 40), 0u);
    EXPECT_EQ(GetLe32(p, 44), 9u);
    // Low bytes 0; the high bytes count on by one per sample, as the microphone gave them.
    const auto high = [&](size_t s) { return static_cast<uint8_t>(p[52 + 2 * s + 1]); };
    for (size_t s = 0; s < 400; ++s) {
      ASSERT_EQ(p[52 + 2 * s], 0) << s;
      // Compared with the block's own first sample, modulo 256, so the check proves that samples
      // inside a block are consecutive without tying a block to a position in the recording.
      ASSERT_EQ(high(s), static_cast<uint8_t>(high(0) + s)) << s;
    }
    EXPECT_EQ(p.substr(852), std::string(224, '\0'));
  }
  EXPECT_EQ(static_cast<uint8_t>(peer->slices[0][53]), 0x80) << "the first sample: 0 - 128";
}

TEST_F(TalkBackTest, StopEndsTheFramesAndAStartAfterItSendsAgain) {
  auto peer = std::make_shared<TalkPeer>();
  recorder.onTransfer = peer->Script();
  PK_HLOGIN l = Login();
  ASSERT_EQ(PK_StartDualSpeak(l), 1);
  ASSERT_TRUE(WaitUntil([&] { return peer->Count() >= 2; }));
  EXPECT_EQ(PK_StopDualSpeak(l), 1);
  // The count is taken right after the stop returns, so a sender still running at that point would
  // show within the 200 milliseconds that follow.
  const size_t afterStop = peer->Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer->Count(), afterStop) << "nothing after the stop";
  ASSERT_EQ(PK_StartDualSpeak(l), 1);
  // The peer collects the slices of both connections in one list, so the second talk has to add to
  // the earlier count.
  ASSERT_TRUE(WaitUntil([&] { return peer->Count() >= afterStop + 2; }));
  EXPECT_EQ(LoginsOf(0xE0010006).size(), 2u) << "a new connection";
  // A recorder that has gone: the start fails and leaves nothing running.
  recorder.Server().StopListening();
  EXPECT_EQ(PK_StartDualSpeak(l), 0);
  // Stopping after a failed start is allowed and reports success, as there is nothing left to end.
  EXPECT_EQ(PK_StopDualSpeak(l), 1);
  EXPECT_EQ(PK_LoginOut(l), 1);
}

TEST_F(TalkBackTest, LogoutWhileTalkingEndsCaptureAndSender) {
  auto peer = std::make_shared<TalkPeer>();
  recorder.onTransfer = peer->Script();
  PK_HLOGIN l = Login();
  ASSERT_EQ(PK_StartDualSpeak(l), 1);
  ASSERT_TRUE(WaitUntil([&] { return peer->Count() >= 1; }));
  // No stop comes first, so the logout itself has to end the capture and the sender before it
  // returns.
  EXPECT_EQ(PK_LoginOut(l), 1);
  const size_t n = peer->Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer->Count(), n);
}

}  // namespace
