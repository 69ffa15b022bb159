// iqeye_cam against the fake IQeye camera on 127.0.0.1: identification by the page title, the
// window reader's small parts, growing buffer, two pictures in one window and refused replies,
// and the set.oid image changes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/driver_module.h"
#include "fake_iqeye_camera.h"
#include "host/stand_in_host.h"
#include "iqeye_device.h"

namespace {

using Device = netdev::CDriverModule<iqeye::CIQeyeDevice>;
using netdev_test::RawReply;

// Callers compare frame lengths with this string's size, so the file is read as raw bytes. A file
// that does not open gives an empty string.
std::string ReadJpeg(const char* name) {
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/sanyo/" + name,
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::unique_ptr<Device> Make() { return std::make_unique<Device>(netdev::DefaultLogin{"root", "plovet"}); }

// Connect takes writable char pointers, so the texts live in local strings instead of literals.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port) {
  std::string address = "127.0.0.1", user = "root", password = "plovet";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_MJPEG,
                   nullptr);
}

// The title decides only on a good reply: the third case carries a matching title under a 404 and
// is refused like a foreign one. On a refusal the model text stays empty.
TEST(IqeyeIdentify, TitleTable) {
  struct Case {
    std::string reply;
    HRESULT result;
    const char* model;
  } cases[] = {
      {RawReply("<title>IQeye3 Megapixel</title>"), S_OK, "IQeye - IQeye3"},
      {RawReply("<title>Other</title>"), E_FAIL, ""},
      {RawReply("<title>IQeye3</title>", "", 404), E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    host::HostFolder folder;
    // A new camera for each case keeps the request count below to that case alone.
    fakes::IqeyeCamera cam;
    cam.Set("/iqeyevid.html", c.reply);
    auto d = Make();
    std::string address = "127.0.0.1", user = "root", password = "plovet";
    char model[64] = "";
    EXPECT_EQ(d->CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.model);
    const auto sent = cam.RequestsContaining("GET /iqeyevid.html HTTP/1.1");
    ASSERT_EQ(sent.size(), 1u);
    // The title page is asked for without credentials, although a login was passed in.
    EXPECT_EQ(sent[0].find("Authorization:"), std::string::npos);
  }
}

// Streams parts once (the camera closes after them): what reached the host and the first status.
struct Result {
  std::vector<host::FrameRecord> frames;
  int status = 0;
  // The frame buffer's size once the stream is over, which shows whether a part made it grow.
  size_t capacity = 0;
};
// Runs one whole session: connect, stream until the first status arrives, disconnect, then check
// the request the camera saw. Waiting for the status lets the pictures ahead of it come in first.
Result Stream(const std::vector<std::string>& parts, int status = 200) {
  host::HostFolder folder;
  fakes::IqeyeCamera cam;
  cam.SetStream(parts, false, status);
  auto d = Make();
  host::CallbackRecorder rec;
  EXPECT_EQ(ConnectTo(*d, rec, cam.Port()), S_OK);
  EXPECT_EQ(d->GetVideoParams()->reserved0, 1);
  EXPECT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 15000));
  // The recorder is declared after the device and so destroyed before it; the device is
  // disconnected while the recorder still exists.
  d->Disconnect();
  const auto sent = cam.RequestsContaining("GET /now.jpg?snap=spush HTTP/1.1");
  EXPECT_FALSE(sent.empty());
  if (!sent.empty()) {
    // The header name is matched as sent, without a hyphen.
    EXPECT_NE(sent[0].find("\r\nUserAgent: Korvellab\r\n"), std::string::npos);
  }
  return {rec.Frames(), rec.Statuses()[0].code, d->FrameCapacity()};
}

TEST(IqeyeStream, SmallPartsAndPictures) {
  const std::string jpeg = ReadJpeg("testsrc_320x240.jpg");
  // The two fillers sit on either side of the 200-byte limit. Both begin with 0xff as a JPEG does,
  // but neither continues as one.
  std::string small199(199, 's'), part200(200, 'q');
  small199[0] = part200[0] = '\xff';
  // The 200-byte part is read (and dropped: it is no JPEG); the 199-byte one is passed over.
  const Result r = Stream({fakes::IqeyePart(small199), fakes::IqeyePart(jpeg), fakes::IqeyePart(part200),
                           fakes::IqeyePart(jpeg), std::string(800, '.')});
  ASSERT_EQ(r.frames.size(), 2u);
  for (const auto& f : r.frames) {
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.length, static_cast<int32_t>(jpeg.size()));
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.rate, 30);
  }
  EXPECT_EQ(r.status, 85);
  EXPECT_EQ(r.capacity, 460800u);
}

