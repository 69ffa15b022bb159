// The file sender speaks to the fixed port 40005, so it runs inside a network namespace of its
// own where this test may listen there: frames as slices on the video or the other connection,
// header records skipped, the end message, pacing by the stamps, and failures.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sdk_fixture.h"

using namespace videorecv_test;
using netdev_test::GetLe16;
using netdev_test::GetLe32;
using netdev_test::PutLe32;
using netdev_test::TcpConnection;

namespace {

// Frame files are built in memory, written to disk and handed to the file sender, and the tests
// check what arrives at a scripted server and at a message window. FrameFile lays out the records,
// and DecoderPeer collects logins and slices on its connection threads under one lock while the
// tests poll copies of them. A DecoderPeer must exist before a start that should succeed, because
// the sender connects to port 40005 during that call.
struct Record {
  uint32_t kind;
  uint32_t stamp;
  std::string data;
};

// The file is a 36-byte header followed by records, each a 16-byte head (tag, kind, stamp, data
// size) and its data. The first record's size field is therefore at 36 + 12 = 48.
std::string FrameFile(const std::vector<Record>& records) {
  std::string f(36, 'h');
  for (const Record& r : records) {
    std::string h = "00dc";
    PutLe32(h, 4, r.kind);
    PutLe32(h, 8, r.stamp);
    PutLe32(h, 12, static_cast<uint32_t>(r.data.size()));
    f += h + r.data;
  }
  return f;
}

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("vr_" + std::to_string(::getpid()) + "_" + name)).string();
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is used. An older file of that name is replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// Byte i is i * 13 + seed, cut to 8 bits: seed 1 gives 1, 14, 27 and so on. Different seeds make
// frames of equal size differ, as with a1 and v3.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return s;
}

// The recorder's decoder at 127.0.0.1:40005: connection 0 is the video one, 1 the other; each
// login and every slice is kept with its arrival time.
class DecoderPeer {
 public:
  struct Slice {
    int connection;
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  DecoderPeer()
      : m_server([this](TcpConnection& c) { Serve(c); }, 40005) {}
  // Gives a copy, so a test can walk the list while connection threads still append to it.
  std::vector<Slice> Slices() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_slices;
  }
  std::vector<std::string> Logins() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_logins;
  }
  // True once at least n slices are in. More may follow, so a test that needs an exact number
  // compares the size as well.
  bool WaitForSlices(size_t n) {
    return WaitUntil([&] { return Slices().size() >= n; });
  }

 private:
  // Runs once per connection: one 276-byte login, then 1076-byte slices until a receive fails,
  // which ends the connection's thread.
  void Serve(TcpConnection& c) {
    std::string login;
    if (!c.Receive(276, &login, 10000)) return;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_logins.push_back(login);
    }
    for (;;) {
      std::string s;
      if (!c.Receive(1076, &s, kWaitForever)) return;
      // Locked only after the receive, so a connection that waits for data does not block the
      // other one or the test.
      std::lock_guard<std::mutex> g(m_lock);
      m_slices.push_back({c.Index(), s, std::chrono::steady_clock::now()});
    }
  }
  static constexpr int kWaitForever = netdev_test::kWaitForever;
  std::mutex m_lock;
  std::vector<std::string> m_logins;
  std::vector<Slice> m_slices;
  // Declared last, so it is constructed after the lock and the lists its handler uses, and
  // destroyed before them.
  netdev_test::ScriptedTcpServer m_server;
};

class FileSenderNetns : public SdkTest {
 protected:
  PK_HLOGIN Login() {
    PK_LoginInfo info = LoginFor(recorder.Port());
    PK_HLOGIN l = PK_Login(&info);
    // ASSERT_NE works only in functions returning void, so a failed login is recorded here and the
    // null handle goes back to the caller.
    EXPECT_NE(l, nullptr);
    return l;
  }
};

constexpr uint32_t kEndMessage = 0x4F0;

