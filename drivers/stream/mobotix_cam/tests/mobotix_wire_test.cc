// mobotix_cam against the fake MOBOTIX camera on 127.0.0.1: identification by the configuration
// word, the general settings, the MxPEG push with its audio cut, delta pictures, small parts,
// refused replies, the MJPEG push, and the image values.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "fake_mobotix_camera.h"
#include "host/stand_in_host.h"
#include "mobotix_device.h"
#include "netdev_test/fake_media.h"

namespace {

using Device = netdev::CDriverModule<mobotix::CMobotixDevice>;
using netdev_test::RawReply;

// Gives an empty string when the file cannot be opened, so a wrong source folder shows up in the
// checks of the tests that use the picture.
std::string Jpeg320() {
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/sanyo/testsrc_320x240.jpg",
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The caller owns the device; the tests put it into a unique_ptr at once.
Device* Make() { return new Device(netdev::DefaultLogin{"admin", "quorbl"}); }

// Connect takes writable character pointers, which string literals cannot give, hence the local
// strings. They end with this function, while the recorder's context goes in as well, so the
// recorder has to be declared by the caller.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, CODEC_TYPE codec) {
  std::string address = "127.0.0.1", user = "admin", password = "quorbl";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, codec, nullptr);
}

// Covers the path from the HTTP reply to the model text. "D22M12" holds the names of two table
// rows and gets the earlier one, "T25" matches none and is passed through behind the maker's
// prefix, and a 401 leaves the model buffer as it was.
TEST(MobotixIdentify, ModelTableOverTheWire) {
  struct Case {
    const char* word;
    int status;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"M12", 200, 1, "MOBOTIX - DualNight M12"},
      {"D22M12", 200, 1, "MOBOTIX - DualNight M12"},
      {"Q22M", 200, 1, "MOBOTIX - Hemispheric Q22"},
      {"T25", 200, 1, "MOBOTIX - T25"},
      {"M12", 401, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    host::HostFolder folder;
    fakes::MobotixCamera cam;
    std::string reply = fakes::MobotixConfigReply(c.word);
    if (c.status != 200) reply = RawReply("", "", c.status);
    // Replaces the "M22" answer that the fake camera's constructor registered for this path.
    cam.Set("/cgi-bin/image.jpg", reply);
    std::unique_ptr<Device> d(Make());
    std::string address = "127.0.0.1", user = "admin", password = "quorbl";
    // 64 bytes hold the longest model text, 63 characters, and its terminating NUL.
    char model[64] = "";
    EXPECT_EQ(d->CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.model);
    const auto sent = cam.RequestsContaining("GET /cgi-bin/image.jpg?config HTTP/1.1");
    // Exactly one request is expected in each case, so the 401 row also shows that a refusal is
    // not followed by a second try.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\r\nUser-Agent: KorvelVision"), std::string::npos);
    EXPECT_NE(sent[0].find("\r\nAuthorization: Basic "), std::string::npos);
  }
  host::HostFolder folder;
  fakes::MobotixCamera cam;
  // A successful reply is not enough to identify the camera: these 42 bytes have the JPEG start
  // and enough length, but no "CFL=", so there is no word to name a model from.
  cam.Set("/cgi-bin/image.jpg", RawReply(std::string("\xff\xd8", 2) + std::string(40, '.')));
  std::unique_ptr<Device> d(Make());
  std::string address = "127.0.0.1", user = "admin", password = "quorbl";
  char model[64] = "";
  EXPECT_EQ(d->CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), E_FAIL);
}

// The intervals are in units of 100 ns: 400000 is 40 ms, or 25 pictures a second, and 333333 is a
// thirtieth of a second. The picture size comes straight from the settings reply, before a stream
// has been started.
TEST(MobotixSettings, SizeAndFrameRate) {
  struct Case {
    const char* reply;
    int width, height;
    REFERENCE_TIME interval;
  } cases[] = {
      {"size=640x480\nframerate100=0\n", 640, 480, 400000},
      {"size=640x480\nframerate100=1000\n", 640, 480, 333333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    host::HostFolder folder;
    fakes::MobotixCamera cam;
    cam.Set("/control/control", RawReply(c.reply));
    std::unique_ptr<Device> d(Make());
    host::CallbackRecorder rec;
    ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), CODEC_MXPEG), S_OK);
    EXPECT_EQ(d->GetVideoParams()->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(d->GetVideoParams()->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(d->GetVideoParams()->vih.AvgTimePerFrame, c.interval);
    EXPECT_EQ(d->GetVideoParams()->codec, CODEC_MXPEG);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the request begins with this line.
    EXPECT_EQ(
        d->RequestText().rfind(
            "GET /control/faststream.jpg?stream=MxPEG&fps=0&needlength&jpheaderrefresh=1 HTTP/1.1\r\n", 0),
        0u);
  }
}

