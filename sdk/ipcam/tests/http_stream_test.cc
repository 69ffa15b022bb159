// The HTTP record stream readers and the data stream against the fake group camera: the records
// of both generations turned into frame records with camera stamps, the marker rules, refused
// units, and broken or oversized headers.
#include "http_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cam_http_client.h"
#include "cam_socket.h"
#include "dorn_records.h"
#include "dorn_stream.h"
#include "fake_dorn_camera.h"
#include "ffmpeg_fixture.h"
#include "platform/resolve.h"
#include "sdk_settings.h"
#include "test_timeouts.h"

namespace {

using fakes::DornStream;
using fakes::DornVideoHeader;
using fakes::FakeDornCamera;

// One delivered frame record, copied out in the sink, because the record itself is freed before
// the sink returns and the tests look at the bytes much later.
struct Seen {
  uint32_t kind;
  std::vector<uint8_t> data;
  uint64_t time;
};

// Joins one fake camera to one camera record and collects what the readers deliver. The fake is
// declared before the record, so it is up when the constructor asks for its port and is destroyed
// after the record.
class Rig {
 public:
  Rig() : camera("127.0.0.1", 0, "admin", "pw", 7) {
    camera.m_bVideoRun = true;
    camera.m_bAudioRun = true;
    camera.m_pfnFrameSink = &Rig::Sink;
    // The first-generation reader is only the starting point. Tests that need another reader set
    // it before they open a stream, and a reader may itself replace this pointer on a marker.
    camera.m_pfnReadVideo = ReadVideoGen1;
    // Sink casts this pointer back to a Rig, so it has to be set before the first read.
    camera.m_pFrameContext = this;
    camera.m_nHttpPort = camera.m_nVideoPort = camera.m_nAudioPort = fake.Port();
  }
  // The destructor body runs before any member is destroyed, so both sockets are closed while the
  // fake camera is still there.
  ~Rig() {
    CloseTcp(&camera.m_sockVideo);
    CloseTcp(&camera.m_sockAudio);
  }
  // The sink is a plain function pointer and cannot carry an object, so the rig is found through
  // the record's context. The sink owns the record it is given and has to free it, here after
  // copying.
  static void Sink(CCamRecord* c, CamFrameRecord* r) {
    auto* rig = static_cast<Rig*>(c->m_pFrameContext.load());
    std::lock_guard<std::mutex> g(rig->lock);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    rig->seen.push_back({r->kind, std::vector<uint8_t>(r->data, r->data + r->Length()),
                         uint64_t{r->timeHigh} << 32 | r->timeLow});
    FreeFrameRecord(r);
  }
  std::vector<uint32_t> Kinds() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<uint32_t> k;
    for (const auto& s : seen) k.push_back(s.kind);
    return k;
  }
  // Returns copies in order of arrival, so a result stays valid while further records come in, and
  // index 0 is the earliest of its kind.
  std::vector<Seen> OfKind(uint32_t kind) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<Seen> out;
    for (const auto& s : seen)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  // Streams body on GetStream.cgi and opens the video path.
  void Stream(const std::string& body, const std::string& repeat = "") {
    DornStream s;
    s.body = body;
    s.repeat = repeat;
    fake.SetStream("GetStream.cgi", s);
    // ASSERT_EQ needs a function returning void, and on failure it leaves this helper only, not
    // the test that called it.
    ASSERT_EQ(OpenHttpStream(&camera, 0), 0);
  }
  // Reads until count reads are done or one fails; the results.
  std::vector<int> Read(int count) {
    std::vector<int> results;
    for (int i = 0; i < count; ++i) {
      // The pointer is loaded afresh for each read, because a reader that meets the other
      // generation's marker replaces it. A copy kept across the loop would go on calling the old
      // reader.
      const CamReadFn read = camera.m_pfnReadVideo.load();
      results.push_back(read(&camera));
      // A negative result ends the loop but is kept, so the list shows both the error and when it
      // came: Read(3) giving {-10} means the very first read failed.
      if (results.back() < 0) break;
    }
    return results;
  }

