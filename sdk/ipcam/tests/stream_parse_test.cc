// The pure parsers of the stream layers over good and bad input: record headers of both
// generations, the GetNetwork and GetTime replies, the data-stream scan, the SDP and RTSP reply
// fields, RTP headers, receiver reports, and the cutting of MPEG-4 units and JPEG pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorn_records.h"
#include "dorn_stream.h"
#include "rtsp_parse.h"

namespace {

// Feeds hand-built bytes and text straight to the parsers, with no camera or socket. Header and
// reply parsers give an optional that is empty on bad input, and many cases sit on both sides of a
// limit, so moving a limit by one breaks a test. The scanners and cutters look at the front of a
// buffer instead and answer with a kind: drop some bytes, take a whole picture or unit, or wait
// for more. A caller acts on that answer and scans again with what is left.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(DornStream, FirstGenerationVideoHeaders) {
  fakes::DornVideoHeader base;
  // A negative zone shows that the sign survives the trip through the header bytes.
  base.timeZone = -480;
  base.mirror = 0x41;
  struct Case {
    const char* name;
    fakes::DornVideoHeader h;
    uint32_t length;
    bool ok;
    // For rows with ok false this is a filler: the loop leaves such a row before comparing kinds.
    uint32_t kind;
  } cases[] = {
      {"MPEG-4 key", base, 100, true, 2},
      {"MPEG-4 third type", [&] { auto h = base; h.subType = 1; return h; }(), 100, true, 4},
      {"MPEG-4 predicted", [&] { auto h = base; h.subType = 2; return h; }(), 100, true, 3},
      {"JPEG is always key", [&] { auto h = base; h.frameType = 2; h.subType = 2; return h; }(), 100, true, 2},
      {"sub-type 3", [&] { auto h = base; h.subType = 3; return h; }(), 100, false, 0},
      {"frame type 0", [&] { auto h = base; h.frameType = 0; return h; }(), 100, false, 0},
      {"frame type 3", [&] { auto h = base; h.frameType = 3; return h; }(), 100, false, 0},
      {"length at the cap", base, kMaxRecordPayload, true, 2},
      {"length past the cap", base, kMaxRecordPayload + 1, false, 0},
  };
  // The base header is MPEG-4 with sub-type 0. Sub-types 0, 1 and 2 map to kinds 2, 4 and 3, so
  // the kind is not simply the sub-type plus a constant; for JPEG the sub-type does not change the
  // kind.
  for (const Case& c : cases) {
    const std::vector<uint8_t> b = Bytes(fakes::DornVideoHeaderBytes(c.h, c.length));
    // The fixed-size span below requires exactly 24 bytes, so a wrong size must stop the test
    // here.
    ASSERT_EQ(b.size(), 24u);
    const auto h = ParseGen1VideoHeader(std::span<const uint8_t, 24>(b.data(), 24));
    ASSERT_EQ(h.has_value(), c.ok) << c.name;
    if (!h) continue;
    EXPECT_EQ(FrameKindOf(*h), c.kind) << c.name;
    EXPECT_EQ(h->timeZone, -480) << c.name;
    EXPECT_EQ(h->width, 640) << c.name;
    EXPECT_EQ(h->length, c.length) << c.name;
  }
  EXPECT_TRUE(MirrorValid(0x41));
  // 0x40 differs from the accepted 0x41 only in bit 0, so that bit alone decides this case.
  EXPECT_FALSE(MirrorValid(0x40));
  EXPECT_TRUE(MirrorValid(0xC2));
  EXPECT_TRUE(MirrorValid(0));
}

