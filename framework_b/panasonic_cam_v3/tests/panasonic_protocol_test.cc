// The camera's protocol as pure functions: getuid and getinfo values, the ratio filter of stream
// profiles, the stream names, the PTZ paths and record, and the multipart stream reader.
#include "panasonic_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_bytes.h"

namespace {

using panasonic::CameraValues;
using panasonic::CStreamReader;

// Each row parses one reply into a fresh CameraValues and compares it field by field with the
// defaults plus the row's own change. A row therefore fails if its key disturbs one of the other
// compared fields, as well as if the key is missed.
TEST(PanasonicCameraInfo, ValuesOfAReplyTable) {
  struct Case {
    const char* name;
    const char* reply;
    CameraValues expected;
  };
  const CameraValues d;  // the values a new connection starts from
  // Builds an expected value from a copy of the defaults, so a row names just the fields its reply
  // changes and stays right if a default is altered later.
  auto with = [&](auto f) {
    CameraValues v = d;
    f(v);
    return v;
  };
  // The row with 3000000 is the overflow case: bit rates are multiplied by 1000, and 3,000,000,000
  // is above 2,147,483,647, the top of a 32-bit int. The parser has to keep the old rates then,
  // just as it does for empty values and for text that is no number.
  const Case cases[] = {
      {"empty", "", d},
      {"uid", "UID=1234\r\n", with([](CameraValues& v) { v.uid = 1234; })},
      {"talk-back settings", "aBitrate=16\r\naOutInterval=320\r\n", with([](CameraValues& v) {
         // One key feeds two fields here, and it counts in thousands: aBitrate=16 becomes 16000
         // for both the talk and the audio rate, while aOutInterval is taken as it stands.
         v.talkBitRate = v.audioBitRate = 16000;
         v.talkInterval = 320;
       })},
      {"ratio 16_9", "ratio=16_9\r\n", with([](CameraValues& v) { v.ratio43 = 0; })},
      {"ratio 4_3 any case", "ratio=4_3\r\n", d},
      {"800_600", "800_600=1\r\n", with([](CameraValues& v) { v.value800x600 = 1; })},
      {"empty values are passed over", "UID=\r\nratio=\r\naBitrate=\r\n", d},
      {"not a number", "UID=abc\r\naOutInterval=x\r\n", d},
      {"too large after x 1000", "aBitrate=3000000\r\n", d},
      {"blanks after =", "UID= 77\r\n", with([](CameraValues& v) { v.uid = 77; })},
  };
  for (const Case& c : cases) {
    CameraValues v;
    panasonic::ParseCameraInfo(c.reply, &v);
    EXPECT_EQ(v.uid, c.expected.uid) << c.name;
    EXPECT_EQ(v.ratio43, c.expected.ratio43) << c.name;
    EXPECT_EQ(v.value800x600, c.expected.value800x600) << c.name;
    EXPECT_EQ(v.audioBitRate, c.expected.audioBitRate) << c.name;
    EXPECT_EQ(v.talkBitRate, c.expected.talkBitRate) << c.name;
    EXPECT_EQ(v.talkInterval, c.expected.talkInterval) << c.name;
  }
  CameraValues v;
  // The table can't show that ratio=4_3 is written at all, because 4:3 is already the default.
  // Here the same object goes to 16:9 first, so the second reply has to set the field back to 1.
  v.ratio43 = 1;
  panasonic::ParseCameraInfo("ratio=16_9\r\n", &v);
  panasonic::ParseCameraInfo("ratio=4_3\r\n", &v);
  EXPECT_EQ(v.ratio43, 1);
  panasonic::ParseCameraInfo(nullptr, &v);  // no reply: nothing changes
}

// The class is 0 when the reply gives no ratio, 1 for 4:3, 2 for 800x600 and 3 for 16:9. A set
// 800_600 flag outranks the ratio line, while 800_600=0 leaves the decision to the ratio.
TEST(PanasonicProfiles, RatioClassAndFilterTable) {
  EXPECT_EQ(panasonic::RatioClass(""), 0);
  EXPECT_EQ(panasonic::RatioClass("ratio=4_3\r\n"), 1);
  EXPECT_EQ(panasonic::RatioClass("ratio=16_9\r\n800_600=0\r\n"), 3);
  EXPECT_EQ(panasonic::RatioClass("ratio=4_3\r\n800_600=1\r\n"), 2);
  EXPECT_EQ(panasonic::RatioClass("800_600=1\r\n"), 2);

  struct Case {
    const char* name;
    int cls;
    bool kept;
    const char* shown;
  };
  // The number after the last '_' is the profile's own class, and it is cut from the name that is
  // shown. A profile stays if that class equals the camera's, if the camera's class is 0, or if
  // the name has no suffix. So "H.264 640x480_1" is dropped for class 3, but shown as "H.264
  // 640x480" for class 1.
  const Case cases[] = {
      {"H.264 1920x1080_3", 3, true, "H.264 1920x1080"},
      {"H.264 640x480_1", 3, false, ""},
      {"H.264 640x480_1", 1, true, "H.264 640x480"},
      {"MJPEG 800x600_2", 2, true, "MJPEG 800x600"},
      {"MJPEG 800x600_2", 0, true, "MJPEG 800x600"},  // ratio unknown: every profile stays
      {"H.264 1280x960", 3, true, "H.264 1280x960"},  // no suffix
      {"a_b_3", 3, true, "a_b"},                      // the last '_' counts
      {"odd_x", 1, false, ""},                        // a suffix that is no number is class 0
  };
  for (const Case& c : cases) {
    std::string shown;
    EXPECT_EQ(panasonic::FilterProfileName(c.name, c.cls, &shown), c.kept) << c.name << " " << c.cls;
    // The shown name matters only for a profile that is kept; for a dropped one the table makes no
    // demand on the output string.
    if (c.kept) {
      EXPECT_EQ(shown, c.shown) << c.name;
    }
  }
}

// MjpegStreamName is the way back from a shown name to the camera's stream name: it adds the
// suffix that the profile filter took off. A name that still carries a suffix must pass unchanged,
// or it would end up with two.
TEST(PanasonicStreamName, SuffixAndSize) {
  CameraValues v;  // 4:3
  EXPECT_EQ(panasonic::MjpegStreamName("MJPEG 640x480", v), "MJPEG 640x480_1");
  EXPECT_EQ(panasonic::MjpegStreamName("MJPEG 640x480_3", v), "MJPEG 640x480_3");
  v.ratio43 = 0;
  EXPECT_EQ(panasonic::MjpegStreamName("MJPEG 640x360", v), "MJPEG 640x360_3");
  // ratio43 is still 0 from the step before, so this also checks the order of the choice: the
  // 800x600 flag wins with _2 over the _3 that 16:9 alone would give.
  v.value800x600 = 1;
  EXPECT_EQ(panasonic::MjpegStreamName("MJPEG 800x600", v), "MJPEG 800x600_2");

  int w = 1, h = 1;
  EXPECT_TRUE(panasonic::StreamNameSize("MJPEG 640x480_1", &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // These names have no size, no width, a zero width, a width that is too large and a negative
  // one. The 7 set before each call shows that a refused name leaves the caller's width as it was.
  for (const char* bad : {"MJPEG", "MJPEG x480", "MJPEG 0x480", "MJPEG 99999x480", "MJPEG -640x480"}) {
    w = h = 7;
    EXPECT_FALSE(panasonic::StreamNameSize(bad, &w, &h)) << bad;
    EXPECT_EQ(w, 7) << bad;
  }
  // Starts at 5, which is neither expected result, so the first check can't pass on a leftover
  // value. The value is accepted with or without quotes.
  int enc = 5;
  EXPECT_TRUE(panasonic::ParseAudioEncoding("iEncode=\"1\"\r\n", &enc));
  EXPECT_EQ(enc, 1);
  EXPECT_TRUE(panasonic::ParseAudioEncoding("iEncode=0\r\n", &enc));
  EXPECT_EQ(enc, 0);
  EXPECT_FALSE(panasonic::ParseAudioEncoding("nothing", &enc));
}

// Maps an action number, with its stop flag and parameter, to the request path. Some actions have
// no request at all, and others have none for stop, so the function's return value tells the
// caller whether there is anything to send.
TEST(PanasonicPtz, PathTable) {
  struct Case {
    int action;
    bool stop;
    int parameter;
    const char* path;  // nullptr: no request
  };
  // Pan, tilt, zoom and focus are stopped by sending the same command with speed 0, whereas
  // presets and iris have nothing to send on stop. Preset parameters count from 0 and are shifted
  // by the start index: parameter 4 is stored as presetset=5, and parameter 0 is recalled as
  // preset=1.
  const Case cases[] = {
      {1, false, 0, "cgi-bin/directctrl?rpan=-128&rtilt=0"},
      {1, true, 0, "cgi-bin/directctrl?rpan=0&rtilt=0"},
      {2, false, 0, "cgi-bin/directctrl?rpan=128&rtilt=0"},
      {3, false, 0, "cgi-bin/directctrl?rpan=0&rtilt=-128"},
      {4, false, 0, "cgi-bin/directctrl?rpan=0&rtilt=128"},
      {4, true, 0, "cgi-bin/directctrl?rpan=0&rtilt=0"},
      {5, false, 0, "cgi-bin/directctrl?zoom=3"},
      {6, true, 0, "cgi-bin/directctrl?zoom=0"},
      {7, false, 4, "cgi-bin/camposiset?presetset=5"},
      {7, true, 4, nullptr},
      {8, false, 0, "cgi-bin/camctrl?preset=1"},
      {9, false, 0, "cgi-bin/camctrl?focus=-3"},
      {9, true, 0, "cgi-bin/camctrl?focus=0"},
      {10, false, 0, "cgi-bin/directctrl?focus=3"},
      {10, true, 0, "cgi-bin/directctrl?focus=0"},
      {11, false, 1, "cgi-bin/camctrl?af=on"},
      {11, false, 0, "cgi-bin/camctrl?af=off"},
      {12, false, 0, "cgi-bin/camctrl?iris=2"},
      {13, false, 0, "cgi-bin/camctrl?iris=-2"},
      {13, true, 0, nullptr},
      {14, false, 0, nullptr},
      {15, false, 0, "cgi-bin/camctrl?atpan=on"},
      {16, false, 0, "cgi-bin/camctrl?atpan=off"},
      {17, false, 0, nullptr},
      {18, false, 0, nullptr},
      {99, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Fresh speeds for each row keep the rows independent: the moves expect the default of 128,
    // which an earlier speed action would otherwise have changed.
    panasonic::PtzSpeeds speeds;
    std::string path = "unchanged";
    const bool made = panasonic::BuildPtzPath(c.action, c.stop, c.parameter, panasonic::kPresetStartIndex, &speeds, &path);
    EXPECT_EQ(made, c.path != nullptr) << c.action << " stop " << c.stop;
    if (c.path) {
      EXPECT_EQ(path, c.path) << c.action;
    }
  }
  // The speed actions store their parameter for the moves that follow.
  panasonic::PtzSpeeds speeds;
  std::string path;
  // Actions 19 and 20 return false because they only change the stored speeds and have no path to
  // send; a caller must not take that false for an error.
  EXPECT_FALSE(panasonic::BuildPtzPath(19, false, 40, 1, &speeds, &path));
  EXPECT_FALSE(panasonic::BuildPtzPath(20, true, 7, 1, &speeds, &path));  // stop: not stored
  EXPECT_EQ(speeds.pan, 40);
  EXPECT_EQ(speeds.tilt, 128);
  // The size of the move comes from the stored speed and its sign from the action: a stored 40
  // turns action 1 into rpan=-40.
  ASSERT_TRUE(panasonic::BuildPtzPath(1, false, 0, 1, &speeds, &path));
  EXPECT_EQ(path, "cgi-bin/directctrl?rpan=-40&rtilt=0");
}

// FillPtzInfo gets nothing but the record to fill, so its answer doesn't depend on the connected
// camera. The default speeds of 128 agree with the speeds a new PtzSpeeds starts from in the path
// table.
TEST(PanasonicPtz, FixedRecord) {
  _tagPTZINFO info{};
  panasonic::FillPtzInfo(&info);
  const int expected[16] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], expected[i]) << i;
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 256);
  EXPECT_EQ(info.panSpeedDefault, 128);
  EXPECT_EQ(info.tiltSpeedMin, 1);
  EXPECT_EQ(info.tiltSpeedMax, 256);
  EXPECT_EQ(info.tiltSpeedDefault, 128);
  EXPECT_EQ(info.presetCount, 256);
}

// ---- the stream reader ----

const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n";

// Builds one part of the multipart stream, including the line break that separates it from what
// came before. Leaving length empty states the body's real size; a given text goes out as it is,
// which lets a case declare "-5" or a length with no bytes behind it.
std::string Part(const std::string& type, const std::string& body, const std::string& length = "") {
  return "\r\n--myboundary\r\nContent-type: " + type + "\r\nContent-length: " +
         (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
}

// The parts in the order they came out, and the status that ended the reading.
struct Result {
  std::vector<std::pair<CStreamReader::Kind, std::string>> parts;
  CStreamReader::Status final;
};

// Feeds the stream in pieces of `step` bytes, collects the parts, ends it.
Result ReadAll(const std::string& stream, size_t step = 7, uint64_t cap = kMaxFrameLength, bool carryKind = false) {
  // One reader serves the whole stream, since a part may be spread over many pieces and its state
  // has to last between feeds.
  CStreamReader reader(cap, carryKind);
  Result r;
  // The <= makes the loop run once even for an empty stream, which then gets one empty feed. It
  // also adds an empty last piece when the length is a multiple of step: 14 bytes in steps of 7
  // are fed at 0, 7 and 14.
  for (size_t at = 0; at <= stream.size(); at += step) {
    const std::string piece = stream.substr(at, step);
    reader.Feed({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
    // One piece can complete several small parts, so Next is asked again until it wants more
    // bytes. Feeding after a single call would leave finished parts waiting.
    for (;;) {
      CStreamReader::Part p;
      CStreamReader::Status s = reader.Next(&p);
      if (s == CStreamReader::Status::kPart) {
        // The body is copied into a string of its own, so the result stays valid after the reader
        // is gone.
        r.parts.emplace_back(p.kind, std::string(reinterpret_cast<const char*>(p.body.data()), p.body.size()));
        continue;
      }
      // Anything but a part or a wish for more bytes is final, so the rest of the stream isn't
      // fed.
      if (s != CStreamReader::Status::kNeedMore) {
        r.final = s;
        return r;
      }
      break;
    }
  }
  // The bytes ran out without a final status, so Finish gives the verdict. A stream that merely
  // stops after a good picture counts as kFailed, which is why the plain rows of the table expect
  // it too.
  r.final = reader.Finish();
  return r;
}

// Without carryKind a JPEG part goes out only as a whole picture.
const std::string kSmall = netdev::test::JpegAround("s");
// For the row that writes its header by hand and so can't use Part to work out the length.
const std::string kSmallLength = std::to_string(kSmall.size());

TEST(PanasonicStreamReader, PartsTable) {
  using K = CStreamReader::Kind;
  using S = CStreamReader::Status;
  // JPEG parts are whole pictures (the reader passes over one that is not).
  const std::string image = netdev::test::JpegAround(std::string(5000 - netdev::test::kJpegAroundBytes, 'J')), audio(160, 'A');
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::pair<K, size_t>> parts;  // kind and length of each part
    S final;
  };
  // A bad picture is passed over without ending the stream, so the good one behind it still comes
  // out. A bad header does end it, since without a usable length the next part can't be found. An
  // image of length 0 is delivered as an empty part. In the garbage row, FF 3A inside the scan is
  // neither a stuffed byte nor a restart marker.
  const Case cases[] = {
      {"one image", kHead + Part("image/jpeg", image), {{K::kImage, 5000}}, S::kFailed},
      {"image and audio", kHead + Part("image/jpeg", image) + Part("audio/g726", audio),
       {{K::kImage, 5000}, {K::kAudio, 160}}, S::kFailed},
      {"other kinds are skipped whole", kHead + Part("text/plain", std::string(900, 't')) + Part("image/jpeg", kSmall),
       {{K::kOther, 900}, {K::kImage, kSmall.size()}}, S::kFailed},
      {"length 0", kHead + Part("image/jpeg", "") + Part("image/jpeg", kSmall), {{K::kImage, 0}, {K::kImage, kSmall.size()}},
       S::kFailed},
      {"Content-Type spelt either way",
       kHead + "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + kSmallLength + "\r\n\r\n" + kSmall,
       {{K::kImage, kSmall.size()}}, S::kFailed},
      {"a picture that does not end at its end marker is passed over",
       kHead + Part("image/jpeg", std::string(5000, 'J')) + Part("image/jpeg", image), {{K::kImage, 5000}}, S::kFailed},
      {"a picture with garbage in its scan is passed over",
       kHead + Part("image/jpeg", netdev::test::JpegAround(std::string(4000, 'J') + "\xFF\x3A" + std::string(900, 'J'))) +
           Part("image/jpeg", image),
       {{K::kImage, 5000}}, S::kFailed},
      {"401", "HTTP/1.0 401 Unauthorized\r\n\r\n", {}, S::kUnauthorized},
      {"short 401", "HTTP/1.0 401 No\r\n", {}, S::kUnauthorized},
      {"no 200", "HTTP/1.0 404 Not Found\r\n\r\n", {}, S::kFailed},
      {"empty", "", {}, S::kFailed},
      {"no boundary", kHead + std::string(200, 'z'), {}, S::kFailed},
      {"boundary too far", kHead + std::string(130, ' ') + Part("image/jpeg", "x"), {}, S::kFailed},
      {"negative length", kHead + Part("image/jpeg", "", "-5"), {}, S::kFailed},
      {"length not a number", kHead + Part("image/jpeg", "", "abc"), {}, S::kFailed},
      {"no length", kHead + "\r\n--myboundary\r\nContent-type: image/jpeg\r\n\r\nabc", {}, S::kFailed},
      {"oversized", kHead + Part("image/jpeg", "", "99999999999999999999"), {}, S::kFailed},
      {"no type", kHead + "\r\n--myboundary\r\n" + std::string(80, 'q'), {}, S::kFailed},
      {"truncated body", kHead + Part("image/jpeg", image).substr(0, 3000), {}, S::kFailed},
      {"truncated header", kHead + Part("image/jpeg", image).substr(0, 30), {}, S::kFailed},
  };
  for (const Case& c : cases) {
    // Step 1 splits the stream between every two bytes, 13 cuts at changing places, and 4096 puts
    // headers and several small parts into one piece. The result has to be the same for all three.
    for (size_t step : {size_t{1}, size_t{13}, size_t{4096}}) {
      Result r = ReadAll(c.stream, step);
      ASSERT_EQ(r.parts.size(), c.parts.size()) << c.name << " step " << step;
      for (size_t i = 0; i < c.parts.size(); ++i) {
        EXPECT_EQ(r.parts[i].first, c.parts[i].first) << c.name << " part " << i;
        EXPECT_EQ(r.parts[i].second.size(), c.parts[i].second) << c.name << " part " << i;
      }
      EXPECT_EQ(r.final, c.final) << c.name << " step " << step;
    }
  }
}

// Only the header is sent, with a length of 4097 against a cap of 4096, so the failure has to come
// from the stated length and not from counting bytes. The cap itself is still allowed: the picture
// at the end is exactly 4096 bytes long and comes out.
TEST(PanasonicStreamReader, PartAboveTheCapFailsBeforeItsBytesCome) {
  CStreamReader reader(4096);
  const std::string s = kHead + Part("image/jpeg", "", "4097");
  reader.Feed({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  CStreamReader::Part p;
  EXPECT_EQ(reader.Next(&p), CStreamReader::Status::kFailed);
  // Final: more bytes change nothing.
  reader.Feed({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  EXPECT_EQ(reader.Next(&p), CStreamReader::Status::kFailed);
  EXPECT_EQ(ReadAll(kHead + Part("image/jpeg", netdev::test::JpegAround(std::string(4096 - netdev::test::kJpegAroundBytes, 'x'))),
                    512, 4096)
                .parts.size(),
            1u);
}

// The boundary text stands inside the picture, so a reader that searched for the boundary instead
// of counting Content-length would cut the body short. The second part shows that reading goes on
// at the right byte afterwards.
TEST(PanasonicStreamReader, BodyBytesAreExact) {
  const std::string body = netdev::test::JpegAround("--myboundary inside the picture");
  Result r = ReadAll(kHead + Part("image/jpeg", body) + Part("image/jpeg", kSmall), 5);
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].second, body);
  EXPECT_EQ(r.parts[1].second, kSmall);
}

// The older cameras' mixed streams: a part of an unknown type is of the kind before it.
TEST(PanasonicStreamReader, KindCarriedOverWhenAsked) {
  using K = CStreamReader::Kind;
  // With nothing before it, an unknown part stays kOther even when carrying is on. The "bb" and
  // "c" parts are carried as images although they are no whole JPEG, so the whole-picture check
  // must not hold them back in this mode.
  struct Case {
    const char* name;
    std::string stream;
    std::vector<K> kinds;
  } cases[] = {
      {"unknown after audio", kHead + Part("audio/g726", "aa") + Part("text/plain", "bb"), {K::kAudio, K::kAudio}},
      {"unknown after image", kHead + Part("image/jpeg", kSmall) + Part("x", "bb") + Part("y", "c"),
       {K::kImage, K::kImage, K::kImage}},
      {"unknown first", kHead + Part("text/plain", "aa") + Part("image/jpeg", kSmall), {K::kOther, K::kImage}},
      {"a zero length part sets the kind too", kHead + Part("audio/g726", "") + Part("q", "b"), {K::kAudio, K::kAudio}},
  };
  for (const Case& c : cases) {
    Result carried = ReadAll(c.stream, 3, kMaxFrameLength, true);
    ASSERT_EQ(carried.parts.size(), c.kinds.size()) << c.name;
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(carried.parts[i].first, c.kinds[i]) << c.name << " " << i;
    // Without the option the unknown parts stay kOther.
    Result plain = ReadAll(c.stream, 3);
    // The number of parts is the same in both modes; just the kind given to the unknown ones
    // differs.
    ASSERT_EQ(plain.parts.size(), c.kinds.size());
    // In every row but "unknown first" the last part is the unknown one and has to be kOther; in
    // that row the last part is a real JPEG. The std::string makes this a comparison of text and
    // not of pointers.
    EXPECT_EQ(plain.parts.back().first == K::kOther, c.kinds.size() > 1 && c.name != std::string("unknown first"))
        << c.name;
  }
}

}  // namespace
