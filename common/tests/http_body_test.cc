// The chunked body decoder and the reply filter over it: well-formed bodies cut into reads at every
// place and decoded in place, the bounds that end a bad body, which headers name the coding, and
// the receive that passes over blocks of framing alone.
#include "common/http_body.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace netdev {
namespace {

// The outcome of one whole body. A body cut short leaves done false with error kNone, so the two
// fields together tell "needs more bytes" from "broken".
struct Decoded {
  std::string payload;
  bool done;
  ChunkedError error;
};

// Feeds body in pieces of step bytes (0: at once), each decoded in place in a copy of itself.
Decoded Decode(const std::string& body, size_t step = 0) {
  // One decoder serves all the pieces, since the place it reached in the framing must carry over
  // from one Feed to the next.
  CChunkedDecoder d;
  Decoded out;
  for (size_t at = 0; at < body.size();) {
    // The last piece is clipped to what is left. With step 0 the first piece is the whole body and
    // the loop ends after one pass; an empty body never reaches Feed, so the fresh decoder's state
    // is what gets checked.
    const size_t n = step ? std::min(step, body.size() - at) : body.size();
    std::string piece = body.substr(at, n);
    auto* bytes = reinterpret_cast<uint8_t*>(piece.data());
    // Input and output are the same buffer. That can work because framing is dropped and nothing
    // is added, so the payload never outgrows the bytes read; the check below holds Feed to it.
    const size_t got = d.Feed({bytes, piece.size()}, bytes);
    EXPECT_LE(got, piece.size());
    out.payload.append(piece, 0, got);
    at += n;
  }
  // Read only after the last piece. Feed goes on being called after an end or an error, so bytes
  // that follow must change neither the state nor the payload: "zz" and then a good chunk still
  // gives kBadSize and no payload.
  out.done = d.Done();
  out.error = d.Error();
  return out;
}

// The size bounds sit on the edge of 64 bits: sixteen F digits are 2^64 - 1 and fit, while 1 and
// sixteen zeros are 2^64 and overflow. Leading zeros do not overflow, so an endless run of them
// has to be stopped by the line limit instead. Payload decoded before a fault still comes out:
// "3", then "abcd", yields "abc" and then kMissingLineEnd at the d.
TEST(ChunkedDecoder, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::string payload;  // what comes out before the end or the error
    // True only once the empty line after the last chunk and its trailers has been read; the zero
    // size line alone is not enough.
    bool done;
    ChunkedError error;
  } cases[] = {
      {"two chunks and the last", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", true, ChunkedError::kNone},
      {"upper-case hex, leading zeros", "000A\r\n0123456789\r\n0\r\n\r\n", "0123456789", true, ChunkedError::kNone},
      {"lower-case hex", "a\r\n0123456789\r\n0\r\n\r\n", "0123456789", true, ChunkedError::kNone},
      {"extensions dropped", "3;name=value\r\nabc\r\n3 ; x\r\ndef\r\n0;last\r\n\r\n", "abcdef", true,
       ChunkedError::kNone},
      {"trailers dropped", "3\r\nabc\r\n0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n", "abc", true, ChunkedError::kNone},
      {"bare LF line ends", "3\nabc\n0\n\n", "abc", true, ChunkedError::kNone},
      {"bytes after the end ignored", "3\r\nabc\r\n0\r\n\r\n5\r\nhello\r\n", "abc", true, ChunkedError::kNone},
      {"CR LF inside the data kept", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n", true, ChunkedError::kNone},
      {"truncated in the data", "5\r\nhel", "hel", false, ChunkedError::kNone},
      {"truncated before the last chunk", "3\r\nabc\r\n", "abc", false, ChunkedError::kNone},
      {"truncated in the trailers", "3\r\nabc\r\n0\r\nX-A: 1\r\n", "abc", false, ChunkedError::kNone},
      {"empty", "", "", false, ChunkedError::kNone},
      {"no hex digit", "x\r\nabc\r\n", "", false, ChunkedError::kBadSize},
      {"empty size line", "\r\n3\r\nabc\r\n", "", false, ChunkedError::kBadSize},
      {"junk after the digits", "3x\r\nabc\r\n", "", false, ChunkedError::kBadSize},
      {"sign before the digits", "-3\r\nabc\r\n", "", false, ChunkedError::kBadSize},
      {"seventeen hex digits", "10000000000000000\r\n", "", false, ChunkedError::kSizeOverflow},
      {"sixteen hex digits fit", "FFFFFFFFFFFFFFFF\r\nab", "ab", false, ChunkedError::kNone},
      {"size line without end", std::string(kChunkLineLimit + 1, '0'), "", false, ChunkedError::kLineTooLong},
      {"extension without end", "3;" + std::string(kChunkLineLimit, 'e'), "", false, ChunkedError::kLineTooLong},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", "abc", false, ChunkedError::kMissingLineEnd},
      {"no CR LF after the data", "3\r\nabc4\r\ndefg\r\n", "abc", false, ChunkedError::kMissingLineEnd},
      {"CR without LF in the size line", "3\rabc", "", false, ChunkedError::kBareCr},
      {"CR without LF after the data", "3\r\nabc\rX", "abc", false, ChunkedError::kBareCr},
      {"trailers without end", "0\r\n" + std::string(kChunkTrailerLimit + 1, 't'), "", false,
       ChunkedError::kTrailerTooLong},
      {"a second chunk after an error", "zz\r\n3\r\nabc\r\n", "", false, ChunkedError::kBadSize},
  };
  for (const Case& c : cases) {
    // The result may not depend on where reads fall. Step 2 cuts "5\r\nhello" into "5\r", "\nh",
    // "el", "lo", which parts the CR from its LF; step 1 parts every pair.
    for (size_t step : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      const Decoded d = Decode(c.body, step);
      EXPECT_EQ(d.payload, c.payload);
      EXPECT_EQ(d.done, c.done);
      EXPECT_EQ(d.error, c.error) << ChunkedErrorText(d.error);
    }
  }
}

TEST(ChunkedDecoder, EverySplitOfABodyGivesThePayload) {
  // Size 1a is 26, the whole alphabet. The second chunk's two data bytes are themselves CR LF, so
  // a decoder that looks for line ends instead of counting would go wrong here.
  const std::string body = "1a;x=y\r\nabcdefghijklmnopqrstuvwxyz\r\n2\r\n\r\n\r\n0\r\nT: v\r\n\r\n";
  // The cut runs from 0 to the full length inclusive, so the first and last passes also feed an
  // empty piece, which must yield nothing and disturb nothing.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    CChunkedDecoder d;
    std::string a = body.substr(0, cut), b = body.substr(cut);
    auto* pa = reinterpret_cast<uint8_t*>(a.data());
    auto* pb = reinterpret_cast<uint8_t*>(b.data());
    // Feed runs as an argument, before the constructor copies from a, so the bytes copied are the
    // decoded ones.
    std::string payload(a, 0, d.Feed({pa, a.size()}, pa));
    payload.append(b, 0, d.Feed({pb, b.size()}, pb));
    EXPECT_EQ(payload, "abcdefghijklmnopqrstuvwxyz\r\n") << cut;
    EXPECT_TRUE(d.Done()) << cut;
  }
}

// The header name must match as a whole, in any case, and be followed by a colon. Chunked counts
// only as the last coding: "gzip, chunked" is true and "chunked, gzip" false, and codings spread
// over two headers are read as one list.
TEST(ChunkedDecoder, NamesChunkedCoding) {
  struct Case {
    const char* head;
    bool chunked;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", true},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding:CHUNKED\r\n", true},
      {"HTTP/1.1 200 OK\nTRANSFER-ENCODING: Chunked  \n", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n", false},
      {"HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/chunked\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding chunked\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesChunkedCoding(c.head), c.chunked) << c.head;
}

// The reply as the filter hands it on, fed in pieces of step bytes (0: at once) in place.
std::string Filter(const std::string& reply, size_t step, CReplyBody* body) {
  std::string out;
  for (size_t at = 0; at < reply.size();) {
    const size_t n = step ? std::min(step, reply.size() - at) : reply.size();
    std::string piece = reply.substr(at, n);
    auto* bytes = reinterpret_cast<uint8_t*>(piece.data());
    // Feed rewrites piece before append reads it, and the count it returns covers head bytes as
    // well as payload.
    out.append(piece, 0, body->Feed({bytes, piece.size()}, bytes));
    at += n;
  }
  return out;
}

TEST(ReplyBody, Table) {
  // The empty line that closes the head is left off, so each case can add a Transfer-Encoding
  // header or close it at once.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n";
  const std::string parts = "--b\r\nContent-type: image/jpeg\r\n\r\n\xff\xd8jpeg\xff\xd9\r\n";
  // Frames s as one chunk, its size in hex. An empty s would come out as the last chunk and end
  // the body early.
  auto Chunk = [](const std::string& s) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", s.size());
    return size + s + "\r\n";
  };
  // The first chunk is the nine bytes "--b\r\nCont", so the chunk border falls inside a part's
  // header line and the second chunk has size 22 hex, 34 bytes.
  const std::string body = Chunk(parts.substr(0, 9)) + Chunk(parts.substr(9)) + "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string reply;
    std::string out;
    // A plain reply never reports ended, even when all of it was fed, as nothing in it marks the
    // end. A head over the limit is handed on unchanged and counts as plain, although it names the
    // coding.
    bool chunked, ended, failed;
  } cases[] = {
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + body, head + "Transfer-Encoding: chunked\r\n\r\n" + parts,
       true, true, false},
      {"chunked, the names in other cases", head + "TRANSFER-ENCODING: Chunked\r\n\r\n" + body,
       head + "TRANSFER-ENCODING: Chunked\r\n\r\n" + parts, true, true, false},
      {"chunked, LF lines", "HTTP/1.0 200 OK\nTransfer-Encoding: chunked\n\n" + body,
       "HTTP/1.0 200 OK\nTransfer-Encoding: chunked\n\n" + parts, true, true, false},
      {"plain", head + "\r\n" + parts, head + "\r\n" + parts, false, false, false},
      {"plain, chunk framing kept", head + "\r\n" + body, head + "\r\n" + body, false, false, false},
      {"no reply header", parts, parts, false, false, false},
      {"header longer than the bound", "HTTP/1.1 200 OK\r\nX: " + std::string(CReplyBody::kReplyHeadLimit, 'x') +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + body,
       "HTTP/1.1 200 OK\r\nX: " + std::string(CReplyBody::kReplyHeadLimit, 'x') +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + body,
       false, false, false},
      {"chunked, broken body", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX", head +
           "Transfer-Encoding: chunked\r\n\r\nabc", true, false, true},
  };
  for (const Case& c : cases) {
    for (size_t step : {size_t{0}, size_t{1}, size_t{5}, size_t{64}}) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      // A new filter for each step, because it holds the state of a single reply.
      CReplyBody body;
      EXPECT_EQ(Filter(c.reply, step, &body), c.out);
      EXPECT_EQ(body.Chunked(), c.chunked);
      EXPECT_EQ(body.Ended(), c.ended);
      EXPECT_EQ(body.Failed(), c.failed);
    }
  }
}