TEST(DornStream, SecondGenerationHeaders) {
  const std::string good = fakes::Gen2Record(1, std::string(10, 'x'), 0x12345678, 999, 24);
  auto header = [](const std::string& r) {
    // Skips the four bytes in front of the header and takes the next 16, so offset 0 of the header
    // is byte 4 of the record.
    const std::vector<uint8_t> b(r.begin() + 4, r.begin() + 20);
    return ParseGen2Header(std::span<const uint8_t, 16>(b.data(), 16));
  };
  const auto h = header(good);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, 1);
  EXPECT_EQ(h->seconds, 0x12345678u);
  EXPECT_EQ(h->milliseconds, 999);
  EXPECT_EQ(h->length, 10u);
  EXPECT_EQ(h->headerLength, 24);
  struct Bad {
    const char* name;
    // Counted from the start of the whole record, not of the header: word 12 of the header is
    // record bytes 16 and 17, low byte first, so its bit 15 is mask 0x80 in byte 17.
    size_t byte;
    uint8_t mask;
  } bad[] = {{"time bit 0", 6, 0x01}, {"time bit 14", 7, 0x40}, {"time bit 31", 9, 0x80},
             {"length bit 0", 12, 0x01}, {"length bit 31", 15, 0x80}, {"word 12 bit 15", 17, 0x80},
             {"word 14 bit 15", 19, 0x80}};
  for (const Bad& b : bad) {
    // A fresh copy for each row leaves just one marker bit cleared, so a refusal can only be due
    // to that bit.
    std::string r = good;
    r[b.byte] = static_cast<char>(r[b.byte] & ~b.mask);
    EXPECT_FALSE(header(r)) << b.name;
  }
  EXPECT_FALSE(header(fakes::Gen2Record(1, "", 0, 0, 19)));  // header length below 20
  std::string big = good;
  // Length bits 1-24 all set: 16777215, past the cap.
  big[12] = static_cast<char>(0xFF);
  big[13] = static_cast<char>(0xFF);
  big[14] = static_cast<char>(0xFF);
  big[15] = static_cast<char>(0xFF);
  // The FF bytes also keep the marker bits 0 and 31 of the length word set, so the header is
  // refused for its length and not for a marker.
  EXPECT_FALSE(header(big));
  const std::string info = fakes::Gen2VideoInfo(704, 480, 15, 1, 3, 2, -60);
  // The span points into info, which has to stay alive through the call.
  const auto v = ParseGen2VideoInfo(std::span<const uint8_t, 21>(reinterpret_cast<const uint8_t*>(info.data()), 21));
  EXPECT_EQ(v.width, 704);
  EXPECT_EQ(v.height, 480);
  EXPECT_EQ(v.fps, 15);
  EXPECT_EQ(v.maxClients, 3);
  EXPECT_EQ(v.talkChannels, 2);
  EXPECT_EQ(v.timeZone, -60);
  // Ports 1 and 5 present (bits 0 and 8), port 1 on (bit 2), port 5 off (bit 10); the others absent.
  const auto io = IoStateBytes(0x0105);
  // Port n is entry n - 1. 255 marks an absent port and so stays distinct from 0, a port that is
  // present but off.
  EXPECT_EQ(io[0], 1);
  EXPECT_EQ(io[1], 255);
  EXPECT_EQ(io[2], 255);
  EXPECT_EQ(io[4], 0);
  EXPECT_EQ(io[5], 255);
}

TEST(DornStream, NetworkReplyPathsArePlainAndShort) {
  const std::string ok63(63, 'a'), long64(64, 'a');
  struct Case {
    const char* name;
    std::string reply;
    // Empty means the reply gave no usable path, whether it was badly formed or too long.
    std::optional<std::string> live1;
  } cases[] = {
      {"plain path", "Path_Live1=live.sdp<br>", "live.sdp"},
      {"63 characters", "Path_Live1=" + ok63 + "<br>", ok63},
      {"64 characters refused", "Path_Live1=" + long64 + "<br>", std::nullopt},
      {"line feed refused", "Path_Live1=live\r\nCSeq: 9<br>", std::nullopt},
      {"blank refused", "Path_Live1=live sdp<br>", std::nullopt},
      {"control character refused", "Path_Live1=live\x01<br>", std::nullopt},
      {"no end tag", "Path_Live1=live.sdp", std::nullopt},
  };
  // The limit is 63 characters. A line break inside a path would begin a header line of its own in
  // an RTSP request, as the CSeq text in the fourth row would. Without the closing tag the value
  // may be cut short, so it is not taken.
  for (const Case& c : cases) EXPECT_EQ(ParseNetworkReply(c.reply).live1, c.live1) << c.name;
  // Http_Port is beyond 65535 here, and the other fields must still come out.
  const NetworkReply n = ParseNetworkReply(
      "Video_Port=8000<br>Audio_Port=8001<br>Audio_I2P_Port=8002<br>RTSP_Port=5544<br>Audio_P2I_Port=8003<br>"
      "Path_3GPP=live.3gp<br>Http_Port=99999<br>");
  EXPECT_EQ(n.videoPort, 8000);
  // Both Audio_Port=8001 and Audio_I2P_Port=8002 are in the reply; the second is the one used.
  EXPECT_EQ(n.audioPort, 8002);
  EXPECT_EQ(n.rtspPort, 5544);
  EXPECT_EQ(n.talkPort, 8003);
  EXPECT_EQ(n.gpp, "live.3gp");
  EXPECT_FALSE(n.hasLive2Key);
  // With both spellings present the value of Rtsp_Port is taken; the reply above shows that
  // RTSP_Port is read when it stands alone.
  EXPECT_EQ(ParseNetworkReply("Rtsp_Port=1<br>RTSP_Port=2<br>").rtspPort, 1);
  EXPECT_FALSE(ParseNetworkReply("Video_Port=70000<br>").videoPort);
  EXPECT_EQ(ParseLocaltime("x\r\nLocaltime=1700000000<br>"), 1700000000);
  // An empty value gives no time at all rather than 0, which would be a valid moment.
  EXPECT_FALSE(ParseLocaltime("Localtime=<br>"));
}

