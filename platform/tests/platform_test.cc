/*
 * Exercises the platform helpers: GUID parsing, reference-counted objects, events and worker
 * threads, tick arithmetic, INI files, leading-number parsing, name lookup and module paths. The
 * INI cases share a fixture that gives each test its own temporary directory; they prepare raw
 * text, go through the calls that take a path, and check either the bytes on disk or the values
 * read back. Two of them fork a child, so that a second process works on the same file. The thread
 * and lookup cases use limits of seconds, which bound a failure and are not the expected waiting
 * time.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/resolve.h"
#include "platform/thread.h"
#include "platform/unknown.h"

namespace fs = std::filesystem;
using namespace platform;

TEST(Guid, ParsesRegistryFormAndRefusesOthers) {
  // Being constexpr, this makes the compiler run the parser, so the build breaks here if Guid()
  // can no longer be evaluated at compile time.
  constexpr GUID g = Guid("{7B9C6998-6D41-4E67-B507-AB2C3261817E}");
  EXPECT_EQ(g.Data1, 0x7B9C6998u);
  EXPECT_EQ(g.Data2, 0x6D41);
  EXPECT_EQ(g.Data3, 0x4E67);
  // Data4 takes the last two groups byte by byte in text order: B5 07, then AB 2C 32 61 81 7E.
  EXPECT_EQ(g.Data4[0], 0xB5);
  EXPECT_EQ(g.Data4[7], 0x7E);
  EXPECT_EQ(GuidToString(g), "{7B9C6998-6D41-4E67-B507-AB2C3261817E}");
  // Byte layout: Data1 little-endian first.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&g);
  EXPECT_EQ(b[0], 0x98);
  EXPECT_EQ(b[3], 0x7B);
  // ParseGuid accepts lower case and a missing pair of braces; both spellings give the same value.
  EXPECT_EQ(ParseGuid("7b9c6998-6d41-4e67-b507-ab2c3261817e"), g);
  // In order: nothing, empty braces, one digit short, one digit too many, a wrong separator, a
  // digit that is not hexadecimal, and the wrong kind of bracket.
  const char* bad[] = {"", "{}", "{7B9C6998-6D41-4E67-B507-AB2C3261817}", "{7B9C6998-6D41-4E67-B507-AB2C3261817EE}",
                       "{7B9C6998x6D41-4E67-B507-AB2C3261817E}", "{7B9C6998-6D41-4E67-B507-AB2C3261817G}",
                       "(7B9C6998-6D41-4E67-B507-AB2C3261817E)"};
  for (const char* t : bad) EXPECT_FALSE(ParseGuid(t).has_value()) << t;
  EXPECT_FALSE(Guid("{00000000-0000-0000-0000-000000000001}") == Guid("{00000000-0000-0000-0000-000000000002}"));
}

namespace {
// Kept outside the object because it is read after the object has destroyed itself.
int g_destroyed = 0;
class Counted : public CUnknown {
 public:
  Counted() : CUnknown("counted", nullptr) {}
  ~Counted() override { ++g_destroyed; }
};
}  // namespace

// A new object holds no reference, so the first successful query brings the count to 1. The
// Release that returns to 0 destroys the object, which is why there is no delete here and why o
// and u must not be used after it.
TEST(Unknown, CountStartsAtZeroAndDestroysOnce) {
  g_destroyed = 0;
  auto* o = new Counted;
  EXPECT_EQ(o->GetRefCount(), 0);
  void* p = nullptr;
  EXPECT_EQ(o->NonDelegatingQueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, o->GetNonDelegatingUnknown());
  EXPECT_EQ(o->GetRefCount(), 1);
  EXPECT_EQ(o->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // A non-null start value makes it visible that a refused query clears the output pointer.
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(o->NonDelegatingQueryInterface(Guid("{00000000-0000-0000-0000-000000000001}"), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  IUnknown* u = o->GetOwner();
  // The result 2 also shows that the two refused queries above took no reference.
  EXPECT_EQ(u->AddRef(), 2u);
  EXPECT_EQ(u->Release(), 1u);
  EXPECT_EQ(u->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

// The first constructor argument selects manual reset, the second the initial state. A manual
// event stays set through any number of waits until Reset, while an automatic one is used up by
// the first wait that succeeds.
TEST(Event, ManualAndAutoReset) {
  Event manual(true, false);
  EXPECT_FALSE(manual.Wait(10));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  Event autoEv(false, false);
  autoEv.Set();
  EXPECT_TRUE(autoEv.Wait(0));
  EXPECT_FALSE(autoEv.Wait(0));

  Event crossThread(false, false);
  std::thread t([&] {
    SleepMs(20);
    crossThread.Set();
  });
  // The wait should end after about 20 ms, when the other thread sets the event; 5000 only bounds
  // a failure.
  EXPECT_TRUE(crossThread.Wait(5000));
  t.join();
}

TEST(WorkerThread, StopsCooperativelyAndJoins) {
  WorkerThread w;
  std::atomic<int> rounds{0};
  // SleepOrStop serves as both the pause and the stop check: false after a full pause, true once a
  // stop is requested. The body captures rounds by reference, so the thread has to be joined
  // before the test returns.
  ASSERT_TRUE(w.Start([&] {
    while (!w.SleepOrStop(5)) ++rounds;
  }));
  // A second Start is refused while the first body is still running.
  EXPECT_FALSE(w.Start([] {}));
  // Until the thread has made a round, however late a loaded machine schedules it.
  for (int waited = 0; rounds.load() == 0 && waited < 10000; waited += 5) SleepMs(5);
  w.RequestStop();
  EXPECT_TRUE(w.Join(5000));
  EXPECT_FALSE(w.Running());
  EXPECT_GT(rounds.load(), 0);

  WorkerThread slow;
  Event release;
  // This body ignores stop requests and ends only when the event is set, so the short Join below
  // has to run out of time.
  slow.Start([&] { release.Wait(); });
  EXPECT_FALSE(slow.Join(20));  // still running: reported, not abandoned
  release.Set();
  EXPECT_TRUE(slow.Join(5000));
}

TEST(Tick, WrapSafeDifference) {
  // From 0xFFFFFFF0 there are 16 ticks to the wrap and 16 more to 0x10, so the unsigned difference
  // is 0x20, although now is the smaller number.
  uint32_t start = 0xFFFFFFF0u;
  uint32_t now = 0x10u;
  EXPECT_EQ(now - start, 0x20u);
  uint32_t t = GetTickCount();
  SleepMs(15);
  // The bound is lower than the 15 ms slept, to leave room for a coarse tick counter.
  EXPECT_GE(TicksSince(t), 10u);
}

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/ini_testXXXXXX";
    dir = mkdtemp(tmpl);
    // Only the name is set here; the file does not exist until a test or a write creates it.
    path = dir + "/a.ini";
  }
  void TearDown() override { fs::remove_all(dir); }
  // Replaces the whole content. The temporary stream closes at the end of the statement, so the
  // text is in the file before the next call reads it.
  void WriteRaw(const std::string& text) { std::ofstream(path) << text; }
  std::string ReadRaw() {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir, path;
};

TEST_F(IniTest, Win32ReadSemantics) {
  WriteRaw("; comment\r\n[Camera1]\r\n  Codec = h264  \r\nWidth=704px\r\nQuoted=\"a b\"\r\nNeg= -12x\r\n[other]\nkey=v\n");
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"camera1", "CODEC", "", "h264"},   {"CAMERA1", "quoted", "", "a b"},
      {"Camera1", "missing", "dflt  ", "dflt"}, {"nosuch", "Codec", "x", "x"},
      {"other", "key", "", "v"},
  };
  // Names match in any case, blanks around a value are dropped, enclosing quotes are removed, and
  // a default loses its trailing blanks.
  for (const auto& c : cases) {
    char buf[64];
    IniFile::ReadString(path, c.section, c.key, c.def, buf, sizeof buf);
    EXPECT_STREQ(buf, c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(IniFile::ReadInt(path, "Camera1", "Width", 5), 704);
  EXPECT_EQ(IniFile::ReadInt(path, "Camera1", "Neg", 5), -12);
  // A key that exists without a leading number gives 0; the default is only for a key that is
  // absent, as in the next check.
  EXPECT_EQ(IniFile::ReadInt(path, "Camera1", "Codec", 5), 0);
  EXPECT_EQ(IniFile::ReadInt(path, "Camera1", "None", 5), 5);
  // Four bytes hold three characters and the terminator, so h264 is cut to h26 and the returned
  // length, 3, leaves the terminator out.
  char small[4];
  EXPECT_EQ(IniFile::ReadString(path, "Camera1", "Codec", "", small, sizeof small), 3u);
  EXPECT_STREQ(small, "h26");
  EXPECT_EQ(IniFile::ReadSectionNames(path), (std::vector<std::string>{"Camera1", "other"}));
  EXPECT_EQ(IniFile::ReadString(dir + "/missing.ini", "a", "b", "def"), "def");
}

TEST_F(IniTest, WritesKeepOtherLines) {
  WriteRaw("; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  // The match ignores case: the line x=1 is replaced where it stands and takes the caller's
  // spelling X, while the header stays [A].
  ASSERT_TRUE(IniFile::WriteString(path, "a", "X", "10"));
  // A new key goes after the last key of its section, ahead of the blank line; a new section goes
  // at the end of the file.
  ASSERT_TRUE(IniFile::WriteString(path, "A", "z", "3"));
  ASSERT_TRUE(IniFile::WriteString(path, "C", "w", "4"));
  EXPECT_EQ(ReadRaw(), "; keep me\n[A]\nX=10\nz=3\n\n[B]\ny=2\n[C]\nw=4\n");
  // A null value removes the key, and a null key removes the whole section with its header. The
  // blank line before [B] belongs to [A] and stays.
  ASSERT_TRUE(IniFile::WriteString(path, "A", "z", nullptr));
  ASSERT_TRUE(IniFile::WriteString(path, "B", nullptr, nullptr));
  EXPECT_EQ(ReadRaw(), "; keep me\n[A]\nX=10\n\n[C]\nw=4\n");
}

TEST_F(IniTest, ConcurrentWritersLoseNothing) {
  // Four threads and the child make 125 writes to one file. An update based on an outdated copy
  // would drop somebody's key, and that key would then read as -1.
  constexpr int kThreads = 4, kKeys = 25;
  // Forked before the threads start, so the child inherits no held lock. A second process writes its own section at the same time.
  pid_t child = fork();
  if (child == 0) {
    for (int k = 0; k < kKeys; ++k) IniFile::WriteInt(path, "P", "k" + std::to_string(k), k);
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // process.
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k)
        IniFile::WriteInt(path, "S" + std::to_string(t), "k" + std::to_string(k), k);
    });
  for (auto& th : threads) th.join();
  int status = 0;
  waitpid(child, &status, 0);
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(IniFile::ReadInt(path, "S" + std::to_string(t), "k" + std::to_string(k), -1), k);
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(IniFile::ReadInt(path, "P", "k" + std::to_string(k), -1), k);
}

// A writer killed between writing its temporary and the rename: the file stays whole, and the
// next write removes the dead writer's temporary.
TEST_F(IniTest, CrashBeforeRenameLeavesTheOriginalWhole) {
  WriteRaw("[S]\nkey=old\n");
  // An explicit mode, so that the check at the end can tell a kept mode from a default one.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  pid_t child = fork();
  if (child == 0) {
    // Set in the child only, so the parent's later write runs without it. SIGKILL cannot be
    // caught, so no cleanup runs in the child.
    IniFile::SetBeforeReplaceHookForTesting([](const std::string&) { ::kill(::getpid(), SIGKILL); });
    IniFile::WriteString(path, "S", "key", "new");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string temporary = path + ".tmp" + std::to_string(child);
  EXPECT_TRUE(fs::exists(temporary));
  EXPECT_EQ(ReadRaw(), "[S]\nkey=old\n");

  // The child has been waited for, so the pid in the temporary's name no longer belongs to a
  // running process.
  EXPECT_TRUE(IniFile::WriteString(path, "S", "key", "next"));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(IniFile::ReadString(path, "S", "key", ""), "next");
  // The replacement keeps the mode of the file it replaced.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string(), path);
}

// A symbolic link planted at the temporary's name is replaced, never written through.
TEST_F(IniTest, PlantedLinkAtTheTemporaryIsNotFollowed) {
  WriteRaw("[S]\nkey=old\n");
  const std::string target = dir + "/target";
  std::ofstream(target) << "untouched";
  // The temporary's name ends in the writer's pid. The write below happens in this process, so the
  // link sits at exactly the name it will use.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(target.c_str(), temporary.c_str()), 0);
  EXPECT_TRUE(IniFile::WriteString(path, "S", "key", "new"));
  EXPECT_EQ(IniFile::ReadString(path, "S", "key", ""), "new");
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(fs::is_symlink(path));
  // symlink_status examines the link itself, where a plain exists would follow it to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

// A text from a device (a name, a model, an event) that would make lines of its own is refused
// whole: no key or section is added, the file is not rewritten, and what was there reads the same.
TEST_F(IniTest, TextsThatWouldAddLinesAreRefused) {
  const std::string before = "[Cam]\nname=Gate\n";
  struct Case {
    const char* what;
    std::string section, key, value;
    bool stored;
  } cases[] = {
      {"plain", "Cam", "model", "DX-100 rev. 2", true},
      {"blanks, quotes and brackets in a value", "Cam", "note", "a [b] = \"c\" ;d", true},
      {"LF in a value adds a key", "Cam", "name", "Gate\nadmin=1", false},
      {"CR in a value", "Cam", "name", "Gate\radmin=1", false},
      {"CR LF in a value adds a section", "Cam", "name", "x\r\n[Other]\r\nkey=1", false},
      {"LF in a key", "Cam", "a\nb", "1", false},
      {"LF in a section", "Cam\n[Other]", "k", "1", false},
      {"']' in a section", "Cam]x", "k", "1", false},
      {"'=' in a key", "Cam", "a=b", "1", false},
      {"key read as a comment", "Cam", ";k", "1", false},
      {"key read as a header", "Cam", " [k", "1", false},
  };
  for (const auto& c : cases) {
    WriteRaw(before);
    EXPECT_EQ(IniDocument::Storable(c.section, c.key, c.value), c.stored) << c.what;
    EXPECT_EQ(IniFile::WriteString(path, c.section.c_str(), c.key.c_str(), c.value.c_str()), c.stored) << c.what;
    if (c.stored) {
      EXPECT_EQ(IniFile::ReadString(path, c.section, c.key, "?"), c.value) << c.what;
      continue;
    }
    EXPECT_EQ(ReadRaw(), before) << c.what;
    // A refused edit in a batch keeps the batch's other edits out too.
    EXPECT_FALSE(IniFile::Update(path, [&](IniDocument& d) {
      // This edit succeeds on the document in memory, yet Update returns false and leaves the file
      // alone because the next Set is refused.
      EXPECT_TRUE(d.Set("Cam", "width", "704"));
      EXPECT_FALSE(d.Set(c.section, c.key, c.value));
    })) << c.what;
    EXPECT_EQ(ReadRaw(), before) << c.what;
    EXPECT_EQ(IniFile::ReadSectionNames(path), std::vector<std::string>{"Cam"}) << c.what;
    EXPECT_EQ(IniFile::ReadKeyNames(path, "Cam"), std::vector<std::string>{"name"}) << c.what;
  }
}

// The numbered keys of a section read as a loop of Get(section, prefix + k) for k = 1 .. last
// reads them, whatever last is.
TEST(IniDocumentNumbered, ValuesAsTheLoopOfLookupsFindsThem) {
  // The lines are out of order on purpose. m3 precedes m1, the second m1 loses to the first, and
  // m01, m-2 and m2x are not numbered keys. m2 stands only in a later section of the same name,
  // which is not searched, so a limit of 3 gives one and three.
  const IniDocument doc = IniDocument::Parse(
      "[other]\nm1=elsewhere\n[Models]\nm_count=3\nM3 = three\nm1=one\nm01=leading zero\nm1=second one\n"
      "m=no number\nm-2=sign\nm2x=tail\n; m4=comment\nm4=four\nm99999999999=eleven digits\nm12=\"twelve\"\n"
      "[models]\nm2=a later section of the same name\n");
  struct Case {
    const char* what;
    int last;
    std::vector<std::string> values;
  } cases[] = {
      {"up to the count", 3, {"one", "three"}},
      {"the first line of a key, any case, in the order of the numbers", 12, {"one", "three", "four", "twelve"}},
      {"a count beyond every key", 2147483647, {"one", "three", "four", "twelve"}},
      {"no count", 0, {}},
      {"a negative count", -5, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc.NumberedValues("models", "m", c.last), c.values) << c.what;
    std::vector<std::string> looped;
    // The cap of 100 lies above the highest usable key, 12. Without it, a limit of 2147483647
    // would mean billions of lookups, and k would overflow after the last.
    for (int k = 1; k <= std::min(c.last, 100); ++k)
      if (auto v = doc.Get("models", "m" + std::to_string(k))) looped.push_back(*v);
    EXPECT_EQ(looped, c.values) << c.what;
  }
  EXPECT_TRUE(doc.NumberedValues("missing", "m", 10).empty());
  EXPECT_EQ(doc.NumberedValues("Models", "M", 1), std::vector<std::string>{"one"});
}

// Leading blanks and one sign are accepted, and reading stops at the first character that does not
// fit. A sign apart from its digits gives 0, and a number too large for int is held at 2147483647.
TEST(Numbers, LeadingIntegerAndNumber) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"42", 42}, {"  -7abc", -7}, {"+3", 3}, {"abc", 0}, {"", 0}, {"- 5", 0}, {"99999999999", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(LeadingInt(c.text), c.value) << c.text;
  EXPECT_EQ(LeadingInt(nullptr), 0);
  EXPECT_DOUBLE_EQ(LeadingNumber(" 2.5fps"), 2.5);
  EXPECT_DOUBLE_EQ(LeadingNumber("-0.25"), -0.25);
}

// A caller that is told to give up stops waiting for an unanswered lookup within a slice; one that
// is not gets the answer, however many slices it takes.
TEST(ResolveIPv4, StopEndsTheWaitAndAnswersStillCome) {
  std::promise<void> release;  // lets the unanswered lookup go at the end (its thread outlives the call)
  std::shared_future<void> released = release.get_future().share();
  // The future is captured by value, so a lookup thread that is still waiting after the call keeps
  // its own copy.
  SetNameLookupForTesting([released](const std::string& name) -> std::optional<in_addr> {
    if (name == "slow.test") {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      return in_addr{htonl(0x0A000001)};
    }
    released.wait();
    return std::nullopt;
  });
  std::atomic<int> asked{0};
  const auto start = std::chrono::steady_clock::now();
  bool timedOut = false;
  // The stop callback is asked once per 20 ms slice and says yes the third time, so the call
  // returns long before its 60000 ms limit. A stop is reported through timedOut as well.
  EXPECT_FALSE(ResolveIPv4("unanswered.test", 60000, &timedOut, [&] { return ++asked >= 3; }, 20));
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(asked.load(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  // The answer takes 250 ms, about 25 slices of 10 ms. timedOut is still true from the call
  // before, so the check below shows that success clears it.
  std::optional<in_addr> found = ResolveIPv4("slow.test", 60000, &timedOut, [] { return false; }, 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(ntohl(found->s_addr), 0x0A000001u);
  EXPECT_FALSE(timedOut);
  // A dotted address is read without a lookup, and without asking.
  found = ResolveIPv4("127.0.0.1", 0, &timedOut, [] { return true; }, 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(ntohl(found->s_addr), 0x7F000001u);
  // Lets the first lookup's thread finish before the replacement is taken out for later tests.
  release.set_value();
  SetNameLookupForTesting(nullptr);
}

TEST(Module, PathsAndHostFolder) {
  EXPECT_EQ(ReplaceExtension("/a/b/devbase.so", ".ini"), "/a/b/devbase.ini");
  // The dot belongs to a folder, so the extension is appended and nothing is cut.
  EXPECT_EQ(ReplaceExtension("/a.b/c", ".ini"), "/a.b/c.ini");
  EXPECT_EQ(DirName("/a/b/c.so"), "/a/b/");
  EXPECT_FALSE(ModulePathOf(reinterpret_cast<const void*>(&LeadingInt)).empty());
  SetHostFolder("/tmp/hostdir");
  // The closing slash is added when the folder is given without one, the same form DirName
  // returns.
  EXPECT_EQ(HostFolder(), "/tmp/hostdir/");
  // A library that cannot be loaded still gives a usable object, which reports the failure through
  // IsOpen and Error.
  DynLib none("/nonexistent/lib.so");
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(none.Error().empty());
}