  FakeDornCamera fake;
  CCamRecord camera;
  std::mutex lock;
  std::vector<Seen> seen;
};

class HttpStream : public ::testing::Test {
 protected:
  // With PC time off, frames carry the camera's own stamps, which the tests can then compare
  // exactly with CameraFileTime.
  ScopedTimeouts timeouts{1000, /*usePcTime=*/false};
};

// MPEG-4 units (configuration with the first VOP, then one VOP each) of an ffmpeg-made stream.
std::vector<std::string> Mpeg4Units(int frames) {
  // A group length of 100 and no B-frames make a short stream one key frame followed by P frames,
  // in display order, so unit 0 is the key frame.
  const std::vector<uint8_t> es =
      netdev::test::Encode(176, 144, "25", frames, {"-c:v", "mpeg4", "-g", "100", "-bf", "0"}, "m4v");
  std::vector<size_t> vops;
  // The sum stands on the left because size() - 3 would wrap round for a stream shorter than three
  // bytes.
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6) vops.push_back(i);
  std::vector<std::string> units;
  for (size_t v = 0; v < vops.size(); ++v) {
    // The first unit starts at byte 0 rather than at its VOP, to keep the configuration in front
    // of it. With VOPs at 40 and 900 in 1200 bytes the units are 0 to 900 and 900 to 1200. A
    // stream without a VOP gives no units, so callers check the count.
    const size_t from = v == 0 ? 0 : vops[v];
    const size_t to = v + 1 < vops.size() ? vops[v + 1] : es.size();
    units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(from), es.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return units;
}

std::string Jpeg() {
  const std::vector<uint8_t> j = netdev::test::Encode(160, 120, "25", 1, {"-c:v", "mjpeg"}, "mjpeg");
  return std::string(j.begin(), j.end());
}

// Keep-alive records after the last one: length 0, each followed by the next marker.
std::string KeepAlive() { return fakes::DornVideoHeaderBytes(DornVideoHeader{}, 0) + "DORN"; }

TEST_F(HttpStream, FirstGenerationRecordsWithCameraStamps) {
  const auto units = Mpeg4Units(3);
  ASSERT_GE(units.size(), 3u);
  Rig rig;
  DornVideoHeader key;
  key.width = 176, key.height = 144, key.seconds = 1700000000, key.milliseconds = 250, key.timeZone = 60;
  key.eventByte = 0x01 | 0x10;  // video state 1, alarm input 2
  DornVideoHeader p = key;
  // Sub-type 2 makes this a P frame, delivered as kind 3. The rest is copied from the key frame,
  // and the unchanged event byte brings no second state or alarm record.
  p.subType = 2, p.milliseconds = 290;
  DornVideoHeader jpeg = key;
  jpeg.frameType = 2, jpeg.milliseconds = 330;
  const std::string picture = Jpeg();
  std::string body = fakes::DornVideoRecord(key, units[0]) + fakes::DornVideoRecord(p, units[1]) +
                     fakes::DornVideoRecord(jpeg, picture.substr(0, picture.size() - 2)) +  // no FF D9: dropped
                     fakes::DornVideoRecord(jpeg, picture) + "DORN";
  rig.Stream(body, KeepAlive());
  // Four reads take the four records and two more meet keep-alives, which succeed without
  // delivering anything. The truncated JPEG also reads as 0: a dropped unit does not fail the
  // stream.
  EXPECT_EQ(rig.Read(6), (std::vector<int>{0, 0, 0, 0, 0, 0}));
  const std::vector<uint32_t> kinds = rig.Kinds();
  // Time line, stream information, video state and alarm with the key frame; then the P frame, and
  // the whole JPEG (its information first: the codec changed).
  EXPECT_EQ(kinds, (std::vector<uint32_t>{12, 7, 6, 9, 2, 3, 7, 2})) << ::testing::PrintToString(kinds);
  const auto frames = rig.OfKind(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].time, CameraFileTime(1700000000, 250, 60));
  // The key frame comes out with four bytes added at its end. The explicit length is needed
  // because the literal starts with a zero byte and would otherwise give an empty string.
  std::string withSuffix = units[0] + std::string("\x00\x00\x01\xF8", 4);
  EXPECT_EQ(std::string(frames[0].data.begin(), frames[0].data.end()), withSuffix);
  EXPECT_EQ(rig.OfKind(3)[0].time, CameraFileTime(1700000000, 290, 60));
  _tagCamStreamInfo info;
  // The record's data is raw bytes, so it is copied into a real structure instead of being read
  // through a cast pointer.
  std::memcpy(&info, rig.OfKind(7)[0].data.data(), sizeof info);
  EXPECT_EQ(info.videoCodec, 4);
  EXPECT_EQ(info.width, 176);
  EXPECT_EQ(info.height, 144);
  EXPECT_EQ(info.frameRate, 25.0);
  // The second information record is the one sent ahead of the JPEG, where the codec goes from 4
  // to 0.
  std::memcpy(&info, rig.OfKind(7)[1].data.data(), sizeof info);
  EXPECT_EQ(info.videoCodec, 0);
  // Bit 0x10 of the event byte arrives as the one-byte mask 2.
  EXPECT_EQ(rig.OfKind(9)[0].data, std::vector<uint8_t>{2});
}