TEST(DornStream, DataStreamScan) {
  const std::string jpeg = "\xFF\xD8" + std::string(50, 'j') + "\xFF\xD9";
  const uint8_t status[6] = {1, 2, 3, 4, 5, 6};
  const std::string picture = fakes::DataStreamPicture(jpeg, 3, status);
  auto scan = [](const std::string& s) { return ScanDataStream(Bytes(s)); };
  DataScan d = scan("junk" + picture);
  EXPECT_EQ(d.kind, DataScan::Drop);
  // Only the four junk bytes are dropped; the picture behind them is left for the next scan.
  EXPECT_EQ(d.dropBytes, 4u);
  d = scan(picture);
  ASSERT_EQ(d.kind, DataScan::Picture);
  EXPECT_EQ(d.pictureBytes, jpeg.size());
  // Consumed goes beyond pictureBytes because it also covers the block that follows the JPEG end
  // marker, where the resolution code and the status bytes come from.
  EXPECT_EQ(d.consumed, picture.size());
  EXPECT_EQ(d.resolutionCode, 3);
  EXPECT_EQ(d.status[5], 6);
  EXPECT_EQ(scan(picture.substr(0, picture.size() - 1)).kind, DataScan::NeedMore);  // the block not all in
  // A complete JPEG is not enough: without its block the scan cannot tell the resolution or the
  // status.
  EXPECT_EQ(scan(jpeg).kind, DataScan::NeedMore);
  EXPECT_EQ(scan(fakes::DataStreamPicture(jpeg, 7, status)).resolutionCode, -1);  // outside 0 to 6: ignored
  // That FF may be the first half of an FF D8 start marker whose second byte has not arrived.
  EXPECT_EQ(scan(std::string(10, 'x') + "\xFF").dropBytes, 10u);                 // a last FF is kept
  EXPECT_EQ(DataResolution(6), std::make_pair(704, 576));
  EXPECT_FALSE(DataResolution(7));
  EXPECT_FALSE(DataResolution(-1));
}

TEST(DornStream, TimesTrailersAndPictures) {
  // 1970 plus a zone of +60 minutes: the camera's local clock.
  EXPECT_EQ(CameraFileTime(0, 0, 0), 116444736000000000ull);
  // The zone is in minutes and is subtracted, so -60 adds 3600 seconds. The result counts units of
  // 100 ns: a second is 10000000 of them, and 5 ms are 50000.
  EXPECT_EQ(CameraFileTime(10, 5, -60), 116444736000000000ull + (10 + 3600) * 10000000ull + 50000);
  std::vector<uint8_t> p(300, 7);
  EXPECT_EQ(WithoutTrailer(p), 300u);
  // The code 00 00 01 F8 starts 212 bytes before the end. What is kept runs through the code
  // itself, 88 + 4 = 92 bytes, and the last 208 are cut.
  p[88] = 0, p[89] = 0, p[90] = 1, p[91] = 0xF8;
  EXPECT_EQ(WithoutTrailer(p), 92u);
  std::vector<uint8_t> small(212, 0);
  // Without that code even a buffer of just 212 bytes keeps its whole length.
  EXPECT_EQ(WithoutTrailer(small), 212u);
  EXPECT_TRUE(IsWholeJpeg(Bytes("\xFF\xD8xx\xFF\xD9")));
  EXPECT_FALSE(IsWholeJpeg(Bytes("\xFF\xD8xxxx")));
  EXPECT_FALSE(IsWholeJpeg(Bytes("\xFF\xD9")));
}

