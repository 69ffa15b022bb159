// The stream-opening HTTP reply: status from its first bytes, the header end within its bound,
// and the codes the reader gives over a real socket (a socket pair, no port).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "devbase/netdev_types.h"
#include "netdev_test/bytes.h"
#include "netdev_test/socket_pair.h"
#include "stream_readers/reply_head.h"
#include "stream_readers/stream_input.h"

namespace {

using namespace stream_readers;

using netdev_test::Bytes;

TEST(ReplyHead, StatusOfTheFirstBytes) {
  // The four-NUL row gives its length explicitly; built from a plain C string it would be empty
  // and repeat the row above.
  struct Case {
    std::string start;
    ReplyStatus expected;
  } cases[] = {
      {"HTTP/1.1 200 O", ReplyStatus::kOk},
      {"HTTP/1.0 401 U", ReplyStatus::kUnauthorized},
      {"HTTP/1.1 404 N", ReplyStatus::kRefused},
      {"HTTP/1.1 200", ReplyStatus::kRefused},  // no blank after the code
      {"", ReplyStatus::kRefused},
      {std::string("\0\0\0\0", 4), ReplyStatus::kRefused},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyReplyStart(Bytes(c.start)), c.expected) << c.start;
}

TEST(ReplyHead, HeaderEndWithinItsBound) {
  using State = HeaderEnd::State;
  const std::string ok = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nFRAME";
  // The filler and the 4-byte blank line add up to exactly the two bounds together. The row after
  // it uses 3 in place of 4, which puts the end one byte too far. The condition keeps the
  // subtraction from going below zero.
  const std::string limit = kReplyStartBytes + kReplyHeaderLimit > 4
                                ? std::string(kReplyStartBytes + kReplyHeaderLimit - 4, 'a') + "\r\n\r\n"
                                : "";
  // The end is the offset just past the blank line: "FRAME" is 5 bytes, so the first row expects
  // 35 - 5 = 30.
  struct Case {
    const char* name;
    std::string data;
    State state;
    size_t end;
  } cases[] = {
      {"ends", ok, State::kFound, ok.size() - 5},
      {"truncated", "HTTP/1.1 200 OK\r\nServer", State::kNeedMore, 0},
      {"end on the last byte allowed", limit, State::kFound, limit.size()},
      {"one byte past the bound", std::string(kReplyStartBytes + kReplyHeaderLimit - 3, 'a') + "\r\n\r\n",
       State::kTooLong, 0},
      {"oversized without end", std::string(4000, 'x'), State::kTooLong, 0},
      {"empty", "", State::kNeedMore, 0},
  };
  for (const Case& c : cases) {
    HeaderEnd e = FindReplyHeaderEnd(Bytes(c.data));
    EXPECT_EQ(e.state, c.state) << c.name;
    // The zeros in the other rows are not compared, as an end has meaning only when one was found.
    if (c.state == State::kFound) {
      EXPECT_EQ(e.end, c.end) << c.name;
    }
  }
}

TEST(ReplyHead, ReaderCodes) {
  struct Case {
    const char* name;
    std::string sent;
    int expected;
    std::string left;  // what the next reader sees
  } cases[] = {
      {"ok, frame bytes stay", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n\xA7\x4F", NETDEV_STATUS_OK, "\xA7\x4F"},
      {"nothing", "", NETDEV_STATUS_NO_DATA, ""},
      {"unauthorized", "HTTP/1.1 401 Unauthorized\r\n\r\n", NETDEV_STATUS_UNAUTHORIZED, ""},
      {"other status", "HTTP/1.1 503 Busy\r\n\r\n", NETDEV_STATUS_CONNECT_FAILED, ""},
      {"broken off", "HTTP/1.1 200 OK\r\nServer: cam", NETDEV_STATUS_NO_DATA, ""},
      {"over-long", "HTTP/1.1 200 OK\r\n" + std::string(600, 'h') + "\r\n\r\n", NETDEV_STATUS_NO_DATA, ""},
  };
  for (const Case& c : cases) {
    netdev_test::SocketPair p;
    p.Send(c.sent);
    // Closing after the send turns a short reply into an end of stream, so the "nothing" and
    // "broken off" rows need not wait out the 2000 given below.
    p.CloseWriter();
    CStreamInput input(p.fds[0]);
    EXPECT_EQ(ReadReplyHead(input, 2000), c.expected) << c.name;
    if (c.expected == NETDEV_STATUS_OK) {
      // Bytes received along with the header must still be pending, or the next reader would lose
      // the start of its first frame.
      auto left = input.Pending();
      EXPECT_EQ(std::string(left.begin(), left.end()), c.left) << c.name;
    }
  }
}

TEST(StreamInput, ReadsPendingBytesThenTheSocket) {
  netdev_test::SocketPair p;
  std::string big(200000, 'z');
  // Distinct first and last bytes show a lost or shifted byte at either end, which a run of equal
  // letters would hide.
  big[0] = 'a';
  big.back() = 'b';
  // Sent from a second thread because a send this large can block until the other end reads.
  std::thread writer([&] { p.Send("HEAD" + big); });
  CStreamInput input(p.fds[0]);
  ASSERT_TRUE(input.Need(4, platform::Deadline::After(5000)));
  ASSERT_GE(input.Pending().size(), 4u);
  input.Consume(4);
  std::string out(big.size(), '\0');
  // Need may have taken in more than the four bytes asked for, so this read must begin with what
  // is still pending after Consume and fetch the remainder from the socket.
  EXPECT_EQ(input.ReadInto(reinterpret_cast<uint8_t*>(out.data()), out.size(), platform::Deadline::After(5000)),
            big.size());
  writer.join();
  EXPECT_EQ(out, big);
  p.CloseWriter();
  // With everything read and the writer closed, not even one byte can come.
  EXPECT_FALSE(input.Need(1, platform::Deadline::After(1000)));
  EXPECT_FALSE(input.Need(CStreamInput::kWindow + 1, platform::Deadline::After(10)));
}

}  // namespace