TEST_F(FileSenderNetns, FramesAsSlicesOnTheirConnectionsThenTheEndMessage) {
  DecoderPeer peer;
  PK_HLOGIN l = Login();
  MessageLog window;
  // The sizes sit around the 1024-byte slice: 2048 makes two full slices, 2049 makes 1024 + 1024 +
  // 1, and 800 fits in one.
  const std::string v1 = Pattern(2048, 1), v2 = Pattern(2049, 2), a1 = Pattern(800, 3), v3 = Pattern(800, 4);
  const std::string path = WriteTemp("frames.bin", FrameFile({{255, 0, Pattern(200, 9)}, {0, 0, v1}, {0, 10, v2},
                                                              {1, 20, a1}, {255, 25, "head"}, {0, 30, v3}}));
  ASSERT_EQ(PK_StartFileDecoder(l, path.c_str(), kEndMessage, window.Handle()), 1);
  ASSERT_TRUE(window.WaitFor(1));
  auto messages = window.Messages();
  EXPECT_EQ(messages[0].message, kEndMessage);
  EXPECT_EQ(messages[0].wParam, 0u);
  EXPECT_EQ(messages[0].lParam, 0);
  // The end message may arrive before the peer has read everything, so the slices get a wait of
  // their own: 2 + 3 + 1 + 1 = 7, with nothing for the two records of kind 255.
  ASSERT_TRUE(peer.WaitForSlices(7));

  const auto logins = peer.Logins();
  ASSERT_EQ(logins.size(), 2u);
  for (const std::string& login : logins) {
    EXPECT_EQ(GetLe32(login, 4), 0x00010001u);
    EXPECT_EQ(GetLe32(login, 8), 0u);
    EXPECT_EQ(std::string(login.c_str() + 20), "admin");
    EXPECT_EQ(std::string(login.c_str() + 36), "secret");
    EXPECT_EQ(GetLe32(login, 52), 0u) << "time 0";
    EXPECT_EQ(GetLe32(login, 56), 0u) << "no alarm connection";
  }

  struct Want {
    int connection;
    uint32_t total, slice, bytes, kind, stamp;
    std::string data;
  };
  const std::vector<Want> video = {
      {0, 2048, 0, 1024, 0, 0, v1.substr(0, 1024)}, {0, 2048, 1, 1024, 0, 0, v1.substr(1024)},
      {0, 2049, 0, 1024, 0, 10, v2.substr(0, 1024)}, {0, 2049, 1, 1024, 0, 10, v2.substr(1024, 1024)},
      {0, 2049, 2, 1, 0, 10, v2.substr(2048)},       {0, 800, 0, 800, 0, 30, v3}};
  const std::vector<Want> other = {{1, 800, 0, 800, 1, 20, a1}};
  std::vector<DecoderPeer::Slice> got[2];
  // Each connection has its own thread, so only the order within one connection is fixed; the
  // slices are split before they are compared.
  for (const auto& s : peer.Slices()) got[s.connection].push_back(s);
  ASSERT_EQ(got[0].size(), video.size());
  ASSERT_EQ(got[1].size(), other.size());
  for (int c = 0; c < 2; ++c) {
    const auto& wants = c == 0 ? video : other;
    for (size_t i = 0; i < wants.size(); ++i) {
      SCOPED_TRACE(std::to_string(c) + ":" + std::to_string(i));
      const std::string& p = got[c][i].bytes;
      const Want& w = wants[i];
      EXPECT_EQ(p.substr(0, 4), "KLEP");
      EXPECT_EQ(GetLe32(p, 4), 0u);
      // 1056 is the slice's 1076 bytes less the first 20.
      EXPECT_EQ(GetLe32(p, 12), 1056u);
      EXPECT_EQ(GetLe32(p, 20), 0u) << "sequence 0 from the file sender";
      EXPECT_EQ(GetLe32(p, 24), w.total);
      EXPECT_EQ(GetLe16(p, 28), w.slice);
      EXPECT_EQ(GetLe16(p, 30), w.bytes);
      EXPECT_EQ(GetLe32(p, 40), w.kind);
      EXPECT_EQ(GetLe32(p, 44), w.stamp);
      EXPECT_EQ(p.substr(52, w.bytes), w.data);
      // Slices have a fixed size: a short one is filled up with zeros, 1023 of them after the last
      // byte of v2.
      EXPECT_EQ(p.substr(52 + w.bytes), std::string(1024 - w.bytes, '\0'));
    }
  }
  EXPECT_EQ(PK_StopFileDecoder(l), 1);
  std::filesystem::remove(path);
}