TEST(ReplyBody, ReceivePassesOverFramingAndEndsWithTheLastChunk) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The head and then framing alone in its own send, then the data, then the last chunk.
  const std::vector<std::string> sends = {head, "4\r\n", "data", "\r\n", "0\r\n\r\n"};
  // The sends need their own thread, since the pauses between them have to pass while the main
  // thread waits in RecvReply.
  std::thread writer([&] {
    for (const auto& s : sends) {
      ASSERT_EQ(send(fds[1], s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
      // The pause lets the reader normally meet each send alone. If some merge, the checks still
      // hold, as they look only at the joined bytes.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  CReplyBody body;
  std::string got;
  uint8_t block[256];
  platform::RecvResult r;
  const platform::Deadline deadline = platform::Deadline::After(20000);
  while ((r = RecvReply(fds[0], body, block, sizeof block, deadline)).Ok()) {
    // The send "4\r\n" carries no payload. RecvReply must then receive again rather than return Ok
    // with a count of 0.
    EXPECT_GT(r.count, 0u);
    got.append(reinterpret_cast<const char*>(block), r.count);
  }
  writer.join();
  EXPECT_EQ(r.status, platform::RecvStatus::kClosed);
  EXPECT_EQ(got, head + "data");
  // The socket is still open: the end came from the body, not the peer.
  EXPECT_EQ(RecvReply(fds[0], body, block, sizeof block, deadline).status, platform::RecvStatus::kClosed);
  close(fds[0]);
  close(fds[1]);
}

TEST(ReplyBody, ReceiveOfABrokenBodyFails) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
  // No writer thread is needed: the short reply waits in the socket's buffer until it is received.
  ASSERT_EQ(send(fds[1], reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
  CReplyBody body;
  uint8_t block[256];
  const platform::PartDeadline part(20000);
  platform::RecvResult r = RecvReplyPart(fds[0], body, block, sizeof block, part, 20000);
  // The head comes first (the bytes of one receive are handed on up to the fault), then the fault.
  if (r.Ok()) r = RecvReplyPart(fds[0], body, block, sizeof block, part, 20000);
  // kFailed, not the kClosed of a complete body, lets a caller tell a broken reply from a finished
  // one.
  EXPECT_EQ(r.status, platform::RecvStatus::kFailed);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace netdev