// Recorders of models 90 and 91 flag audio information in the width word: a kind-13 record goes
// out with the unit, and one more (0, 1) once the flag is gone.
TEST_F(HttpStream, AudioInformationOfModels90And91) {
  const auto units = Mpeg4Units(3);
  ASSERT_GE(units.size(), 3u);
  Rig rig;
  rig.camera.m_nCameraTypeCode = 90;
  DornVideoHeader key;
  key.audioInfoFlag = true;
  key.audioInfoCode = 6;
  DornVideoHeader variant = key;
  // Each variant changes one thing against the key record, besides sub-type and stamp, so each row
  // of expected values below can be traced to a single field.
  variant.subType = 2, variant.byte23 = 0x10, variant.milliseconds = 20;
  DornVideoHeader odd = key;
  odd.subType = 2, odd.audioInfoCode = 7, odd.milliseconds = 30;
  DornVideoHeader p = key;
  p.subType = 2, p.audioInfoFlag = false, p.milliseconds = 40;
  rig.Stream(fakes::DornVideoRecord(key, units[0]) + fakes::DornVideoRecord(variant, units[1]) +
                 fakes::DornVideoRecord(odd, units[2]) + fakes::DornVideoRecord(p, units[1]) + "DORN",
             KeepAlive());
  EXPECT_EQ(rig.Read(4), (std::vector<int>{0, 0, 0, 0}));
  const auto info = rig.OfKind(13);
  ASSERT_EQ(info.size(), 4u);
  // Rows follow the order of the records: code 6 gives (5, 8), the same code with byte23 at 0x10
  // gives (4, 8), code 7 gives (2, 1), and the record without the flag gives (0, 1).
  const int32_t expected[4][2] = {{5, 8}, {4, 8}, {2, 1}, {0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    int32_t a = 0, b = 0;
    // The two values are 32-bit integers at offsets 8 and 12 of the record's data.
    std::memcpy(&a, info[i].data.data() + 8, 4);
    std::memcpy(&b, info[i].data.data() + 12, 4);
    EXPECT_EQ(a, expected[i][0]) << i;
    EXPECT_EQ(b, expected[i][1]) << i;
  }
}

TEST_F(HttpStream, SecondGenerationRecordKinds) {
  const auto units = Mpeg4Units(3);
  ASSERT_GE(units.size(), 3u);
  Rig rig;
  rig.camera.m_nVideoStream = 1;
  // The explicit lengths keep the zero bytes, at which a plain literal would end.
  const std::string alarmOn = std::string("\x02\x00\x00\x01\x00\x00", 6), alarmHigh = std::string("\x09\x00\x00\x01\x00\x00", 6);
  // Record types become kinds as follows: 0 to 7, 1 to 2, 2 to 3, 3 to 4, 6 to 6, 7 to 9 and 12 to
  // 14. The type 5 record on this video stream delivers nothing, and the last record, type 9, ends
  // the stream.
  std::string body = fakes::Gen2Record(0, fakes::Gen2VideoInfo(176, 144, 25, 1, 2)) +
                     fakes::Gen2Record(1, units[0], 1700000001, 10) + fakes::Gen2Record(5, std::string(40, 'a')) +
                     fakes::Gen2Record(2, units[1], 1700000001, 50) + fakes::Gen2Record(3, units[2], 1700000001, 90) +
                     fakes::Gen2Record(6, std::string("\x01\x00\x00\x00\x00\x00", 6)) + fakes::Gen2Record(7, alarmOn) +
                     fakes::Gen2Record(7, alarmHigh) + fakes::Gen2Record(12, std::string("\x05\x01", 2)) +
                     fakes::Gen2Record(9, std::string("\x03\x00", 2)) + "3297";
  rig.Stream(body);
  // Twenty is more than the ten records sent, so it is the refusal that ends the loop, not the
  // count.
  const std::vector<int> results = rig.Read(20);
  // The talk state names more clients than the camera serves: the stream is refused.
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), -13);
  EXPECT_EQ(results.size(), 10u);  // one read a record (the first also reads the marker)
  EXPECT_EQ(rig.camera.m_pfnReadVideo.load(), &ReadVideoGen2);  // switched on the resync marker
  EXPECT_EQ(rig.Kinds(), (std::vector<uint32_t>{7, 2, 3, 4, 6, 9, 14})) << ::testing::PrintToString(rig.Kinds());
  EXPECT_EQ(rig.OfKind(2)[0].time, CameraFileTime(1700000001, 10, 0));
  // The mask is a single byte: input 2 arrives as 1 << 2 = 4, while input 9 would need 1 << 9 =
  // 512.
  EXPECT_EQ(rig.OfKind(9)[0].data, std::vector<uint8_t>{4});  // input 9 is out of the mask's range: ignored
  EXPECT_EQ(rig.OfKind(9).size(), 1u);
  const auto io = rig.OfKind(14)[0].data;
  ASSERT_EQ(io.size(), 16u);
  EXPECT_EQ(io[0], 1);
  EXPECT_EQ(io[4], 0);
  EXPECT_EQ(io[1], 255);
  // The limit comes from the last argument of the stream information, 2. The talk record's first
  // byte is 3, which exceeds it and causes the -13 above.
  EXPECT_EQ(rig.camera.m_nMaxClients.load(), 2);
}