TEST(RtspParse, ReplyFields) {
  EXPECT_EQ(RtspSessionOf("RTSP/1.0 200 OK\r\nSession: 12AB;timeout=60\r\n\r\n"), "12AB");
  EXPECT_EQ(RtspSessionOf("Session: 12AB\r\n"), "12AB");
  // 31 characters is the longest session accepted. One more is refused outright, since a shortened
  // id would name a different session.
  EXPECT_EQ(RtspSessionOf("Session: " + std::string(31, 'a') + "\r\n"), std::string(31, 'a'));
  EXPECT_FALSE(RtspSessionOf("Session: " + std::string(32, 'a') + "\r\n"));  // longer than the field
  EXPECT_FALSE(RtspSessionOf("Session: ;timeout=60\r\n"));
  EXPECT_FALSE(RtspSessionOf("RTSP/1.0 200 OK\r\n"));
  // For a port range the first port is taken; port 0 counts as no port.
  EXPECT_EQ(RtspServerPortOf("Transport: RTP/AVP;unicast;client_port=5000;server_port=6970-6971\r\n"), 6970);
  EXPECT_FALSE(RtspServerPortOf("Transport: RTP/AVP;server_port=0\r\n"));
  EXPECT_TRUE(RtspReplyOk("RTSP/1.0 200 OK\r\n"));
  EXPECT_FALSE(RtspReplyOk("RTSP/1.0 401 Unauthorized\r\n"));
}

TEST(RtspParse, Sdp) {
  const std::string video = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:stream=0\r\n";
  const std::string audio = "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 ADPCM/16000/2\r\na=control:stream=1\r\n";
  const auto both = ParseSdp("v=0\r\n" + video + audio);
  ASSERT_TRUE(both);
  // The codec words here are 4 for MP4V-ES, 6 for ADPCM and 0 for payload type 26, which is JPEG.
  EXPECT_EQ(both->video->codec, 4);
  EXPECT_EQ(both->video->control, "stream=0");
  ASSERT_TRUE(both->audio);
  EXPECT_EQ(both->audio->codec, 6);
  EXPECT_EQ(both->audio->clockRate, 16000);
  // The code for two channels is 1, so it is not the channel count itself.
  EXPECT_EQ(both->audio->channelCode, 1);
  EXPECT_EQ(both->audio->control, "stream=1");
  const auto jpeg = ParseSdp("m=video 0 RTP/AVP 26\r\na=control:track1\r\nm=audio 0 RTP/AVP 0\r\na=control:track2\r\n");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->video->codec, 0);
  EXPECT_FALSE(jpeg->audio->codec);  // payload type 0 leaves the word as it is
  // The section has no rtpmap line; 8000 is the standard clock rate of payload type 0.
  EXPECT_EQ(jpeg->audio->clockRate, 8000);
  EXPECT_FALSE(ParseSdp(video).value().audio);
  struct Bad {
    const char* name;
    std::string sdp;
  } bad[] = {
      {"no video", audio},
      {"no video control", "m=video 0 RTP/AVP 26\r\n"},
      {"control too long", "m=video 0 RTP/AVP 26\r\na=control:" + std::string(64, 'c') + "\r\n"},
      {"control with a blank", "m=video 0 RTP/AVP 26\r\na=control:a b\r\n"},
      {"audio control too long", video + "m=audio 0 RTP/AVP 0\r\na=control:" + std::string(64, 'c') + "\r\n"},
  };
  // A bad audio control refuses the whole description, though the video section in that row is
  // good by itself.
  for (const Bad& b : bad) EXPECT_FALSE(ParseSdp(b.sdp)) << b.name;
  EXPECT_TRUE(ParseSdp("m=video 0 RTP/AVP 26\r\na=control:" + std::string(63, 'c') + "\r\n"));
}

