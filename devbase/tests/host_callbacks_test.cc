// The host's callbacks and context the base keeps as one snapshot, and the host's model text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "scoped_env.h"
#include "test_driver/test_cam.h"

namespace {

using devbase_test::ScopedEnv;
using host::CallbackRecorder;
using TestCamModule = netdev::CDriverModule<CTestCam>;

char g_frame[] = "frame";

// The binary's host folder comes from the environment in device_object_test.cc.
class HostCallbacksTest : public ::testing::Test {
 protected:
  HRESULT ConnectCam(TestCamModule& c, void* context, char* model) {
    return c.Connect(context, address, 1, 8080, nullptr, nullptr, 1, CODEC_H264, model);
  }
  ScopedEnv mask{"TESTCAM_MASK", "0"};
  char address[32] = "HTTP://LOCALHOST";
};

// One row per call of the base: what it hands the host, and how a test sees it arrive.
struct CallCase {
  const char* name;
  bool (*call)(const CNetDevice&);
  bool (*arrived)(CallbackRecorder&);
};

const CallCase kCalls[] = {
    {"data", [](const CNetDevice& d) { return d.HostData(CODEC_H264, FRAME_I, 5, 25, 640, 480, g_frame); },
     [](CallbackRecorder& r) {
       const auto f = r.Frames();
       return f.size() == 1 && !f[0].extended && f[0].codec == CODEC_H264 && f[0].length == 5 && f[0].rate == 25 &&
              f[0].width == 640 && f[0].height == 480;
     }},
    {"extended data",
     [](const CNetDevice& d) { return d.HostExtData(CODEC_H265, FRAME_P, 7, 1, 5, 30, 320, 240, g_frame); },
     [](CallbackRecorder& r) {
       const auto f = r.Frames();
       return f.size() == 1 && f[0].extended && f[0].codec == CODEC_H265 && f[0].kind == FRAME_P &&
              f[0].stamp == ((uint64_t{1} << 32) | 7) && f[0].width == 320;
     }},
    {"status", [](const CNetDevice& d) { return d.HostStatus(82); },
     [](CallbackRecorder& r) {
       const auto s = r.Statuses();
       return s.size() == 1 && s[0].code == 82 && !s[0].extended;
     }},
};

TEST_F(HostCallbacksTest, EachCallReachesItsCallbackWithTheContextOnlyOnceSet) {
  for (const CallCase& c : kCalls) {
    SCOPED_TRACE(c.name);
    TestCamModule d;
    CallbackRecorder rec, other;
    // Nothing set: nothing called, and the caller hears so.
    EXPECT_FALSE(c.call(d));
    ASSERT_EQ(ConnectCam(d, rec.Context(), nullptr), S_OK);
    EXPECT_FALSE(c.call(d));
    d.SetHostCallbacks(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
    d.SetHostExtDataCallback(&CallbackRecorder::OnExtData);
    EXPECT_TRUE(c.call(d));
    EXPECT_TRUE(c.arrived(rec));
    // A later Connect's context takes the calls; the callbacks stay.
    ASSERT_EQ(ConnectCam(d, other.Context(), nullptr), S_OK);
    EXPECT_EQ(d.This(), other.Context());
    EXPECT_TRUE(c.call(d));
    EXPECT_TRUE(c.arrived(other));
    // Cleared again: nothing more.
    d.SetHostCallbacks(nullptr, nullptr);
    d.SetHostExtDataCallback(nullptr);
    EXPECT_FALSE(c.call(d));
    EXPECT_EQ(rec.Frames().size() + rec.Statuses().size(), 1u);
    EXPECT_EQ(other.Frames().size() + other.Statuses().size(), 1u);
  }
}

TEST_F(HostCallbacksTest, StartRecieveSetsTheBasesCallbacksThatItsDeliveriesUse) {
  TestCamModule d;
  CallbackRecorder rec;
  // Refused before a Connect: nothing kept.
  EXPECT_EQ(d.CNetDevice::StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), E_FAIL);
  EXPECT_EQ(d.Callbacks().data, nullptr);
  ASSERT_EQ(ConnectCam(d, rec.Context(), nullptr), S_OK);
  ASSERT_EQ(d.CNetDevice::StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  const CNetDevice::HostCallbacks host = d.Callbacks();
  EXPECT_EQ(host.context, rec.Context());
  EXPECT_EQ(host.data, &CallbackRecorder::OnData);
  EXPECT_EQ(host.status, &CallbackRecorder::OnStatus);
  EXPECT_EQ(host.extData, nullptr);
  d.Disconnect();
  d.DeliverData(CODEC_H264, FRAME_I, 5, 25, 640, 480, g_frame);
  d.SentEvent(91);
  ASSERT_EQ(rec.Frames().size(), 1u);
  EXPECT_EQ(rec.Frames()[0].codec, CODEC_H264);
  ASSERT_FALSE(rec.Statuses().empty());
  EXPECT_EQ(rec.Statuses().back().code, 91);
}

// Host threads set the callbacks and the context while another thread calls the host: every call
// finds one whole snapshot (a recorder's context, never a torn one).
TEST_F(HostCallbacksTest, CallsWhileHostThreadsSetThemFindWholeSnapshots) {
  TestCamModule d;
  CallbackRecorder first, second;
  ASSERT_EQ(ConnectCam(d, first.Context(), nullptr), S_OK);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i) {
      d.SetHostContext(i % 2 ? second.Context() : first.Context());
      d.SetHostCallbacks(i % 3 ? &CallbackRecorder::OnData : nullptr, &CallbackRecorder::OnStatus);
      d.SetHostExtDataCallback(i % 5 ? nullptr : &CallbackRecorder::OnExtData);
    }
    done = true;
  });
  size_t called = 0;
  while (!done)
    called += d.HostData(CODEC_H264, FRAME_P, 5, 25, 640, 480, g_frame) ? 1 : 0;
  setter.join();
  EXPECT_EQ(first.FrameCount() + second.FrameCount(), called);
  EXPECT_TRUE(first.Misuse().empty());
  EXPECT_TRUE(second.Misuse().empty());
}

TEST_F(HostCallbacksTest, TheModelTextIsKeptWholeAndGivenBackCut) {
  TestCamModule d;
  CallbackRecorder rec;
  std::string whole = "A-MODEL-NAME-LONGER-THAN-31-CHARS(Stream2)";
  ASSERT_EQ(ConnectCam(d, rec.Context(), whole.data()), S_OK);
  EXPECT_EQ(d.HostModelText(), whole);
  EXPECT_EQ(d.ModelName(), whole.substr(0, 31));
  char out[64];
  std::memset(out, 'x', sizeof out);
  d.GetModelName(out);
  EXPECT_STREQ(out, whole.substr(0, 31).c_str());
  // A Connect without a model keeps it; an empty one clears it.
  ASSERT_EQ(ConnectCam(d, rec.Context(), nullptr), S_OK);
  EXPECT_EQ(d.HostModelText(), whole);
  char empty[] = "";
  ASSERT_EQ(ConnectCam(d, rec.Context(), empty), S_OK);
  EXPECT_EQ(d.HostModelText(), "");
  d.GetModelName(out);
  EXPECT_STREQ(out, "");
}

}  // namespace
