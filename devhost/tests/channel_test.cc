// The channel definition: command-line values, payload sizes, record conversions, text fields, the
// writer's bounded take of a frame slot and the reader's choice between the two slots.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devhost/host_channel.h"
#include "streaming_proc_wnd.h"

using namespace devhost;

TEST(CommandLine, ValuesInProxyFormOtherCaseAndBadInput) {
  struct Case {
    const char* line;
    const char* key;
    int found;
    const char* value;
  } cases[] = {
      {"\"/opt/bin/devhost\" WindowName=\"KORVEL_PROCESS2460_CAMERA7\" PluginFile=\"/opt/a b/cam.so\"", "WindowName", 1,
       "KORVEL_PROCESS2460_CAMERA7"},
      {"\"/opt/bin/devhost\" WindowName=\"KORVEL_PROCESS2460_CAMERA7\" PluginFile=\"/opt/a b/cam.so\"", "PluginFile", 1,
       "/opt/a b/cam.so"},
      {"windowname=abc def", "WindowName", 1, "abc"},
      {"WindowName \t=\t \"x\"", "WindowName", 1, "x"},
      {"WindowName=abc\"def", "WindowName", 1, "abc"},
      {"WindowName=\"unterminated", "WindowName", 1, "unterminated"},
      {"WindowName=", "WindowName", 1, ""},
      {"PluginFile=x", "WindowName", 0, "untouched"},
      {"", "WindowName", 0, "untouched"},
  };
  for (const Case& c : cases) {
    char buffer[260];
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(GetCommandLineValue(c.line, c.key, buffer, sizeof buffer), c.found) << c.line;
    EXPECT_STREQ(buffer, c.value) << c.line;
  }
  char small[4];
  EXPECT_EQ(GetCommandLineValue("WindowName=\"abcdef\"", "WindowName", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");  // cut to size - 1
}

TEST(Commands, PayloadSizesFollowTheTable) {
  EXPECT_EQ(CommandPayloadSize(HOSTCMD_CONNECT), 656u);
  EXPECT_EQ(CommandPayloadSize(HOSTCMD_SET_AUDIO), 4u);
  EXPECT_EQ(CommandPayloadSize(HOSTCMD_QUERY_STREAM_MODE), 4u);
  EXPECT_EQ(CommandPayloadSize(HOSTCMD_GET_VIDEO_PROC_AMP), 4u);
  EXPECT_EQ(CommandPayloadSize(HOSTCMD_SET_VIDEO_PROC_AMP), 8u);
  EXPECT_EQ(CommandPayloadSize(HOSTCMD_LOAD_RTSP_CLIENT), 260u);
  for (uint32_t c : std::initializer_list<uint32_t>{HOSTCMD_START_RECEIVE, HOSTCMD_DISCONNECT, HOSTCMD_GET_VIDEO_PARAMS, HOSTCMD_QUIT, 9999u})
    EXPECT_EQ(CommandPayloadSize(c), 0u) << c;
  EXPECT_EQ(WM_HOST_STATUS, 1124u);
  EXPECT_EQ(WM_HOST_GROW_SHARED, 1125u);
}

TEST(Records, VideoParamsHoldAnOffsetInTheBlockAndComeBackNative) {
  uint8_t extra[5] = {1, 2, 3, 4, 5};
  _tagVideoParams v{};
  v.codec = CODEC_H264;
  v.port = 554;
  v.streamIndex = 1;
  v.vih.AvgTimePerFrame = 400000;
  v.vih.bmiHeader.biWidth = 1920;
  v.vih.bmiHeader.biHeight = 1080;
  v.pExtraData = extra;
  v.nExtraDataLen = 5;
  v.bExtraFlag = 1;
  SharedVideoParams s;
  ToShared(v, kHeaderSize, &s);
  EXPECT_EQ(s.extraDataOffset, kHeaderSize);
  EXPECT_EQ(s.extraDataLength, 5);
  uint8_t copy[5];
  _tagVideoParams back;
  FromShared(s, copy, &back);
  EXPECT_EQ(back.codec, CODEC_H264);
  EXPECT_EQ(back.port, 554);
  EXPECT_EQ(back.vih.AvgTimePerFrame, 400000);
  EXPECT_EQ(back.vih.bmiHeader.biHeight, 1080);
  EXPECT_EQ(back.pExtraData, copy);
  EXPECT_EQ(back.nExtraDataLen, 5);
  EXPECT_EQ(back.bExtraFlag, 1);

  v.nExtraDataLen = -3;  // a driver's nonsense length is none
  ToShared(v, kHeaderSize, &s);
  EXPECT_EQ(s.extraDataOffset, 0u);
  EXPECT_EQ(s.extraDataLength, 0);
  FromShared(s, nullptr, &back);
  EXPECT_EQ(back.pExtraData, nullptr);
}

TEST(Records, ExtraDataIsTakenOnlyInsideThePayloadArea) {
  struct Case {
    const char* name;
    uint32_t offset;
    int32_t length;
    uint64_t blockSize;
    int32_t expected;
  } cases[] = {
      {"at the payload area's start", kHeaderSize, 100, kHeaderSize + 100, 100},
      {"past a frame the reader holds", kHeaderSize + 1024, 100, kHeaderSize + 1124, 100},
      {"one byte past the block", kHeaderSize + 1024, 101, kHeaderSize + 1124, 0},
      {"inside the header", kHeaderSize - 4, 4, kHeaderSize + 100, 0},
      {"offset past the block", kHeaderSize + 200, 1, kHeaderSize + 100, 0},
      {"offset and length wrap", 0xFFFFFFF0u, 0x7FFFFFFF, kHeaderSize + 100, 0},
      {"negative length", kHeaderSize, -1, kHeaderSize + 100, 0},
      {"block shorter than its header", kHeaderSize, 1, kHeaderSize - 1, 0},
  };
  for (const Case& c : cases) {
    SharedVideoParams v{};
    v.extraDataOffset = c.offset;
    v.extraDataLength = c.length;
    EXPECT_EQ(ExtraDataLengthIn(v, c.blockSize), c.expected) << c.name;
  }
}

TEST(Records, ExtraDataGoesPastAFrameTheReaderStillHands) {
  _tagSharedFrameHeader own{};
  own.length = 1000;
  EXPECT_EQ(ExtraDataOffsetFor(own), kHeaderSize);  // free
  own.busy = kSlotTaken;
  EXPECT_EQ(ExtraDataOffsetFor(own), kHeaderSize + 1024u);
  own.length = 1024;
  EXPECT_EQ(ExtraDataOffsetFor(own), kHeaderSize + 1024u);
  own.length = 0;
  EXPECT_EQ(ExtraDataOffsetFor(own), kHeaderSize);
}

// The reader's choice: which slot's frame goes to the host next, and which full slots without a
// frame that fits are freed.
TEST(SlotRead, NeverASlotBeingWrittenOrTakenAndTheOlderOfTwoFullOnesFirst) {
  constexpr uint64_t kBlock = kHeaderSize + 4096, kSpare = kSpareHeaderSize + 4096;
  constexpr uint32_t F = kSlotFree, W = kSlotWriting, U = kSlotFull, T = kSlotTaken;
  struct Case {
    const char* name;
    uint32_t own, spare;
    int32_t ownLength, spareLength;
    uint32_t ownSequence, spareSequence;
    bool withSpare;
    int slot;
    bool freeOwn, freeSpare;
  } cases[] = {
      {"both free", F, F, 10, 10, 1, 2, true, -1, false, false},
      {"own being written", W, F, 10, 10, 1, 2, true, -1, false, false},
      {"both being written", W, W, 10, 10, 1, 2, true, -1, false, false},
      {"own being written, spare full", W, U, 10, 10, 3, 2, true, 1, false, false},
      {"own full, spare being written", U, W, 10, 10, 2, 3, true, 0, false, false},
      {"own taken, spare full", T, U, 10, 10, 1, 2, true, 1, false, false},
      {"both taken", T, T, 10, 10, 1, 2, true, -1, false, false},
      {"both full, own older", U, U, 10, 10, 1, 2, true, 0, false, false},
      {"both full, spare older", U, U, 10, 10, 2, 1, true, 1, false, false},
      {"both full, own older across the wrap", U, U, 10, 10, 0xFFFFFFFFu, 1, true, 0, false, false},
      {"no spare block", U, U, 10, 10, 2, 1, false, 0, false, false},
      {"empty frames count", U, F, 0, 0, 1, 2, true, 0, false, false},
      {"own full past the block", U, U, 4097, 10, 1, 2, true, 1, true, false},
      {"spare full past its block", U, U, 10, 4097, 2, 1, true, 0, false, true},
      {"negative lengths", U, U, -1, -1, 1, 2, true, -1, true, true},
      {"a bad length being written is the writer's", W, W, -1, 4097, 1, 2, true, -1, false, false},
  };
  for (const Case& c : cases) {
    _tagSharedFrameHeader own{};
    SpareHeader spare{};
    own.busy = c.own;
    own.length = c.ownLength;
    spare.frame.busy = c.spare;
    spare.frame.length = c.spareLength;
    spare.blockSequence = c.ownSequence;
    spare.spareSequence = c.spareSequence;
    const ReadChoice r = ChooseSlotToRead(own, kBlock, c.withSpare ? &spare : nullptr, kSpare);
    EXPECT_EQ(r.slot, c.slot) << c.name;
    EXPECT_EQ(r.free[0], c.freeOwn) << c.name;
    EXPECT_EQ(r.free[1], c.freeSpare) << c.name;
  }
}

TEST(SlotRead, OnlySlotsLeftBeingWrittenAreFreedAfterTheirDevhostEnded) {
  for (uint32_t ownState : {kSlotFree, kSlotWriting, kSlotFull, kSlotTaken}) {
    for (uint32_t spareState : {kSlotFree, kSlotWriting, kSlotFull, kSlotTaken}) {
      _tagSharedFrameHeader own{};
      SpareHeader spare{};
      own.busy = ownState;
      spare.frame.busy = spareState;
      const bool freed = FreeAbandonedSlots(own, &spare);
      EXPECT_EQ(freed, ownState == kSlotWriting || spareState == kSlotWriting) << ownState << spareState;
      EXPECT_EQ(own.busy, ownState == kSlotWriting ? kSlotFree : ownState);
      EXPECT_EQ(spare.frame.busy, spareState == kSlotWriting ? kSlotFree : spareState);
    }
  }
  _tagSharedFrameHeader own{};
  own.busy = kSlotWriting;
  EXPECT_TRUE(FreeAbandonedSlots(own, nullptr));  // without a spare block
  EXPECT_EQ(own.busy, kSlotFree);
}

TEST(Records, TextFieldsAreCutAndTerminated) {
  _tagConnectRecord r;
  std::memset(&r, 'A', sizeof r);
  TerminateTextFields(&r);
  EXPECT_EQ(std::strlen(r.address), 255u);
  EXPECT_EQ(std::strlen(r.user), 63u);
  EXPECT_EQ(std::strlen(r.password), 63u);
  EXPECT_EQ(std::strlen(r.model), 255u);
  std::string longText(300, 'x');
  CopyField(r.user, sizeof r.user, longText.c_str());
  EXPECT_EQ(std::strlen(r.user), 63u);
  CopyField(r.user, sizeof r.user, nullptr);
  EXPECT_STREQ(r.user, "");
}

class SlotTake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mutex.Create("slot_test"));
    ASSERT_TRUE(slotFreed.Create());
  }
  bool Acquire(bool withEvent = true, uint32_t* sleepers = nullptr) {
    // One slot: taken while free, written over after the last attempt, freed by a dead holder.
    bool died = false;
    auto choose = [&](bool last) {
      if (died || last) return 0;
      ++asked;
      return busy.load() != 0 ? -1 : 0;
    };
    auto holderDied = [&] {
      died = true;
      busy = 0;
      freed = true;
    };
    return AcquireSlotForWriting(mutex, choose, holderDied, withEvent ? &slotFreed : nullptr, sleepers) == 0;
  }
  // Takes the one slot only once it is free, however long that takes (the writer's own limit is
  // not what these tests measure: a loaded machine may run the reader after it). True with the
  // mutex held and the slot free; false after 20 s.
  bool AcquireOnceFree(uint32_t* sleepers = nullptr) {
    auto choose = [&](bool) { return busy.load() != 0 ? -1 : 0; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
      if (AcquireSlotForWriting(mutex, choose, [&] { freed = true; }, &slotFreed, sleepers) == 0) return true;
    return false;
  }
  platform::ProcessMutex mutex;
  platform::EventFd slotFreed;
  std::atomic<int> busy{0};
  int asked = 0;  // how often the writer looked at the slot
  bool freed = false;
};