// Plain values copied from the recorder's frames, so that they outlive the recorder and the
// device, which are local to Stream.
struct Delivery {
  CODEC_TYPE codec;
  uint32_t kind;
  int32_t length;
  int width, height;
};

// Streams parts once (the camera closes after them) and gives what reached the host.
std::vector<Delivery> Stream(const std::vector<std::string>& parts, CODEC_TYPE codec, bool audio,
                             size_t expected, std::vector<int>* statuses = nullptr,
                             const std::string& head = fakes::MobotixStreamHead()) {
  host::HostFolder folder;
  fakes::MobotixCamera cam;
  cam.SetStream(parts, false, head);
  std::unique_ptr<Device> d(Make());
  d->SetAudio(audio ? 1 : 0);
  host::CallbackRecorder rec;
  EXPECT_EQ(ConnectTo(*d, rec, cam.Port(), codec), S_OK);
  EXPECT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The stream ends after the parts: a status follows them.
  EXPECT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 15000));
  // The frames are read only after the disconnect, when the status has already shown that the
  // stream is over.
  d->Disconnect();
  std::vector<Delivery> out;
  for (const auto& f : rec.Frames()) out.push_back({f.codec, f.kind, f.length, f.width, f.height});
  // This has to be EXPECT, since the ASSERT macros return without a value and cannot be used in a
  // function that returns one. Callers therefore assert the size again before they index the
  // result.
  EXPECT_EQ(out.size(), expected);
  if (statuses)
    for (const auto& s : rec.Statuses()) statuses->push_back(s.code);
  return out;
}

// One part becomes two deliveries, the audio ahead of the picture it was cut from. Kind 3 marks
// the audio and kind 0 the key picture, whose length is that of the plain JPEG again because the
// 16 header bytes and 320 audio bytes are gone.
TEST(MobotixStream, AudioIsCutOutOfTheMxpegPicture) {
  const std::string jpeg = Jpeg320();
  const std::string audio(320, '\x55');
  auto got = Stream({fakes::MobotixPart(fakes::WithMobotixAudio(jpeg, audio))}, CODEC_MXPEG, true, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].codec, CODEC_AUDIO_G711U);
  EXPECT_EQ(got[0].kind, 3u);
  EXPECT_EQ(got[0].length, 320);
  EXPECT_EQ(got[1].codec, CODEC_MXPEG);
  EXPECT_EQ(got[1].kind, 0u);
  EXPECT_EQ(got[1].length, static_cast<int32_t>(jpeg.size()));
  EXPECT_EQ(got[1].width, 320);
  EXPECT_EQ(got[1].height, 240);

  // With audio off the same part arrives as one picture, its audio segment still attached.
  got = Stream({fakes::MobotixPart(fakes::WithMobotixAudio(jpeg, audio))}, CODEC_MXPEG, false, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].length, static_cast<int32_t>(jpeg.size() + 16 + audio.size()));

  // A segment of 15 bytes holds no audio: the picture stays whole.
  const std::string short15 = jpeg + "\xff\xed" + std::string(13, '\x01');
  got = Stream({fakes::MobotixPart(short15)}, CODEC_MXPEG, true, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].length, static_cast<int32_t>(short15.size()));
}