TEST_F(HttpStream, MarkersSwitchReadersOnlyWhileResynchronising) {
  const auto units = Mpeg4Units(2);
  Rig rig;
  DornVideoHeader key;
  // A first-generation record followed by a second-generation marker: the stream breaks.
  rig.Stream(fakes::DornVideoRecord(key, units[0]) + "3297");
  // The record itself is whole, yet no frame is delivered: the marker after a unit is read in the
  // same call, before the unit is handed on. This is why the good bodies in these tests end with a
  // marker.
  EXPECT_EQ(rig.Read(3), (std::vector<int>{-10}));
  EXPECT_TRUE(rig.OfKind(2).empty());
  // A failed read closes the socket and leaves the record resynchronising, so the next stream may
  // again choose its reader by its first marker.
  EXPECT_TRUE(rig.camera.m_bVideoResync.load());
  EXPECT_EQ(rig.camera.m_sockVideo, INVALID_SOCKET);

  Rig back;  // a second-generation reader meeting "DORN" while resynchronising switches back
  // The reader is set before the stream is opened, so that the first marker met is the wrong one
  // for it.
  back.camera.m_pfnReadVideo = ReadVideoGen2;
  back.Stream(fakes::DornVideoRecord(key, units[0]) + "DORN", KeepAlive());
  EXPECT_EQ(back.Read(1), (std::vector<int>{0}));
  EXPECT_EQ(back.camera.m_pfnReadVideo.load(), &ReadVideoGen1);
  EXPECT_EQ(back.OfKind(2).size(), 1u);
}

