// Framework B's ONVIF image adjustment and imaging records against the fake ONVIF device: the
// single-precision scale, the one-minute cache, ranges without width, a set before any range call.
#include "framework_b/onvif_imaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fake_onvif_device.h"
#include "framework_a/soap_transport.h"
#include "framework_b/soap_exchange.h"

namespace {

using netdev_test::FakeOnvifDevice;

// Runs the imaging code against a fake device over a loopback exchange, with the clock held by the
// test. Each call goes out through the posting callback of the imaging member, which notes its
// label and returns the device's reply. A test then compares three views of the same call: the
// value handed back, the operations the device received and the labels noted. Time moves only when
// a test changes the clock, so cache expiry needs no waiting.
class ImagingFixture : public ::testing::Test {
 protected:
  // A TEST_F fixture is built without arguments, so each test starts from -100..100 with the value
  // 50; a test that needs another range calls SetRange. The clock can be installed here because
  // the member initializers, imaging's included, have run before this body.
  explicit ImagingFixture(float min = -100, float max = 100, float value = 50) {
    netdev_test::FakeOnvifIdentity id;
    id.imaging.brightnessRange[0] = min;
    id.imaging.brightnessRange[1] = max;
    id.imaging.brightness = value;
    device.SetIdentity(id);
    imaging.SetClock([this] { return clock.load(); });
  }
  // Starts from the identity the device has now, so the other settings stay as they are. The
  // imaging object is not told of the change: call this before its first request, or move the
  // clock past the cache.
  void SetRange(float min, float max, float value) {
    netdev_test::FakeOnvifIdentity id = device.Identity();
    id.imaging.brightnessRange[0] = min;
    id.imaging.brightnessRange[1] = max;
    id.imaging.brightness = value;
    device.SetIdentity(id);
  }
  std::vector<std::string> Operations() {
    std::vector<std::string> ops;
    for (const auto& r : device.Requests()) ops.push_back(r.operation);
    return ops;
  }
  // Returns a copy taken under the lock, so the caller can keep it while further requests add
  // labels.
  std::vector<std::string> Labels() {
    std::lock_guard<std::mutex> g(mutex);
    return labels;
  }