TEST(RtspParse, RtpHeadersAndReports) {
  // The second byte is the marker bit plus payload type 96. The sequence number is in bytes 2 and
  // 3, the SSRC in bytes 8 to 11, high byte first, and the payload starts at 12.
  std::vector<uint8_t> p = {0x80, 0xE0, 0x12, 0x34, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 1, 2};
  auto h = ParseRtpHeader(p);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->marker);
  EXPECT_EQ(h->sequence, 0x1234);
  EXPECT_EQ(h->ssrc, 0xAABBCCDDu);
  EXPECT_EQ(h->payloadOffset, 12u);
  p[0] = 0x81;  // one CSRC word: 16 bytes of header, the packet holds 14
  EXPECT_FALSE(ParseRtpHeader(p));
  p.insert(p.end(), {3, 4});
  // The header now fills all 16 bytes of the packet, so a header with an empty payload is
  // accepted.
  EXPECT_EQ(ParseRtpHeader(p)->payloadOffset, 16u);
  // Fifteen CSRC words need 12 + 60 = 72 bytes, far more than the 16 present.
  p[0] = 0x8F;
  EXPECT_FALSE(ParseRtpHeader(p));
  EXPECT_FALSE(ParseRtpHeader(std::vector<uint8_t>(11, 0x80)));
  const auto rr = UdpReceiverReport();
  ASSERT_EQ(rr.size(), 32u);
  // 0xC9 is 201, the RTCP packet type of a receiver report.
  EXPECT_EQ(rr[1], 0xC9);
  EXPECT_EQ(rr[31], 0xFF);
  const auto tcp = InterleavedReceiverReport(1, 2, "host");
  EXPECT_EQ(tcp.size(), 4u + 4 + 46);
  // The four-byte prefix is not counted in the length: 46 bytes plus the four letters of the name
  // make 50.
  EXPECT_EQ(tcp[3], 50);
  // 46 + 275 = 321 would not fit in one length byte, so the report is cut to 255 and the size
  // still agrees with the prefix.
  const auto capped = InterleavedReceiverReport(1, 2, std::string(275, 'h'));
  EXPECT_EQ(capped[3], 255);  // the length byte holds
  EXPECT_EQ(capped.size(), 4u + 255);
}

TEST(RtspParse, Mpeg4Units) {
  // Each call makes a five-byte piece, a start code and one byte of content, so the lengths below
  // are multiples of five.
  auto code = [](uint8_t c) { return std::vector<uint8_t>{0, 0, 1, c, 0x55}; };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const auto key = join({{9, 9}, code(0xB0), code(0x00), code(0x20), code(0xB3), code(0xB6), code(0xB6)});
  Mpeg4Cut c = CutMpeg4Unit(key);
  ASSERT_EQ(c.kind, Mpeg4Cut::Unit);
  EXPECT_EQ(c.dropBefore, 2u);
  // Five pieces, from B0 through the first B6; the second B6 starts the next unit.
  EXPECT_EQ(c.length, 25u);
  // The byte after B6 is 0x55 in this unit and in the next one, so it is what stands in front of
  // the VOP that makes this kind 2 and that one kind 3.
  EXPECT_EQ(c.frameKind, 2u);
  EXPECT_TRUE(c.hasConfig);
  EXPECT_EQ(Mpeg4ConfigOf(std::span<const uint8_t>(key).subspan(2, 25)).size(), 15u);  // B0 up to B3
  const auto vops = join({code(0xB6), code(0xB2), code(0xB6)});
  c = CutMpeg4Unit(vops);
  ASSERT_EQ(c.kind, Mpeg4Cut::Unit);
  EXPECT_EQ(c.length, 10u);  // user data passed over, up to the next VOP
  EXPECT_EQ(c.frameKind, 3u);
  // The end of a unit is known only once the next one begins, so a buffer that ends in user data
  // has to wait.
  EXPECT_EQ(CutMpeg4Unit(join({code(0xB6), code(0xB2)})).kind, Mpeg4Cut::NeedMore);
  EXPECT_EQ(CutMpeg4Unit(std::vector<uint8_t>{0, 0, 1}).kind, Mpeg4Cut::NeedMore);
  EXPECT_EQ(CutMpeg4Unit(std::vector<uint8_t>{}).kind, Mpeg4Cut::NeedMore);
}

TEST(RtspParse, JpegPictures) {
  auto cut = [](const std::string& s) { return CutJpegPicture(Bytes(s)); };
  // The filler is the letter x because a hex digit after \xD8 in the literal would become part of
  // the escape.
  EXPECT_EQ(cut("\xFF\xD8xxxx\xFF\xD9").kind, JpegCut::Picture);
  EXPECT_EQ(cut("\xFF\xD8xxxx\xFF\xD9").bytes, 8u);
  EXPECT_EQ(cut("ab\xFF\xD8xx").kind, JpegCut::Drop);
  EXPECT_EQ(cut("ab\xFF\xD8xx").bytes, 2u);
  // The stray end marker goes with the junk: everything before FF D8 is dropped in one step.
  EXPECT_EQ(cut("xx\xFF\xD9\xFF\xD8").bytes, 4u);  // an end without its start
  EXPECT_EQ(cut("\xFF\xD8xxxx").kind, JpegCut::NeedMore);
  EXPECT_EQ(cut("").kind, JpegCut::NeedMore);
}

}  // namespace
