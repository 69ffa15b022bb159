// The Content-Length window scan and the window reader over a socket pair: small parts passed
// over, the picture from its first 0xFF, pictures shorter than the window, lengths above the cap.
#include "stream_readers/content_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "devbase/netdev_types.h"
#include "jpeg_bytes.h"
#include "netdev_test/bytes.h"
#include "netdev_test/socket_pair.h"
#include "stream_readers/frame_buffer.h"

namespace {

using stream_readers::ContentWindowPart;
using PartState = ContentWindowPart::State;

using netdev_test::Bytes;

// Exercises the Content-Length scan on fixed windows, then the reader that builds on such windows
// over a socket pair. The helpers below make whole, damaged and garbled pictures and wrap them as
// multipart parts. In the reader tests one side sends the stream while NextPicture is called on
// the other, giving 0 with a length for a picture or a nonzero code. The last tests cover the
// deadline and the growth of the frame buffer.
TEST(ContentWindow, ScanTable) {
  struct Case {
    const char* name;
    std::string window;
    PartState state;
    int64_t length;
    // Window offsets of the first digit and of the first 0xFF after the number. In the first row
    // the marker and blank take 0 to 15, the digits 16 to 18 and two CR LF pairs 19 to 22, so the
    // picture is at 23.
    size_t numberAt, pictureAt;
  } cases[] = {
      {"picture", "Content-Length: 300\r\n\r\n\xff\xd8", PartState::kPicture, 300, 16, 23},
      {"blanks before digits", "Content-Length:   250\r\n\xff", PartState::kPicture, 250, 18, 23},
      {"200 is a picture", "Content-Length: 200\r\n\xff", PartState::kPicture, 200, 16, 21},
      {"199 is small", "Content-Length: 199\r\n\xff", PartState::kSmall, 199, 16, 0},
      {"no marker", "Content-Type: image/jpeg\r\n\xff", PartState::kNoLength, 0, 0, 0},
      {"no digits", "Content-Length: abc\xff", PartState::kNoLength, 0, 0, 0},
      {"marker at the end", "xxContent-Length: ", PartState::kNoLength, 0, 0, 0},
      {"no 0xFF after the number",
       "\xff"
       "Content-Length: 300\r\n\r\n",
       PartState::kNoPictureStart, 300, 17, 0},
      {"above the cap", "Content-Length: 16777217\r\n\xff", PartState::kTooLong, 0, 0, 0},
      {"at the cap", "Content-Length: 16777216\r\n\xff", PartState::kPicture, 16777216, 16, 26},
      {"endless digits", "Content-Length: " + std::string(600, '9'), PartState::kTooLong, 0, 0, 0},
      // Header names in any case: ffmpeg's server sends "Content-length".
      {"lower-case marker", "Content-length: 300\r\n\xff", PartState::kPicture, 300, 16, 21},
      {"upper-case marker", "CONTENT-LENGTH: 300\r\n\xff", PartState::kPicture, 300, 16, 21},
      {"no blank after the colon", "content-length:300\r\n\xff", PartState::kPicture, 300, 15, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContentWindowPart p = stream_readers::ScanContentWindow(Bytes(c.window));
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.length, c.length);
    // A small part is still measured, so its number offset is checked as well; it has no picture
    // offset to compare.
    if (c.state == PartState::kPicture || c.state == PartState::kSmall) {
      EXPECT_EQ(p.numberAt, c.numberAt);
    }
    if (c.state == PartState::kPicture) {
      EXPECT_EQ(p.pictureAt, c.pictureAt);
    }
  }
}

// A whole picture of n bytes (at least netdev::test::kJpegAroundBytes), its coded data the tag.
std::string Picture(size_t n, char tag) {
  // The subtraction is unsigned: an n below kJpegAroundBytes would wrap around and ask for a huge
  // string.
  return netdev::test::JpegAround(std::string(n - netdev::test::kJpegAroundBytes, tag));
}

// A picture whose last bytes are not its end marker: bytes were lost or inserted on the way.
std::string Damaged(size_t n, char tag) { return Picture(n, tag).substr(0, n - 2) + std::string(2, tag); }
// A picture of n bytes that ends at its end marker with garbage in its scan (an FF that no byte
// of coded data follows).
std::string Garbled(size_t n, char tag) { return Picture(n, tag).replace(n / 2, 2, "\xFF\x3A"); }

// The declared length covers the whole body, with whatever a test appends to the picture. A
// 2000-byte picture plus CR LF is announced as 2002, and the reader is expected to report 2000.
std::string Part(const std::string& body) {
  return "--b\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ContentWindowReader, ReaderTable) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  struct Case {
    const char* name;
    std::string stream;
    std::vector<int> codes;       // each call's code
    std::vector<size_t> lengths;  // the pictures' lengths, for codes 0
  } cases[] = {
      {"a big picture", head + Part(Picture(5000, 'a')), {0, 85}, {5000}},
      {"a small part passed over",
       head + Part(std::string(150, 's')) + Part(Picture(3000, 'b')),
       {0},
       {3000}},
      {"two small pictures in one window",
       head + Part(Picture(200, 'c')) + Part(Picture(210, 'd')) + std::string(1000, '.'),
       {0, 0},
       {200, 210}},
      {"a damaged picture dropped, the next one read", head + Part(Damaged(3000, 'x')) + Part(Picture(2000, 'y')),
       {0},
       {2000}},
      {"a picture with garbage in its scan dropped, the next one read",
       head + Part(Garbled(3000, 'x')) + Part(Picture(2000, 'y')),
       {0},
       {2000}},
      {"a CR LF after the end marker is not the picture's", head + Part(Picture(2000, 'y') + "\r\n"), {0}, {2000}},
      {"zero padding after the end marker is not the picture's", head + Part(Picture(2000, 'y') + std::string(40, '\0')), {0}, {2000}},
      {"401", "HTTP/1.1 401 Unauthorized\r\n\r\n" + std::string(800, '.'), {91}, {}},
      {"other status", "HTTP/1.1 404 Not Found\r\n\r\n" + std::string(800, '.'), {82}, {}},
      {"short answer", head + Part(Picture(300, 'e')).substr(0, 500), {85}, {}},
      {"no length", head + std::string(800, '.'), {85}, {}},
      {"0xFF beyond the window",
       head + "--b\r\nContent-Length: 1000\r\n\r\n" + std::string(700, '.') + Picture(300, 'f'),
       {85},
       {}},
      {"length above the cap",
       head + "--b\r\nContent-Length: 99999999\r\n\r\n" + Picture(800, 'g'),
       {85},
       {}},
      {"picture cut short", head + Part(Picture(3000, 'h')).substr(0, 2000), {85}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netdev_test::SocketPair pair;
    // Sending from a second thread lets the reader drain the socket while a stream larger than its
    // buffer is still being written. The lambda holds references to pair and c, so the join must
    // come before either goes out of scope.
    std::thread writer([&] {
      pair.Send(c.stream);
      pair.CloseWriter();
    });
    // One reader serves the whole row, because bytes that arrived with one picture may hold the
    // next: the 200 and 210 byte pictures come in the same window.
    stream_readers::CContentWindowReader reader(pair.fds[0]);
    stream_readers::CFrameBuffer frame;
    size_t picture = 0;
    for (int expected : c.codes) {
      int64_t length = 0;
      const int code = reader.NextPicture(frame, &length, 2000);
      EXPECT_EQ(code, expected);
      // EXPECT_EQ does not stop the test, so an unexpected 0 could otherwise index past the end of
      // lengths.
      if (code == 0 && picture < c.lengths.size()) {
        EXPECT_EQ(static_cast<size_t>(length), c.lengths[picture]);
        EXPECT_EQ(frame.Data()[0], 0xFF);
        // A JPEG ends with FF D9; a last byte of FF would mean the length cut the marker in half.
        EXPECT_NE(frame.Data()[length - 1], 0xFF);
        ++picture;
      }
    }
    // Catches rows where fewer pictures came than listed.
    EXPECT_EQ(picture, c.lengths.size());
    writer.join();
  }
}

// Parts that bring no picture (small parts, damaged pictures) keep coming well inside each
// read's wait: the stream's silence limit ends the call with 85 all the same, and a picture
// that comes in time is taken.
TEST(ContentWindowReader, TheSilenceLimitEndsARunWithoutPictures) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  struct Case {
    const char* name;
    std::string part;  // sent again and again
  } cases[] = {
      {"small parts", Part(std::string(150, 's'))},
      {"damaged pictures", Part(Damaged(3000, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netdev_test::SocketPair pair;
    // Shared by both threads, hence atomic.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      pair.Send(head);
      // The loop also ends when send fails. MSG_NOSIGNAL makes a broken connection an error return
      // instead of a SIGPIPE that would kill the test process.
      while (!stop && ::send(pair.fds[1], c.part.data(), c.part.size(), MSG_NOSIGNAL) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    stream_readers::CContentWindowReader reader(pair.fds[0]);
    stream_readers::CFrameBuffer frame;
    int64_t length = 0;
    // A part comes about every 10 ms, so the 5000 ms wait of a single read does not run out; the
    // 200 ms deadline has to end the call.
    EXPECT_EQ(reader.NextPicture(frame, &length, 5000, platform::Deadline::After(200)), 85);
    // With the deadline already reached, the answer is 85 again although data is still arriving.
    EXPECT_EQ(reader.NextPicture(frame, &length, 5000, platform::Deadline::After(0)), 85);
    // Setting the flag is not enough: a writer blocked in send on a full socket buffer does not
    // look at it. The shutdown makes that send fail, so the join can return.
    stop = true;
    ::shutdown(pair.fds[0], SHUT_RDWR);
    writer.join();
  }
  netdev_test::SocketPair pair;
  // Sent without a second thread, so these roughly 5 KB must fit in the socket buffer before any
  // reader exists.
  pair.Send(head + Part(Damaged(3000, 'x')) + Part(Picture(2000, 'y')));
  stream_readers::CContentWindowReader reader(pair.fds[0]);
  stream_readers::CFrameBuffer frame;
  int64_t length = 0;
  EXPECT_EQ(reader.NextPicture(frame, &length, 5000, platform::Deadline::After(60000)), 0);
  EXPECT_EQ(length, 2000);
}

TEST(ContentWindowReader, GrowsToThePictureExactly) {
  netdev_test::SocketPair pair;
  const std::string stream = "HTTP/1.1 200 OK\r\n\r\n" + Part(Picture(500000, 'z'));
  std::thread writer([&] {
    pair.Send(stream);
    pair.CloseWriter();
  });
  stream_readers::CContentWindowReader reader(pair.fds[0]);
  stream_readers::CFrameBuffer frame;
  // Starts below the 500000-byte picture, so the buffer has to grow; the capacity check then shows
  // it grew to that length and not to a rounded or doubled size.
  ASSERT_TRUE(frame.Reserve(460800));
  int64_t length = 0;
  EXPECT_EQ(reader.NextPicture(frame, &length, 5000), 0);
  EXPECT_EQ(length, 500000);
  EXPECT_EQ(frame.Capacity(), 500000u);
  writer.join();
}

}  // namespace
