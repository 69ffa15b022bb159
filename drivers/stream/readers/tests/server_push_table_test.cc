// Every server-push driver's part handling over the same multipart bytes from ffmpeg's mpjpeg
// muxer: its file output as it is, with the header names in other cases, with more header lines,
// with part header lines ending in a bare LF, and the reply of ffmpeg's own HTTP server (chunked,
// with pictures within one chunk and above it, so chunk-size lines fall inside pictures). A row
// takes the reply as its driver's stream loop does: the bytes its device reads itself left out,
// its reader, and then its own steps over each part (which headers it needs, how it sizes the
// picture, what it drops). Each row must hand on every picture byte for byte as ffmpeg made it,
// with the picture's size; where a row differs, the camera's own framing is the reason and the row
// says so.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "appro_parts.h"
#include "common/http_body.h"
#include "common/multipart_reader.h"
#include "common/stream_probes.h"
#include "ffmpeg_fixture.h"
#include "messoa_stream.h"
#include "stream_readers/byte_marker.h"
#include "stream_readers/content_window.h"
#include "stream_readers/frame_buffer.h"
#include "stream_readers/mobotix_part.h"
#include "stream_readers/multipart_frame.h"
#include "fw_frames.h"
#include "fw_stream.h"
#include "panasonic_protocol.h"
#include "stream_readers/panasonic_nph.h"
#include "xvision_replies.h"