// Sizes 200 and 201 sit on either side of the smallest part that is delivered, so four parts give
// three pictures. Delta pictures arrive as kind 1 and have no frame header of their own, so the
// size reported with them has to come from the JPEG sent first.
TEST(MobotixStream, DeltaPicturesSmallPartsAndTheCap) {
  const std::string jpeg = Jpeg320();
  const auto got = Stream({fakes::MobotixPart(jpeg), fakes::MobotixPart(fakes::MobotixDeltaPicture(200)),
                           fakes::MobotixPart(fakes::MobotixDeltaPicture(201)),
                           fakes::MobotixPart(fakes::MobotixDeltaPicture(5000))},
                          CODEC_MXPEG, true, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, 0u);
  EXPECT_EQ(got[1].kind, 1u);
  EXPECT_EQ(got[1].length, 201);  // the 200-byte part was passed over
  EXPECT_EQ(got[1].width, 320);   // the last key picture's size
  EXPECT_EQ(got[1].height, 240);
  EXPECT_EQ(got[2].length, 5000);

  // The part announces 99999999 bytes but only 1001 follow. Nothing is delivered, and the first
  // status is 85, the code that a 400 or 500 reply to the stream request also gives.
  std::vector<int> statuses;
  Stream({"--MOBOTIX_Fast_Serverpush\r\nContent-Length: 99999999\r\n\r\n\xff" + std::string(1000, 'x')},
         CODEC_MXPEG, true, 0, &statuses);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0], 85);
}

// Once pictures flow, the camera sends only whole pictures whose frame header says 40000 x 40000:
// not one reaches the host (in MxPEG such a picture is no delta picture either), and the stream
// ends with a status once no picture has gone on for the silence limit.
TEST(MobotixStream, PicturesTooBigToTakeAreDroppedAndEndTheStream) {
  const std::string big = netdev_test::BaselineJpeg(40000, 40000, 2000);
  for (CODEC_TYPE codec : {CODEC_MXPEG, CODEC_MJPEG}) {
    SCOPED_TRACE(codec);
    host::HostFolder folder;
    fakes::MobotixCamera cam;
    // With repeat on, good pictures keep coming until Play puts the big ones in their place.
    cam.SetStream({fakes::MobotixPart(Jpeg320())}, true);
    std::unique_ptr<Device> d(Make());
    host::CallbackRecorder rec;
    ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), codec), S_OK);
    ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // Two pictures must have arrived first, so that what follows tests a running stream and not a
    // failed start.
    ASSERT_TRUE(rec.WaitForFrames(2, 15000));
    cam.Fault().Play("", fakes::MobotixPart(big));
    // The wait is twice as long as elsewhere because the status comes only after the silence limit
    // has run out.
    EXPECT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000));
    d->Disconnect();
    const auto frames = rec.Frames();
    // The good pictures sent earlier are in the recorder too, so the test looks for frames of the
    // big picture's length instead of expecting none at all.
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [&](const auto& f) { return f.length == static_cast<int32_t>(big.size()); }),
              0);
  }
}

// Each head is sent without parts, and the status code tells the refusals apart: 91 for a 401, 82
// when no boundary turns up in 300 dots, which is more than the 128 bytes searched, and 85 for the
// others.
TEST(MobotixStream, RefusedRepliesAndTheCgiPathMark) {
  struct Case {
    const char* name;
    std::string head;
    int code;
  } cases[] = {
      {"400", fakes::MobotixStreamHead(400), 85},
      {"401", fakes::MobotixStreamHead(401), 91},
      {"500", fakes::MobotixStreamHead(500), 85},
      {"no boundary", fakes::MobotixStreamHead() + std::string(300, '.'), 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    fakes::MobotixCamera cam;
    cam.SetStream({}, false, c.head);
    std::unique_ptr<Device> d(Make());
    host::CallbackRecorder rec;
    ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), CODEC_MXPEG), S_OK);
    ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForStatus(c.code, 15000));
    // A 500 also ends in status 85 but must leave the mark at 0, so the code alone does not decide
    // and the case's name is compared too. The conditional applies to the whole && expression.
    EXPECT_EQ(d->CgiPathMark(), c.code == 85 && std::string(c.name) == "400" ? 1 : 0);
    d->Disconnect();
  }
}

// The middle part is 300 bytes, above the size at which small parts are passed over, so it is
// dropped for lacking a frame header. The MxPEG push delivers such a picture as a delta; here only
// the two whole JPEGs arrive.
TEST(MobotixStream, MjpegPush) {
  const std::string jpeg = Jpeg320();
  const auto got = Stream({fakes::MobotixPart(jpeg), fakes::MobotixPart(fakes::MobotixDeltaPicture(300)),
                           fakes::MobotixPart(jpeg)},
                          CODEC_MJPEG, true, 2);
  for (const auto& f : got) {
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.kind, 0u);
    EXPECT_EQ(f.length, static_cast<int32_t>(jpeg.size()));
  }
}

