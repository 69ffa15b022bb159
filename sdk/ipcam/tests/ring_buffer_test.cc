// CRingBuffer: the runs at the end of the storage, wrapping, and the bounds of every operation.
#include "ring_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Bytes(unsigned n, char first = 'a') {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

std::string ReadAll(CRingBuffer& b) {
  std::string out(b.Used(), '\0');
  if (!out.empty()) {
    EXPECT_TRUE(b.Read(out.data(), b.Used()));
  }
  return out;
}

TEST(RingBuffer, WithoutStorageEverythingFails) {
  CRingBuffer b;
  char c = 0;
  EXPECT_FALSE(b.HasStorage());
  EXPECT_EQ(b.ContiguousFree(), 0u);
  EXPECT_FALSE(b.Write("x", 1));
  EXPECT_FALSE(b.Read(&c, 1));
  EXPECT_FALSE(b.Skip(0));
  EXPECT_EQ(b.PeekAt(0), 0);
  EXPECT_EQ(b.Free(), 0u);
  b.CommitWrite(1);
  EXPECT_EQ(b.Used(), 0u);
}

TEST(RingBuffer, ContiguousFreeUpToTheEndThenFromTheStart) {
  CRingBuffer b(10);
  ASSERT_TRUE(b.Write(Bytes(8).data(), 8));
  char out[5];
  ASSERT_TRUE(b.Read(out, 5));
  EXPECT_EQ(b.ContiguousFree(), 2u);
  std::memcpy(b.GetWritePointer(), "XY", 2);
  b.CommitWrite(2);
  EXPECT_EQ(b.ContiguousFree(), 5u);
  EXPECT_EQ(b.GetWritePointer()[0], 'a');  // the write position wrapped to the start
  EXPECT_EQ(ReadAll(b), "fghXY");
}

TEST(RingBuffer, WriteSplitsAtTheEnd) {
  CRingBuffer b(10);
  char scratch[7];
  ASSERT_TRUE(b.Write(Bytes(7).data(), 7));
  ASSERT_TRUE(b.Read(scratch, 7));
  ASSERT_TRUE(b.Write("WXYZ", 4));  // 3 bytes before the end, 1 at the start
  EXPECT_EQ(b.Used(), 4u);
  EXPECT_EQ(b.PeekAt(2), 'Y');
  EXPECT_EQ(b.PeekAt(3), 'Z');
  EXPECT_EQ(ReadAll(b), "WXYZ");
}

TEST(RingBuffer, EmptyBufferOffersTheWholeStorage) {
  // 3 written and 3 read leave both positions in the middle: the next receive may still take all
  // ten bytes, and they must land inside the storage (ASan checks the write below).
  CRingBuffer b(10);
  char out[3];
  ASSERT_TRUE(b.Write("abc", 3));
  ASSERT_TRUE(b.Read(out, 3));
  const unsigned run = b.ContiguousFree();
  EXPECT_EQ(run, 10u);
  std::memcpy(b.GetWritePointer(), Bytes(run, 'k').data(), run);
  b.CommitWrite(run);
  EXPECT_EQ(b.Used(), 10u);
  EXPECT_EQ(b.ContiguousFree(), 0u);
  EXPECT_EQ(ReadAll(b), Bytes(10, 'k'));
}

TEST(RingBuffer, ContiguousFreeNeverPassesTheEnd) {
  // Every fill level and start offset: the run offered ends inside the storage and never reaches
  // unread bytes.
  for (unsigned offset = 0; offset < 10; ++offset) {
    for (unsigned used = 0; used <= 10; ++used) {
      CRingBuffer b(10);
      if (offset) {
        ASSERT_TRUE(b.Write(Bytes(offset).data(), offset));
        ASSERT_TRUE(b.Skip(offset));
      }
      if (used) {
        ASSERT_TRUE(b.Write(Bytes(used).data(), used));
      }
      const unsigned run = b.ContiguousFree();
      EXPECT_LE(run, b.Free()) << offset << "/" << used;
      if (run) {
        std::memset(b.GetWritePointer(), '#', run);
        b.CommitWrite(run);
      }
      EXPECT_EQ(ReadAll(b).substr(0, used), Bytes(used)) << offset << "/" << used;
    }
  }
}