namespace {

constexpr int kFrames = 5;

// A picture as the host gets it: its bytes and the size handed on with them.
struct Picture {
  std::string bytes;
  int width = 0, height = 0;
};
using Pictures = std::vector<Picture>;

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string Text(std::span<const uint8_t> s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// The reply as the drivers' byte sources hand it to their readers (CStreamInput, the receives of
// common/http_body.h): a chunked body decoded. The window reader takes it through its own socket.
std::string AsReceived(const std::string& reply) {
  std::string bytes = reply;
  netdev::CReplyBody body;
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  bytes.resize(body.Feed({data, bytes.size()}, data));
  return bytes;
}

// The reply after its status line and the line after it: what the drivers that read those two
// lines themselves leave to their part reader.
std::string AfterTwoLines(const std::string& reply) {
  const size_t first = reply.find("\r\n");
  const size_t second = first == std::string::npos ? first : reply.find("\r\n", first + 2);
  return second == std::string::npos ? std::string() : reply.substr(second + 2);
}

// The one step the other stream loops take over a picture their reader handed on: its JPEG frame
// header sizes it, and a picture without one is not handed on (the shared push loop,
// server_push::DeliverPushParts, for arecontvision_cam, lilin_cam, zavio_cam and panasonic_cam;
// the loops of iqeye_cam, sanyo_cam, which ends the connection then, mobotix_cam and
// panasonic_cam_v3 make the same call inline).
Pictures SizedByFrameHeader(const std::vector<std::string>& parts) {
  Pictures out;
  for (const std::string& p : parts) {
    int segment = 0, width = 0, height = 0;
    if (netdev::GetJpegImageSize(Bytes(p), &segment, &width, &height) == 0) out.push_back({p, width, height});
  }
  return out;
}

std::vector<std::string> ReadBoundaryParts(const stream_readers::MultipartConstants& c, const std::string& reply) {
  const std::string input = AfterTwoLines(AsReceived(reply));
  size_t at = 0;
  const stream_readers::MultipartSource source = [&](uint8_t* out, size_t size, uint32_t) -> size_t {
    const size_t n = std::min(size, input.size() - at);
    std::memcpy(out, input.data() + at, n);
    at += n;
    return n;
  };
  stream_readers::CMultipartFrameReader reader(c);
  std::atomic<int> terminate{0};
  std::vector<std::string> out;
  // A miss (the rest of the reply header) is passed over as the stream loops do; the reads end
  // with the bytes.
  for (int i = 0; i < 4 * kFrames; ++i) {
    if (auto part = reader.Read(source, terminate))
      out.push_back(Text(part->data));
    else if (at == input.size() && reader.CarriedOver() == 0)
      break;
  }
  return out;
}

std::vector<std::string> ReadContentWindow(const std::string& reply) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  std::thread writer([&] {
    for (size_t at = 0; at < reply.size();) {
      const ssize_t n = send(fds[1], reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
  });
  stream_readers::CContentWindowReader reader(fds[0]);
  stream_readers::CFrameBuffer frame;
  std::vector<std::string> out;
  int64_t length = 0;
  while (reader.NextPicture(frame, &length, 5000) == 0) out.push_back(Text({frame.Data(), static_cast<size_t>(length)}));
  shutdown(fds[0], SHUT_RDWR);
  writer.join();
  close(fds[0]);
  close(fds[1]);
  return out;
}

// The MOBOTIX stream loop over its part head: the scan starts after the reply header (ahead of
// the first boundary), small parts passed over, the picture from its first 0xFF within the
// limit, Content-Length bytes long, handed on only as a whole picture.
std::vector<std::string> ReadMobotixParts(const std::string& raw) {
  const std::string reply = AsReceived(raw);
  std::string_view in = reply;
  in.remove_prefix(reply.find("\r\n\r\n") + 4);
  std::vector<std::string> out;
  for (;;) {
    const auto head = stream_readers::ParseMobotixPartHead(Bytes(in));
    if (head.state != stream_readers::MobotixPartHead::State::kDone) break;
    in.remove_prefix(head.end);
    if (head.length <= stream_readers::kMobotixSmallPart) {
      in.remove_prefix(std::min(in.size(), static_cast<size_t>(head.length)));
      continue;
    }
    const auto first = stream_readers::FindMarker(Bytes(in.substr(0, stream_readers::kMobotixPictureStartLimit)), "\xff");
    if (!first || in.size() - *first < static_cast<size_t>(head.length)) break;
    if (const auto whole = netdev::SoundJpegPicture(Bytes(in.substr(*first, static_cast<size_t>(head.length)))))
      out.push_back(Text(*whole));
    in.remove_prefix(*first + static_cast<size_t>(head.length));
  }
  return out;
}

std::vector<std::string> ReadLengthParts(const netdev::MultipartOptions& options, const std::string& reply) {
  netdev::CMultipartReader reader(options);
  reader.Feed(Bytes(AfterTwoLines(AsReceived(reply))));
  std::vector<std::string> out;
  netdev::MultipartPart part;
  while (reader.Next(&part) == netdev::CMultipartReader::Status::kPart) out.push_back(Text(part.body));
  return out;
}

std::vector<std::string> ReadNph(const std::string& reply) {
  stream_readers::CNphReader reader;
  reader.Feed(Bytes(AsReceived(reply)));
  std::vector<std::string> out;
  std::span<const uint8_t> picture;
  while (reader.Next(&picture) == stream_readers::CNphReader::Status::kPicture) out.push_back(Text(picture));
  return out;
}

// xvision_cam's MJPEG path: the status line and the line after it read by the device, the rest
// to the boundary reader, each part's picture sized as the path sizes it.
Pictures ReadXvision(const std::string& reply) {
  xvision::BoundaryPartReader reader;
  reader.Feed(Bytes(AfterTwoLines(AsReceived(reply))));
  Pictures out;
  while (auto part = reader.Next())
    if (const auto size = xvision::MjpegPictureSize(*part)) out.push_back({Text(part->frame), size->width, size->height});
  return out;
}

// appro_cam's stream loop: the device reads the reply's first 20 bytes itself, the length reader
// (which seeks the boundary once) takes the rest, and the driver's part steps decide, for a
// device whose stream format is MJPEG.
constexpr size_t kApproReplyHead = 20;
Pictures ReadAppro(const std::string& reply) {
  netdev::MultipartOptions options;
  options.boundaryEveryPart = false;
  netdev::CMultipartReader reader(options);
  const std::string received = AsReceived(reply);
  reader.Feed(Bytes(std::string_view(received).substr(std::min(received.size(), kApproReplyHead))));
  appro::PartRun run;
  Pictures out;
  netdev::MultipartPart part;
  while (reader.Next(&part) == netdev::CMultipartReader::Status::kPart) {
    const appro::PartTake take = appro::TakePart(part, false, false, &run);
    if (take.step == appro::PartStep::kEnd) break;
    if (take.step == appro::PartStep::kJpeg) out.push_back({Text(part.body), take.width, take.height});
  }
  return out;
}

// messoa_cam's stream loop: the device checks the reply's first 14 bytes itself, and its part
// steps read the rest for the camera family's form.
constexpr size_t kMessoaReplyHead = 14;
Pictures ReadMessoa(const messoa::StreamForm& form, const std::string& reply) {
  const std::string received = AsReceived(reply);
  const std::string input = received.substr(std::min(received.size(), kMessoaReplyHead));
  size_t at = 0;
  messoa::PartReader reader([&](char* out, size_t size, const platform::Deadline&) -> platform::RecvResult {
    const size_t n = std::min(size, input.size() - at);
    if (n == 0) return {platform::RecvStatus::kClosed, 0};
    std::memcpy(out, input.data() + at, n);
    at += n;
    return {platform::RecvStatus::kData, n};
  });
  std::vector<char> buffer;
  messoa::StreamState state;
  Pictures out;
  for (;;) {
    messoa::StreamPart part;
    const messoa::PartOutcome got = messoa::ReadStreamPart(reader, form, &buffer, &state, &part);
    if (got == messoa::PartOutcome::kEnd) break;
    if (got == messoa::PartOutcome::kFrame) out.push_back({Text(part.data), state.width, state.height});
  }
  return out;
}

messoa::StreamForm MessoaForm(bool nic, bool ndf) {
  messoa::StreamForm form;
  form.family = {nic, ndf};
  return form;
}

// panasonic_cam_v3's stream reader over the reply from its first byte.
std::vector<std::string> ReadPanasonicV3(const std::string& reply) {
  panasonic::CStreamReader reader;
  reader.Feed(Bytes(AsReceived(reply)));
  std::vector<std::string> out;
  panasonic::CStreamReader::Part part;
  while (reader.Next(&part) == panasonic::CStreamReader::Status::kPart) out.push_back(Text(part.body));
  return out;
}

// flexwatch_cam's channel reader over the reply from its first byte, each frame through the
// driver's frame analyzer.
Pictures ReadFlexwatch(const std::string& reply) {
  flexwatch::CFwStreamReader reader;
  reader.Feed(Bytes(AsReceived(reply)));
  flexwatch::CFwFrameAnalyzer analyzer;
  Pictures out;
  flexwatch::FwFrame frame;
  while (reader.Next(&frame) == flexwatch::CFwStreamReader::Result::kFrame)
    if (const auto delivery = analyzer.Analyze(frame, false))
      out.push_back({Text(delivery->data), delivery->width, delivery->height});
  return out;
}

netdev::MultipartOptions ZavioOptions() {
  netdev::MultipartOptions o;
  o.boundary = "--myboundary";
  return o;
}

struct Reader {
  const char* name;     // the drivers that read this way
  const char* tag;      // the boundary their cameras send, given to ffmpeg's muxer
  std::function<Pictures(const std::string& reply)> read;
  // The camera framing the row keeps, which a standard server does not send; empty when the row
  // must take every variant.
  const char* framing;
};

const Reader kReaders[] = {
    {"arecontvision_cam", "fbdr",
     [](const std::string& r) { return SizedByFrameHeader(ReadBoundaryParts(stream_readers::kArecontMultipart, r)); }, ""},
    {"lilin_cam", "myboundary",
     [](const std::string& r) { return SizedByFrameHeader(ReadBoundaryParts(stream_readers::kLilinMultipart, r)); }, ""},
    {"iqeye_cam, sanyo_cam", "ffmpeg", [](const std::string& r) { return SizedByFrameHeader(ReadContentWindow(r)); }, ""},
    {"mobotix_cam", "MOBOTIX_Fast_Serverpush", [](const std::string& r) { return SizedByFrameHeader(ReadMobotixParts(r)); },
     ""},
    {"zavio_cam", "myboundary",
     [](const std::string& r) { return SizedByFrameHeader(ReadLengthParts(ZavioOptions(), r)); }, ""},
    {"panasonic_cam_v3", "myboundary", [](const std::string& r) { return SizedByFrameHeader(ReadPanasonicV3(r)); }, ""},
    {"xvision_cam", "boundarydonotcross", ReadXvision, ""},
    {"appro_cam", "myboundary", ReadAppro, ""},
    {"messoa_cam, NIC family", "IP-CAM-JPEG",
     [](const std::string& r) { return ReadMessoa(MessoaForm(true, false), r); }, ""},
    {"messoa_cam, NCB855 family", "myboundary",
     [](const std::string& r) { return ReadMessoa(MessoaForm(false, false), r); }, ""},
    {"messoa_cam, NDF family", "myboundary",
     [](const std::string& r) { return ReadMessoa(MessoaForm(false, true), r); }, ""},
    // The "nph" cameras end a picture with FF D9 LF and the boundary, a standard server with
    // FF D9 CR LF: the reader takes both.
    {"panasonic_cam", "myboundary", [](const std::string& r) { return SizedByFrameHeader(ReadNph(r)); }, ""},
    // The fwstream channel is the camera's own: every part's text header ends with a "DaemonId:"
    // line, and a 60-byte binary frame header carries the length.
    {"flexwatch_cam", "myboundary", ReadFlexwatch, "DaemonId: line and 60-byte frame header"},
};

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// Every part header of ffmpeg's bytes rewritten by edit(type line, length line) -> header block.
std::string EditHeaders(const std::string& body, const std::function<std::string(const std::string&)>& edit) {
  std::string out;
  size_t at = 0;
  for (size_t h; (h = body.find("Content-type: image/jpeg\r\n", at)) != std::string::npos;) {
    const size_t end = body.find("\r\n\r\n", h);
    out.append(body, at, h - at);
    out += edit(body.substr(h, end + 4 - h));
    at = end + 4;
  }
  return out + body.substr(at);
}

struct Variant {
  const char* name;
  std::function<std::string(const std::string& body)> edit;  // of the plain body
  bool server;                                               // ffmpeg's own server's reply instead
  bool large = false;  // 1280x720 pictures above the 32 KB of one chunk of ffmpeg's server
};

const Variant kVariants[] = {
    {"ffmpeg's file", [](const std::string& b) { return b; }, false},
    {"camera spelling", [](const std::string& b) {
       return ReplaceAll(ReplaceAll(b, "Content-type:", "Content-Type:"), "Content-length:", "Content-Length:");
     }, false},
    {"upper-case names", [](const std::string& b) {
       return ReplaceAll(ReplaceAll(b, "Content-type:", "CONTENT-TYPE:"), "Content-length:", "CONTENT-LENGTH:");
     }, false},
    {"two more header lines", [](const std::string& b) {
       return EditHeaders(b, [](const std::string& h) {
         return h.substr(0, h.size() - 2) + "X-Resolution: 320*240\r\nX-Framerate: 10\r\n\r\n";
       });
     }, false},
    {"LF header lines", [](const std::string& b) {
       return EditHeaders(b, [](const std::string& h) { return ReplaceAll(h, "\r\n", "\n"); });
     }, false},
    {"ffmpeg's server, chunked", nullptr, true},
    {"ffmpeg's server, chunked, 1280x720", nullptr, true, true},
};

TEST(ServerPushTable, EveryDriverTakesFfmpegsPictures) {
  // By boundary tag: 320x240 pictures within one chunk, 1280x720 ones above it.
  std::map<std::string, netdev::test::MpjpegStream> streams, large;
  for (const Reader& r : kReaders) {
    if (streams.count(r.tag)) continue;
    streams[r.tag] = netdev::test::MakeMpjpegStream(320, 240, kFrames, r.tag);
    large[r.tag] = netdev::test::MakeMpjpegStream(1280, 720, kFrames, r.tag, 2);
    for (const auto* s : {&streams[r.tag], &large[r.tag]}) {
      ASSERT_EQ(s->pictures.size(), static_cast<size_t>(kFrames));
      ASSERT_NE(s->serverReply.find("Transfer-Encoding: chunked"), std::string::npos) << r.tag;
      // The server sends what the muxer makes, in chunks.
      const size_t head = s->serverReply.find("\r\n\r\n");
      ASSERT_EQ(netdev::test::DecodeChunkedBody(std::string_view(s->serverReply).substr(head + 4)), s->body);
    }
    for (const auto& p : large[r.tag].pictures) ASSERT_GT(p.size(), 32768u);
  }
  for (const Reader& r : kReaders) {
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(r.name) + " / " + v.name);
      const netdev::test::MpjpegStream& s = v.large ? large[r.tag] : streams[r.tag];
      const std::vector<std::string>& want = s.pictures;
      const std::string reply = v.server ? s.serverReply : s.Reply(v.edit(s.body));
      const Pictures got = r.read(reply);
      const int width = v.large ? 1280 : 320, height = v.large ? 720 : 240;
      size_t same = 0;
      for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        same += got[i].bytes == want[i] && got[i].width == width && got[i].height == height;
      std::cout << "  " << r.name << " | " << v.name << " | " << same << "/" << kFrames << " pictures\n";
      if (*r.framing) {
        EXPECT_EQ(same, 0u) << r.framing;
        continue;
      }
      EXPECT_EQ(got.size(), want.size());
      EXPECT_EQ(same, want.size());
    }
  }
}

// A burst of garbage in the middle of a stream, as a bad link or a failing camera gives it: the
// bytes go into the middle of one picture, so that picture and, for the readers that trust an
// announced length, the end of its part are not what the camera meant. Whatever a reader makes of
// it, every picture it hands on ends at the JPEG end marker (a damaged one is dropped), the
// pictures before the burst arrive unchanged, and a reader that finds its way back hands the later
// ones on unchanged too. A picture a failing camera damaged itself, with FF bytes among the
// garbage and framed whole (its part's length counts the garbage), is left out by every reader,
// and the others arrive unchanged.
TEST(ServerPushTable, GarbageMidStreamHandsOnNoDamagedPicture) {
  constexpr int kPictures = 8;
  constexpr int kDamaged = 3;  // the picture the burst falls into
  struct Burst {
    const char* name;
    size_t bytes;
    bool afterPicture;  // between the picture's end marker and the next boundary, not inside it
    // Shorter than every reader's search window: each one finds the next part on this connection
    // (after a longer burst, a reader whose window it outgrows ends the stream, and the driver
    // connects again).
    bool withinEveryWindow;
    bool framedWhole = false;  // bytes of every value, the part's length counting them
  };
  const Burst kBursts[] = {{"16 bytes inside a picture", 16, false, true},
                           {"300 bytes inside a picture", 300, false, false},
                           {"5000 bytes inside a picture", 5000, false, false},
                           {"40 bytes after a picture", 40, true, false},
                           {"64 KB with FF bytes inside a picture, framed whole", 65536, false, true, true}};
  std::map<std::string, netdev::test::MpjpegStream> streams;
  for (const Reader& r : kReaders)
    if (!streams.count(r.tag)) streams[r.tag] = netdev::test::MakeMpjpegStream(320, 240, kPictures, r.tag);
  for (const Reader& r : kReaders) {
    const netdev::test::MpjpegStream& s = streams[r.tag];
    ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kPictures));
    for (const Burst& b : kBursts) {
      SCOPED_TRACE(std::string(r.name) + " / " + b.name);
      const std::string body =
          b.framedWhole ? s.BodyWithDamagedPicture(kDamaged, b.bytes) : s.BodyWithGarbage(kDamaged, b.bytes, b.afterPicture);
      ASSERT_NE(body, s.body);
      const Pictures got = r.read(s.Reply(body));
      size_t whole = 0, before = 0, after = 0;
      for (const Picture& picture : got) {
        const std::string& p = picture.bytes;
        const bool ends = p.size() >= 2 && p.compare(p.size() - 2, 2, "\xFF\xD9") == 0;
        whole += ends;
        EXPECT_TRUE(ends) << "a picture of " << p.size() << " bytes that does not end at its end marker";
        for (int i = 0; i < kPictures; ++i) {
          if (p != s.pictures[static_cast<size_t>(i)]) continue;
          (i < kDamaged ? before : after) += i != kDamaged;
        }
      }
      size_t largest = 0;
      std::vector<std::string> gotBytes;
      for (const Picture& p : got) {
        largest = std::max(largest, p.bytes.size());
        gotBytes.push_back(p.bytes);
      }
      std::cout << "  " << r.name << " | garbage " << b.name << " | " << got.size() << " pictures, "
                << got.size() - whole << " not ending at FF D9, " << before << "/" << kDamaged << " before, " << after
                << "/" << kPictures - kDamaged - 1 << " after the burst, the largest " << largest << " bytes\n";
      if (*r.framing) continue;
      if (b.framedWhole) {
        std::vector<std::string> want = s.pictures;
        want.erase(want.begin() + kDamaged);
        EXPECT_TRUE(gotBytes == want) << got.size() << " pictures, the largest " << largest << " bytes";
      }
      EXPECT_EQ(before, static_cast<size_t>(kDamaged));
      if (b.withinEveryWindow) {
        EXPECT_EQ(after, static_cast<size_t>(kPictures - kDamaged - 1));
      }
    }
  }
}

}  // namespace