TEST(MobotixImage, ValuesAndChanges) {
  host::HostFolder folder;
  fakes::MobotixCamera cam;
  int setStatus = 200;
  // One handler answers for the path and tells requests apart by their query. It holds setStatus
  // by reference, so the loop below can change the answer to a set request without registering the
  // handler again. Other requests get the picture size, which the connection's settings query
  // needs.
  cam.On("/control/control", [&](const std::string& r) {
    if (r.find("section=imagecontrol&brightness&color") != std::string::npos)
      return RawReply("brightness=3\ncolor=-2\n");
    if (r.find("set&section=imagecontrol") != std::string::npos) return RawReply("OK", "", setStatus);
    return RawReply("size=320x240\n");
  });
  std::unique_ptr<Device> d(Make());
  host::CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), CODEC_MXPEG), S_OK);
  LONG v = 0, min = 0, max = 0, step = 0, def = 1;
  EXPECT_EQ(d->GetVideoProcRange(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, -10);
  EXPECT_EQ(max, 10);
  // 0x80070490 is the Windows "element not found" error as an HRESULT. Properties 1 and 2,
  // brightness and color, are the ones that work here; 0 and, further down, 3 lie just outside
  // them.
  EXPECT_EQ(d->GetVideoProcRange(0, &min, &max, &step, &def), static_cast<HRESULT>(0x80070490));
  ASSERT_EQ(d->GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(d->GetVideoProcAmp(2, &v), S_OK);
  EXPECT_EQ(v, -2);
  const auto reads = cam.RequestsContaining("read&section=imagecontrol");
  ASSERT_EQ(reads.size(), 1u);  // the second value came from the cache
  // The read goes out without credentials, whereas each change below must carry them.
  EXPECT_EQ(reads[0].find("Authorization:"), std::string::npos);
  EXPECT_NE(reads[0].find("\r\nAccept-Charset: Big5,utf-8;q=0.7,*;q=0.7\r\nKeep-Alive: 300\r\n"),
            std::string::npos);
  // The blank at the end of each request text is the one before the HTTP version, so "brightness=4
  // " cannot match a longer number such as 40. The last two rows show how the camera's refusal
  // reaches the host: 401 as access denied, 500 as a plain failure.
  struct Change {
    LONG property, value;
    int status;
    HRESULT result;
    const char* request;
  } changes[] = {
      {1, 4, 200, S_OK, "set&section=imagecontrol&brightness=4 "},
      {2, -5, 200, S_OK, "set&section=imagecontrol&color=-5 "},
      {2, 5, 401, E_ACCESSDENIED, "set&section=imagecontrol&color=5 "},
      {1, 6, 500, E_FAIL, "set&section=imagecontrol&brightness=6 "},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.request);
    setStatus = c.status;
    EXPECT_EQ(d->SetVideoProcAmp(c.property, c.value), c.result);
    const auto sent = cam.RequestsContaining(c.request);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\r\nAuthorization: Basic "), std::string::npos);
  }
  EXPECT_EQ(d->SetVideoProcAmp(3, 1), static_cast<HRESULT>(0x80070490));
  d->Disconnect();
}

// The settings query is still answered, so the connection succeeds and the failure can come only
// from reading the image values. A 401 gives E_FAIL here, unlike a refused change, which gives
// E_ACCESSDENIED.
TEST(MobotixImage, ReadingWithoutAnAnswerFails) {
  host::HostFolder folder;
  fakes::MobotixCamera cam;
  cam.On("/control/control", [](const std::string& r) {
    if (r.find("imagecontrol") != std::string::npos) return RawReply("", "", 401);
    return RawReply("size=320x240\n");
  });
  std::unique_ptr<Device> d(Make());
  host::CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), CODEC_MXPEG), S_OK);
  LONG v = 7;
  EXPECT_EQ(d->GetVideoProcAmp(1, &v), E_FAIL);
  d->Disconnect();
}

}  // namespace