TEST_F(FileSenderNetns, EndsWithTheMessageAndSendsNothingForHeaderRecordsOrBadRecords) {
  struct Case {
    const char* name;
    std::string file;
    size_t slices;
  };
  std::string cut = FrameFile({{0, 0, Pattern(100, 1)}, {0, 5, Pattern(100, 2)}});
  // The second record now has 99 of its declared 100 bytes, so only the first is sent.
  cut.resize(cut.size() - 1);
  std::string huge = FrameFile({{0, 0, Pattern(10, 1)}});
  // One byte above the largest frame of 184320, written over the size field of the first record.
  PutLe32(huge, 36 + 12, 184321);
  const Case cases[] = {
      {"only header records", FrameFile({{255, 0, Pattern(200, 1)}, {255, 10, Pattern(3, 1)}}), 0},
      {"file header only", std::string(36, 'h'), 0},
      {"empty file", "", 0},
      {"last record cut short", cut, 1},
      {"data longer than the frame buffer", huge, 0},
      {"stamps going back", FrameFile({{0, 100000, "a"}, {0, 5, "b"}, {1, 7, "c"}}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case starts its slice count at 0 and frees the fixed port for the next
    // one.
    DecoderPeer peer;
    PK_HLOGIN l = Login();
    MessageLog window;
    const std::string path = WriteTemp("case.bin", c.file);
    ASSERT_EQ(PK_StartFileDecoder(l, path.c_str(), kEndMessage, window.Handle()), 1);
    ASSERT_TRUE(window.WaitFor(1));
    EXPECT_EQ(window.Messages()[0].message, kEndMessage);
    EXPECT_TRUE(peer.WaitForSlices(c.slices));
    EXPECT_EQ(PK_StopFileDecoder(l), 1);
    // Checked again after the stop, because the wait above is also satisfied by too many slices,
    // above all when none are expected.
    EXPECT_EQ(peer.Slices().size(), c.slices);
    EXPECT_EQ(PK_LoginOut(l), 1);
    std::filesystem::remove(path);
  }
}

TEST_F(FileSenderNetns, FramesGoInThePaceOfTheirStamps) {
  DecoderPeer peer;
  PK_HLOGIN l = Login();
  MessageLog window;
  const std::string path =
      WriteTemp("paced.bin", FrameFile({{0, 1000, "v0"}, {1, 5000, "a0"}, {0, 1150, "v1"}, {0, 1300, "v2"}}));
  // Taken before the start, so the time to connect is included. That can only lengthen the
  // measured span, and only a lower bound is checked.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(PK_StartFileDecoder(l, path.c_str(), kEndMessage, window.Handle()), 1);
  ASSERT_TRUE(window.WaitFor(1));
  ASSERT_TRUE(peer.WaitForSlices(4));
  auto slices = peer.Slices();
  // If the frame with stamp 1300 is not found, this stays at the clock's epoch and the comparison
  // below fails.
  std::chrono::steady_clock::time_point last{};
  for (const auto& s : slices)
    if (s.connection == 0 && GetLe32(s.bytes, 44) == 1300) last = s.at;
  // The third video frame goes 300 ms after the first at the earliest; the audio frame, the first
  // of its own pair, does not hold the video back.
  EXPECT_GE(last - start, std::chrono::milliseconds(300));
  EXPECT_EQ(PK_StopFileDecoder(l), 1);
  std::filesystem::remove(path);
}

TEST_F(FileSenderNetns, StartFailuresAndAStopOrLogoutWhileSending) {
  PK_HLOGIN l = Login();
  MessageLog window;
  const std::string path = WriteTemp("slow.bin", FrameFile({{0, 0, "a"}, {0, 3600000, "b"}}));
  EXPECT_EQ(PK_StartFileDecoder(l, "/nonexistent/frames.bin", kEndMessage, window.Handle()), 0);
  // The same call succeeds further down, once a peer is listening.
  EXPECT_EQ(PK_StartFileDecoder(l, path.c_str(), kEndMessage, window.Handle()), 0) << "nothing listens at 40005";
  {
    DecoderPeer peer;
    // The second frame is due an hour after the first: the stop ends the wait.
    ASSERT_EQ(PK_StartFileDecoder(l, path.c_str(), kEndMessage, window.Handle()), 1);
    ASSERT_TRUE(peer.WaitForSlices(1));
    EXPECT_EQ(PK_StopFileDecoder(l), 1);
    ASSERT_EQ(PK_StartFileDecoder(l, path.c_str(), kEndMessage, window.Handle()), 1);
    // The peer counts across both starts: one slice from the stopped run and one from this run.
    ASSERT_TRUE(peer.WaitForSlices(2));
    EXPECT_EQ(PK_LoginOut(l), 1) << "the logout stops the sender";
  }
  // Neither a failed start nor a sender stopped early posts the end message.
  EXPECT_TRUE(window.Messages().empty());
  std::filesystem::remove(path);
}

}  // namespace