TEST(RingBuffer, Cases) {
  CRingBuffer b(10);
  EXPECT_FALSE(b.Write("abc", 0));
  EXPECT_FALSE(b.Write(nullptr, 3));
  EXPECT_FALSE(b.Write(Bytes(11).data(), 11));
  ASSERT_TRUE(b.Write("abcdefg", 7));
  EXPECT_EQ(b.PeekAt(0), 'a');
  EXPECT_EQ(b.PeekAt(6), 'g');
  EXPECT_EQ(b.PeekAt(7), 0);  // index == used
  char out[8];
  EXPECT_FALSE(b.Read(out, 8));
  EXPECT_FALSE(b.Read(nullptr, 1));
  EXPECT_FALSE(b.Read(out, 0));
  EXPECT_TRUE(b.Skip(0));
  EXPECT_EQ(b.Used(), 7u);
  EXPECT_TRUE(b.Skip(100));
  EXPECT_EQ(b.Used(), 0u);
  b.CommitWrite(11);  // more than free: nothing
  EXPECT_EQ(b.Used(), 0u);
}

TEST(RingBuffer, ResetAndInitDiscardTheContent) {
  CRingBuffer b(4);
  ASSERT_TRUE(b.Write("ab", 2));
  b.Reset();
  EXPECT_EQ(b.Used(), 0u);
  EXPECT_TRUE(b.HasStorage());
  ASSERT_TRUE(b.Write("wxyz", 4));
  ASSERT_TRUE(b.Init(0));
  EXPECT_FALSE(b.HasStorage());
  ASSERT_TRUE(b.Init(6));
  EXPECT_EQ(b.Free(), 6u);
  EXPECT_EQ(b.ContiguousFree(), 6u);
}

// The unread bytes are read in place as one run, wrapped or not, full or not, and writing goes on
// after them as before.
TEST(RingBuffer, UnreadIsOneRunInOrder) {
  struct Case {
    const char* name;
    unsigned skip;  // read before the last write
    std::string last;
  } cases[] = {{"not wrapped", 2, "cd"},
               {"wrapped", 5, "cdefg"},
               {"full and wrapped", 5, "cdefgh"},
               {"full at the start", 0, "cd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRingBuffer b(8);
    std::string all = c.skip ? "ab" + std::string(c.skip - 2, '.') : "abcdef";
    ASSERT_TRUE(b.Write(all.data(), static_cast<unsigned>(all.size())));
    ASSERT_TRUE(b.Skip(c.skip));
    if (c.skip == 0)
      all += c.last;
    else {
      all = all.substr(c.skip);
      all += c.last;
    }
    if (c.skip)
      ASSERT_TRUE(b.Write(c.last.data(), static_cast<unsigned>(c.last.size())));
    else
      ASSERT_TRUE(b.Write(c.last.data(), static_cast<unsigned>(c.last.size())));
    std::string peeked;
    for (unsigned i = 0; i < b.Used(); ++i) peeked += b.PeekAt(i);
    const auto run = b.Unread();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.data()), run.size()), peeked);
    EXPECT_EQ(peeked, all);
    const unsigned used = b.Used();
    if (b.Free()) {
      ASSERT_TRUE(b.Write("z", 1));
      EXPECT_EQ(b.PeekAt(used), 'z');
    }
    std::string read(b.Used(), '\0');
    ASSERT_TRUE(b.Read(read.data(), b.Used()));
    EXPECT_EQ(read.substr(0, used), all);
  }
  CRingBuffer none;
  EXPECT_TRUE(none.Unread().empty());
}

}  // namespace