// The explicit lengths 21 and 14 are needed because the literals hold zero bytes, where a plain C
// string would end. Each picture is 21 + 14 + 200 + 2 = 237 bytes, above the 200-byte limit, and
// two make 474, which leaves room for their part headers in the window.
TEST(IqeyeStream, TwoSmallPicturesInOneWindowBothArrive) {
  // Two pictures of 200 and some bytes fit one 699-byte window together.
  const std::string a =
      std::string("\xff\xd8\xff\xc0\x00\x11\x08\x00\x10\x00\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01",
                  21) +
      std::string("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 14) + std::string(200, '\x01') +
      "\xFF\xD9";
  const Result r = Stream({fakes::IqeyePart(a), fakes::IqeyePart(a), std::string(800, '.')});
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].width, 32);
  EXPECT_EQ(r.frames[0].height, 16);
  // The full length of the second picture shows that its bytes, read along with the first, were
  // not lost.
  EXPECT_EQ(r.frames[1].length, static_cast<int32_t>(a.size()));
}

TEST(IqeyeStream, BigPictureGrowsTheBuffer) {
  const std::string jpeg = ReadJpeg("testsrc_320x240.jpg");
  // A JPEG followed by padding up to 500,000 bytes: the host gets the picture, not the padding.
  const std::string big = jpeg + std::string(500000 - jpeg.size(), '\0');
  const Result r = Stream({fakes::IqeyePart(big), std::string(800, '.')});
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].length, static_cast<int32_t>(jpeg.size()));
  // The part exceeds the 460800 bytes seen with small pictures, so the buffer grows to exactly the
  // part's length, padding included.
  EXPECT_EQ(r.capacity, 500000u);
}

TEST(IqeyeStream, RefusedReplies) {
  EXPECT_EQ(Stream({std::string(800, '.')}, 401).status, 91);
  EXPECT_EQ(Stream({std::string(800, '.')}, 503).status, 82);
  // The reply itself is accepted here, but the part claims 99999999 bytes; the status is the same
  // 85 as when a stream simply ends.
  EXPECT_EQ(Stream({"--x\r\nContent-Length: 99999999\r\n\r\n\xff" + std::string(800, '.')}).status, 85);
}

TEST(IqeyeImage, SetOidRequests) {
  host::HostFolder folder;
  fakes::IqeyeCamera cam;
  // The handler captures this by reference, so each later assignment changes the camera's next
  // reply.
  int status = 200;
  cam.On("/set.oid", [&](const std::string&) { return RawReply("OK", "", status); });
  auto d = Make();
  host::CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port()), S_OK);
  EXPECT_EQ(d->SetVideoProcAmp(1, 300), S_OK);
  EXPECT_EQ(d->SetVideoProcAmp(0, 10), S_OK);
  // Values are limited and then sent as hundredths: 300 becomes 255 and goes out as 2.55, while 10
  // is raised to 20 and goes out as 0.20.
  ASSERT_EQ(cam.RequestsContaining("GET /set.oid?OidTB1.2.8.4=2.55 HTTP/1.1").size(), 1u);
  ASSERT_EQ(cam.RequestsContaining("GET /set.oid?OidTB1.2.1=0.20 HTTP/1.1").size(), 1u);
  EXPECT_NE(cam.RequestsContaining("OidTB1.2.1=")[0].find("\r\nAuthorization: Basic "), std::string::npos);
  status = 401;
  EXPECT_EQ(d->SetVideoProcAmp(2, 50), E_ACCESSDENIED);
  status = 500;
  EXPECT_EQ(d->SetVideoProcAmp(2, 50), E_FAIL);
  // The camera still answers 500 here, yet the result is not E_FAIL: an unknown property gets the
  // Windows "not found" code.
  EXPECT_EQ(d->SetVideoProcAmp(3, 50), static_cast<HRESULT>(0x80070490));
  LONG v = 0, min = 0, max = 0, step = 0, def = 0;
  // Current values cannot be read back, but the range still can.
  EXPECT_EQ(d->GetVideoProcAmp(0, &v), E_NOTIMPL);
  EXPECT_EQ(d->GetVideoProcRange(2, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(max, 199);
  EXPECT_EQ(def, 100);
  d->Disconnect();
}

}  // namespace