TEST_F(HttpStream, BrokenHeadersFailTheStream) {
  const auto units = Mpeg4Units(1);
  DornVideoHeader key;
  // The cases cover each stage of a read: the marker, the header's completeness, its length and
  // type fields, and the payload. One header announces 5000 bytes and only 100 follow; another is
  // one byte over the cap.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"header cut short", "DORN" + fakes::DornVideoHeaderBytes(key, 100).substr(0, 10)},
      {"length past the cap", "DORN" + fakes::DornVideoHeaderBytes(key, kMaxRecordPayload + 1)},
      {"payload cut short", "DORN" + fakes::DornVideoHeaderBytes(key, 5000) + units[0].substr(0, 100)},
      {"invalid frame type", "DORN" + fakes::DornVideoHeaderBytes([&] { auto h = key; h.frameType = 5; return h; }(), 4)},
      {"unknown marker", "JUNK"},
      {"second generation fixed bits", "3297" + std::string(16, '\0')},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh rig, because the failing read closes the socket and changes the
    // resynchronising state.
    Rig rig;
    DornStream s;
    s.body = c.body;
    // Stream() does not set this. Here the connection is to end with the body, so that a header or
    // payload cut short meets the end of the stream.
    s.closeAfter = true;
    rig.fake.SetStream("GetStream.cgi", s);
    ASSERT_EQ(OpenHttpStream(&rig.camera, 0), 0) << c.name;
    EXPECT_EQ(rig.Read(3), (std::vector<int>{-10})) << c.name;
    EXPECT_TRUE(rig.OfKind(2).empty()) << c.name;
  }
  Rig quiet;  // nothing at all while resynchronising: refused
  quiet.Stream("");
  // Silence gives -13, unlike the -10 of the broken headers, so a caller can tell the two apart.
  EXPECT_EQ(quiet.Read(1), (std::vector<int>{-13}));
}

TEST_F(HttpStream, OpenSendsTheStreamRequest) {
  Rig rig;
  std::strcpy(rig.camera.m_szAuth, "YWRtaW46cHc=");
  // The options are appended to the query just after the stream number, which is why they begin
  // with an ampersand.
  std::strcpy(rig.camera.m_szStreamOptions, "&EnableVideo=0");
  rig.camera.m_nVideoStream = 2;
  rig.Stream("");
  // The whole request is compared up to its blank line, so an added header or a changed space
  // would fail here.
  EXPECT_EQ(rig.fake.CountRequests("GET /GetStream.cgi?Video=2&EnableVideo=0 HTTP/1.1\r\nAuthorization:Basic YWRtaW46cHc=\r\n\r\n"), 1u);
  EXPECT_STREQ(rig.camera.m_szStreamOptions, "");  // sent once
  Rig refused;
  refused.fake.RequireLogin("other");
  EXPECT_EQ(OpenHttpStream(&refused.camera, 0), -4);
  Rig audio;
  // The second argument of OpenHttpStream picks the path: 0 uses the video stream number and
  // socket, 1 the audio ones.
  audio.camera.m_nAudioStream = 1;
  audio.fake.SetStream("GetStream.cgi?Audio=", DornStream{});
  EXPECT_EQ(OpenHttpStream(&audio.camera, 1), 0);
  EXPECT_EQ(audio.fake.CountRequests("GET /GetStream.cgi?Audio=1 HTTP/1.1\r\n"), 1u);
}