  // Declared before imaging, whose callbacks use the device, the mutex, the labels and the two
  // strings: members are destroyed in reverse order, so these outlive it.
  FakeOnvifDevice device;
  // Counted in seconds: the cache test expects an entry stored at 0 to hold at 60 and to be stale
  // at 61.
  std::atomic<int64_t> clock{0};
  std::mutex mutex;
  std::vector<std::string> labels;
  std::string path = "onvif/imaging_service", token = "VideoSource_1";
  // The service callback reads path and token each time it is asked, so a test that clears the
  // token changes what later calls see.
  fwb::OnvifImaging imaging{[this] { return fwb::OnvifImaging::Service{path, token}; },
                            [this](const std::string& p, const std::string& request, const std::string& label) {
                              {
                                // Held for the label alone and released before the exchange, so no
                                // lock is kept during network traffic.
                                std::lock_guard<std::mutex> g(mutex);
                                labels.push_back(label);
                              }
                              const std::string bytes = onvif::BuildSoapPost(p, "127.0.0.1", request, "");
                              return fwb::PostSoapExchange("127.0.0.1", device.Port(), bytes, nullptr).reply;
                            }};
};

TEST_F(ImagingFixture, ScaleOverTheDeviceRange) {
  LONG min = -1, max = -1, step = -1, def = -1;
  ASSERT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 100);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(def, 50);
  // The scale is device units per step of the 0..100 range: (100 - -100) / 100 = 2. The get below
  // gives (50 + 100) / 2 = 75, and the set of 30 sends 30 * 2 - 100 = -40.
  EXPECT_FLOAT_EQ(imaging.ScaleFactor(0), 2.0f);
  EXPECT_EQ(Operations(), (std::vector<std::string>{"GetOptions", "GetImagingSettings"}));
  LONG value = 0;
  ASSERT_EQ(imaging.GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(value, 75);
  ASSERT_EQ(imaging.SetVideoProcAmpImpl(0, 30), S_OK);
  EXPECT_FLOAT_EQ(device.Imaging().brightness, -40.0f);
  EXPECT_EQ(Labels().back(), "SetImagingSettings(1, -40.00, 0.00, 0.00, 0.00)");
  // Within the minute the get answered from the cache: only the set went out.
  EXPECT_EQ(Operations().size(), 3u);
}

TEST_F(ImagingFixture, TheCacheServesAMinute) {
  LONG min, max, step, def;
  ASSERT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  clock = 60;
  // Asks for another property at exactly 60 s: the entry is still good and shared between
  // properties, so the count stays at 2. At 61 s both options and settings are fetched again.
  ASSERT_EQ(imaging.GetVideoProcRangeImpl(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(device.RequestCount(), 2u);
  clock = 61;
  ASSERT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(device.RequestCount(), 4u);
  // A value read after another minute asks for the values only.
  clock = 122;
  LONG value;
  ASSERT_EQ(imaging.GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(Operations().back(), "GetImagingSettings");
  EXPECT_EQ(device.RequestCount(), 5u);
}

TEST_F(ImagingFixture, SinglePrecisionTruncates) {
  SetRange(-10, 10, 5);
  LONG min, max, step, def, value = 0;
  ASSERT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  ASSERT_EQ(imaging.GetVideoProcAmpImpl(0, &value), S_OK);
  // 0.2 as a float is just above 0.2, so 15 / 0.2f is just below 75.
  EXPECT_EQ(value, 74);
  ASSERT_EQ(imaging.SetVideoProcAmpImpl(0, 75), S_OK);
  // Get and set are not exact inverses here: the device value 5 reads back as 74, while writing 75
  // gives 75 * 0.2 - 10 = 5.
  EXPECT_FLOAT_EQ(device.Imaging().brightness, 5.0f);
}

TEST_F(ImagingFixture, FractionalStep) {
  SetRange(0, 255, 10);
  LONG min, max, step, def;
  ASSERT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  // The scale is 255 / 100 = 2.55, so 50 becomes 127.5. The label shows that value before the
  // request drops the fraction.
  ASSERT_EQ(imaging.SetVideoProcAmpImpl(0, 50), S_OK);
  EXPECT_EQ(Labels().back(), "SetImagingSettings(1, 127.50, 0.00, 0.00, 0.00)");
  // The request builder writes whole numbers.
  EXPECT_FLOAT_EQ(device.Imaging().brightness, 127.0f);
}

TEST_F(ImagingFixture, ARangeWithoutWidthIsRefused) {
  SetRange(20, 20, 20);
  LONG min, max, step, def, value;
  EXPECT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), E_FAIL);
  // A zero scale would send 20 for whatever value was asked, so the set fails before any request
  // goes out.
  EXPECT_EQ(imaging.SetVideoProcAmpImpl(0, 10), E_FAIL);
  EXPECT_TRUE(device.RequestsFor("SetImagingSettings").empty());
  // The get divides by the last good scale (1.0 until one was learned), never by zero.
  EXPECT_EQ(imaging.GetVideoProcAmpImpl(0, &value), S_OK);
  // With the scale still at 1.0 this is (20 - 20) / 1.0 = 0.
  EXPECT_EQ(value, 0);
}

TEST_F(ImagingFixture, ValuesFarOutsideTheRangeStayWithinTheRecordsRange) {
  SetRange(0, 100, 10);
  // The first two rows overflow a 32-bit LONG and must end at its limits, since converting such a
  // float directly is undefined in C++. The third shows that a value merely above the device's
  // maximum of 100 is reported as it is, at scale 1.
  struct Case {
    std::string value;
    LONG expected;
  } cases[] = {{"1" + std::string(30, '0'), 2147483647}, {"-1" + std::string(30, '0'), -2147483647 - 1},
               {"150", 150}};
  for (const Case& c : cases) {
    device.On("GetImagingSettings", [&c](const netdev_test::SoapRequestRecord&) {
      return FakeOnvifDevice::Ok("<timg:GetImagingSettingsResponse><timg:ImagingSettings><tt:Brightness>" + c.value +
                                 "</tt:Brightness></timg:ImagingSettings></timg:GetImagingSettingsResponse>");
    });
    clock += 100;  // past the cache
    LONG min, max, step, def, value = 0;
    ASSERT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
    ASSERT_EQ(imaging.GetVideoProcAmpImpl(0, &value), S_OK);
    EXPECT_EQ(value, c.expected) << c.value;
  }
}

TEST_F(ImagingFixture, ASetBeforeAnyRangeCallLearnsTheRangeFirst) {
  ASSERT_EQ(imaging.SetVideoProcAmpImpl(0, 30), S_OK);
  EXPECT_EQ(Operations(), (std::vector<std::string>{"GetOptions", "GetImagingSettings", "SetImagingSettings"}));
  EXPECT_FLOAT_EQ(device.Imaging().brightness, -40.0f);
  // Contrast (0..100 on the device) reuses the cached options.
  ASSERT_EQ(imaging.SetVideoProcAmpImpl(1, 30), S_OK);
  // Contrast has a scale of 1 and a minimum of 0, so 30 is sent unchanged, and this second set
  // adds a single request to the three before it.
  EXPECT_FLOAT_EQ(device.Imaging().contrast, 30.0f);
  EXPECT_EQ(device.RequestCount(), 4u);
}

TEST_F(ImagingFixture, PropertiesAndPreconditions) {
  LONG min, max, step, def, value;
  // Property 2 gives E_FAIL and property 7 gives E_INVALIDARG, so a caller can tell the two
  // refusals apart.
  EXPECT_EQ(imaging.GetVideoProcRangeImpl(2, &min, &max, &step, &def), E_FAIL);
  EXPECT_EQ(imaging.GetVideoProcRangeImpl(7, &min, &max, &step, &def), E_INVALIDARG);
  EXPECT_EQ(imaging.GetVideoProcAmpImpl(2, &value), E_FAIL);
  EXPECT_EQ(imaging.SetVideoProcAmpImpl(7, 1), E_INVALIDARG);
  ASSERT_EQ(imaging.GetVideoProcAmpImpl(3, &value), S_OK);
  EXPECT_EQ(value, 50);
  token.clear();
  EXPECT_EQ(imaging.GetVideoProcRangeImpl(0, &min, &max, &step, &def), E_FAIL);
  _tagImagingOptions options{};
  // The token is already empty here, yet the null pointer decides the result: it is checked ahead
  // of the service.
  EXPECT_EQ(imaging.GetImagingOptions(nullptr), E_POINTER);
  EXPECT_EQ(imaging.GetImagingOptions(&options), E_FAIL);
}

TEST_F(ImagingFixture, ImagingRecords) {
  _tagImagingOptions options{};
  ASSERT_EQ(imaging.GetImagingOptions(&options), S_OK);
  EXPECT_EQ(options.mask, 15u);
  EXPECT_FLOAT_EQ(options.brightness.fMin, -100.0f);
  EXPECT_FLOAT_EQ(options.sharpness.fMax, 10.0f);
  _tagImagingSettings settings{};
  ASSERT_EQ(imaging.GetImagingSettings(&settings), S_OK);
  EXPECT_EQ(settings.mask, 15u);
  EXPECT_FLOAT_EQ(settings.brightness, 50.0f);
  // The mask picks what is sent. The record still holds the brightness of 50 read above, but the
  // label shows 0.00 for it because its flag is off.
  settings.mask = IMAGING_CONTRAST;
  settings.contrast = 61;
  ASSERT_EQ(imaging.SetImagingSettings(&settings), S_OK);
  EXPECT_FLOAT_EQ(device.Imaging().contrast, 61.0f);
  EXPECT_EQ(Labels().back(), "SetImagingSettings(4, 0.00, 0.00, 61.00, 0.00)");
  // A device that answers nothing: no flags, still S_OK.
  device.On("GetOptions", [](const netdev_test::SoapRequestRecord&) { return FakeOnvifDevice::Ok(""); });
  // The clock has not moved since the first call, so the changed answer shows that this record
  // call asks the device again, and that the old mask of 15 is overwritten.
  ASSERT_EQ(imaging.GetImagingOptions(&options), S_OK);
  EXPECT_EQ(options.mask, 0u);
  netdev_test::FakeOnvifIdentity id = device.Identity();
  id.imaging.rejectSet = true;
  device.SetIdentity(id);
  // A set refused by the device is reported as a failure, unlike the get above, where an empty
  // answer still counts as success.
  EXPECT_EQ(imaging.SetImagingSettings(&settings), E_FAIL);
}

}  // namespace