TEST_F(SlotTake, AFreeSlotAtOnceAFullOneAfterTheAttempts) {
  ASSERT_TRUE(Acquire());
  mutex.Unlock();
  EXPECT_EQ(asked, 1);  // a free slot is taken on the first look, without a wait

  busy = 1;  // never taken by a reader: the writer overwrites after its attempts
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Acquire());
  mutex.Unlock();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kSlotAttempts * kWriterBusyWaitMs));
  EXPECT_FALSE(freed);

  busy = 1;  // a reader frees it meanwhile: taken as soon as it is free
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    busy = 0;
  });
  ASSERT_TRUE(Acquire());
  mutex.Unlock();
  reader.join();
}

TEST_F(SlotTake, StaleSignalsDoNotShortenTheLimit) {
  // Signals of frees the writer saw before the slot filled again are drained under the mutex.
  for (int i = 0; i < 3; ++i) slotFreed.Signal();
  for (bool withEvent : {true, false}) {
    SCOPED_TRACE(withEvent);
    busy = 1;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Acquire(withEvent));
    mutex.Unlock();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kSlotAttempts * kWriterBusyWaitMs));
  }
}

TEST_F(SlotTake, TheReadersSignalHandsTheSlotOver) {
  for (int round = 0; round < 20; ++round) {
    busy = 1;
    std::thread reader([&] {
      // As proxy_cam's reader: frees the slot and signals while it holds the mutex.
      ASSERT_TRUE(platform::Holds(mutex.Lock(3000)));
      busy = 0;
      slotFreed.Signal();
      mutex.Unlock();
    });
    ASSERT_TRUE(AcquireOnceFree());
    EXPECT_EQ(busy, 0);
    mutex.Unlock();
    reader.join();
  }
  EXPECT_FALSE(freed);
}