TEST_F(HttpStream, AudioRecordsOfBothGenerations) {
  Rig rig;
  rig.camera.m_dFirmwareVersion = 2.0;
  rig.camera.m_pfnReadAudio = ReadAudioGen1;
  fakes::DornAudioHeader a;
  // Codes are translated on the way out: codec code 5 is reported as 6 and channel code 2 as 1,
  // while the sample rate passes unchanged.
  a.seconds = 1700000002, a.milliseconds = 20, a.codecCode = 5, a.channelCode = 2, a.bits = 4, a.sampleRate = 8000;
  DornStream s;
  s.body = fakes::DtadAudioRecord(a, std::string(160, 'a')) + "DTAD";
  rig.fake.SetStream("GetStream.cgi?Audio=", s);
  ASSERT_EQ(OpenHttpStream(&rig.camera, 1), 0);
  EXPECT_EQ(ReadAudioGen1(&rig.camera), 0);
  // Stream information goes ahead of the first audio record, so a consumer knows the format before
  // the samples arrive.
  EXPECT_EQ(rig.Kinds(), (std::vector<uint32_t>{7, 5}));
  _tagCamStreamInfo info;
  std::memcpy(&info, rig.OfKind(7)[0].data.data(), sizeof info);
  EXPECT_EQ(info.audioCodec, 6);
  EXPECT_EQ(info.channelCode, 1);
  EXPECT_EQ(info.sampleRate, 8000);
  EXPECT_EQ(rig.OfKind(5)[0].time, CameraFileTime(1700000002, 20, 0));

  // A second-generation marker while resynchronising switches the audio reader.
  Rig two;
  two.camera.m_pfnReadAudio = ReadAudioGen1;
  DornStream g;
  g.body = fakes::Gen2Record(0, fakes::Gen2AudioInfo(3, 0, 16, 1)) + fakes::Gen2Record(5, std::string(80, 'b')) + "3297";
  two.fake.SetStream("GetStream.cgi?Audio=", g);
  ASSERT_EQ(OpenHttpStream(&two.camera, 1), 0);
  // This one call reads the marker, switches the reader and consumes the information record. The
  // audio record is left for the next call, which names the new reader directly because nothing
  // here goes through the pointer.
  EXPECT_EQ(ReadAudioGen1(&two.camera), 0);
  EXPECT_EQ(two.camera.m_pfnReadAudio.load(), &ReadAudioGen2);
  EXPECT_EQ(ReadAudioGen2(&two.camera), 0);
  EXPECT_EQ(two.Kinds(), (std::vector<uint32_t>{7, 5}));
  std::memcpy(&info, two.OfKind(7)[0].data.data(), sizeof info);
  EXPECT_EQ(info.audioCodec, 5);
  // The information record gives the rate in kilohertz: 16 becomes 16000.
  EXPECT_EQ(info.sampleRate, 16000);
  EXPECT_EQ(two.OfKind(5)[0].data.size(), 80u);
}

TEST_F(HttpStream, DataStreamPictures) {
  Rig rig;
  const std::string picture = Jpeg();
  const uint8_t status[6] = {1, 1, 1, 1, 1, 1};
  DornStream s;
  // The leading junk has to be skipped, and the first picture must still come out byte for byte.
  s.body = "junk" + fakes::DataStreamPicture(picture, 1, status) + fakes::DataStreamPicture(picture, 9, status);
  rig.fake.SetStream("GetData.cgi", s);
  ASSERT_EQ(OpenDataStream(&rig.camera, 0), 0);
  EXPECT_EQ(rig.fake.CountRequests("GET /GetData.cgi?Status=true HTTP/1.1\r\nAccept:image/gif"), 1u);
  // A read may succeed without completing a picture, so the loop goes by pictures delivered. The
  // limit of 20 stops it should they never come.
  for (int i = 0; i < 20 && rig.OfKind(2).size() < 2; ++i) ASSERT_EQ(ReadDataVideo(&rig.camera), 0);
  const auto pictures = rig.OfKind(2);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(std::string(pictures[0].data.begin(), pictures[0].data.end()), picture);
  _tagCamStreamInfo info;
  const auto infos = rig.OfKind(7);
  ASSERT_FALSE(infos.empty());
  // The latest information is examined, so a size changed by the second picture would show here.
  std::memcpy(&info, infos.back().data.data(), sizeof info);
  EXPECT_EQ(info.width, 352);  // code 1; the code 9 of the second picture is ignored
  EXPECT_EQ(info.height, 288);
  EXPECT_EQ(info.videoCodec, 0);

  Rig audio;
  // This flag makes the data request carry the Authorization line expected below.
  audio.camera.m_bAuthOnData = true;
  std::strcpy(audio.camera.m_szAuth, "YWRtaW46cHc=");
  DornStream a;
  a.header = "HTTP/1.1 200 OK\r\n\r\n";
  // The first 256 bytes of the body are not delivered: of 2256 sent, 2000 arrive as audio.
  a.body = std::string(256 + 2000, 'a');
  audio.fake.SetStream("GetAudioData.cgi", a);
  ASSERT_EQ(OpenDataStream(&audio.camera, 1), 0);
  EXPECT_EQ(audio.fake.CountRequests("GET /GetAudioData.cgi=?Format=Pcm HTTP/1.1\r\nAuthorization:Basic YWRtaW46cHc=\r\n"), 1u);
  EXPECT_EQ(ReadDataAudio(&audio.camera), 0);
  ASSERT_EQ(audio.OfKind(5).size(), 1u);
  EXPECT_EQ(audio.OfKind(5)[0].data.size(), 2000u);
  EXPECT_EQ(ReadDataAudio(&audio.camera), -11);  // nothing more comes
}

// A camera name goes to the platform's lookup; one the resolver does not answer gives up after
// the connect's time-out (the lookup is released only once the call has returned, so an unbounded
// wait would hang).
TEST(ResolveHostName, AnUnansweredLookupEndsWithTheConnectTimeOut) {
  platform::SetNameLookupForTesting([](const std::string& name) -> std::optional<in_addr> {
    if (name != "camera.example") return std::nullopt;
    // An in_addr holds network byte order, hence htonl: 0x0A010203 is 10.1.2.3.
    return in_addr{htonl(0x0A010203)};
  });
  // The old content shows that success overwrites the buffer and, further down, that failure
  // clears it.
  char out[128] = "stale";
  EXPECT_EQ(ResolveHostName("camera.example", out), 0);
  EXPECT_STREQ(out, "10.1.2.3");

  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
  };
  // The lookup may still be waiting when ResolveHostName has given up, so the gate is shared with
  // the callback and lives until the last user is done. A gate on the stack could be gone by then.
  auto gate = std::make_shared<Gate>();
  platform::SetNameLookupForTesting([gate](const std::string&) -> std::optional<in_addr> {
    std::unique_lock<std::mutex> g(gate->lock);
    // The predicate covers spurious wake-ups and a release that comes before the wait begins.
    gate->changed.wait(g, [&] { return gate->released; });
    return std::nullopt;
  });
  const SdkSettingsValues saved = CurrentSdkSettings();
  SdkSettingsValues values = saved;
  values.sendTimeoutMs = 300;
  SetCurrentSdkSettings(values);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ResolveHostName("camera.example", out), kCamConnectFailed);
  // Only the lower bound is checked, as a loaded machine may take longer. The steady clock is
  // immune to changes of the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_STREQ(out, "");
  {
    std::lock_guard<std::mutex> g(gate->lock);
    // Set under the lock, so the waiting lookup cannot miss it between testing the flag and going
    // to sleep.
    gate->released = true;
  }
  gate->changed.notify_all();
  // The lookup hook and the settings outlast this test, so both are put back before other tests
  // run.
  platform::SetNameLookupForTesting(nullptr);
  SetCurrentSdkSettings(saved);
  EXPECT_EQ(ResolveHostName("127.0.0.1", out), 0);
  EXPECT_STREQ(out, "127.0.0.1");
}

}  // namespace