TEST_F(SlotTake, AWaitingWriterIsCountedAsASleeperSoTheReaderSignalsItsFree) {
  // As proxy_cam's reader, which signals a free only while a writer sleeps: it frees the slot once
  // it sees the writer counted, and signals only then. The writer takes the slot on that signal,
  // and is no longer counted once it has it.
  uint32_t sleepers = 0;
  for (int round = 0; round < 20; ++round) {
    busy = 1;
    bool sawSleeper = false;
    std::thread reader([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!(sawSleeper = std::atomic_ref<uint32_t>(sleepers).load() != 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      busy = 0;
      if (HasSleeper(&sleepers)) slotFreed.Signal();
    });
    ASSERT_TRUE(AcquireOnceFree(&sleepers));
    EXPECT_EQ(busy, 0);
    mutex.Unlock();
    reader.join();
    EXPECT_TRUE(sawSleeper);
    EXPECT_EQ(sleepers, 0u);
  }
  busy = 0;  // a free slot at the first look: never counted
  asked = 0;
  ASSERT_TRUE(Acquire(true, &sleepers));
  mutex.Unlock();
  EXPECT_EQ(sleepers, 0u);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(HasSleeper(nullptr));  // without a spare block every change is signalled
}

TEST_F(SlotTake, TwoSlotsTheFreeOneFirstAndATakenOneNeverWrittenOver) {
  // Slot 0 taken by the reader (it hands that frame over without the mutex), slot 1 as given.
  std::atomic<uint32_t> states[2] = {kSlotTaken, kSlotFree};
  auto choose = [&](bool last) {
    for (int i = 0; i < 2; ++i)
      if (states[i] == kSlotFree) return i;
    for (int i = 0; last && i < 2; ++i)
      if (states[i] == kSlotFull) return i;
    return -1;
  };
  auto died = [] {};
  EXPECT_EQ(AcquireSlotForWriting(mutex, choose, died, &slotFreed), 1);
  mutex.Unlock();

  states[1] = kSlotFull;  // the other slot waits unread: written over after the attempts
  EXPECT_EQ(AcquireSlotForWriting(mutex, choose, died, &slotFreed), 1);
  mutex.Unlock();

  states[1] = kSlotTaken;  // both the reader's: nothing is written, and the mutex is let go
  EXPECT_EQ(AcquireSlotForWriting(mutex, choose, died, &slotFreed), -1);
  ASSERT_EQ(mutex.Lock(0), platform::ProcessMutex::LockResult::Locked);
  mutex.Unlock();

}

TEST_F(SlotTake, ADeadHolderFreesTheSlotAndAHeldMutexGivesUpInTime) {
  pid_t pid = ::fork();
  if (pid == 0) {
    platform::ProcessMutex child;
    _exit(child.Attach(::dup(mutex.Fd())) && child.Lock(1000) == platform::ProcessMutex::LockResult::Locked ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  busy = 1;
  ASSERT_TRUE(Acquire());  // half a frame may be in the slot: dropped
  EXPECT_TRUE(freed);
  EXPECT_EQ(busy, 0);

  // Still held by this thread from the take above: another thread gives up after its waits.
  bool got = true;
  auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&] { got = Acquire(); });
  writer.join();
  EXPECT_FALSE(got);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kSlotAttempts * kWriterMutexWaitMs));
  mutex.Unlock();
}
