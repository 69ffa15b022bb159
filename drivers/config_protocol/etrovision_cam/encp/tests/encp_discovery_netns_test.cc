// The discovery on the wire, inside a network namespace of the test's own: the search goes to the
// limited broadcast address and the fake responder answers on the client's port 32153.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "encp/encp_discovery.h"
#include "encp_discovery_responder.h"

namespace {

using netdev_test::EncpDescription;
using netdev_test::EncpDescriptionBytes;
using netdev_test::EncpDiscoveryResponder;

struct Report {
  HENCPITEM item;
  int event;
};

// What the receive thread reported; the callbacks are plain functions, so the record is global.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Report> items;
  std::vector<int> errors;
  bool uninitialiseInCallback = false;

  bool WaitFor(size_t count, int timeoutMs = 10000) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return items.size() >= count; });
  }
  std::vector<Report> Items() {
    std::lock_guard lock(mutex);
    return items;
  }
} g_reports;

int OnItem(HENCPITEM item, int event, int) {
  bool stop;
  {
    std::lock_guard lock(g_reports.mutex);
    g_reports.items.push_back({item, event});
    stop = g_reports.uninitialiseInCallback;
  }
  if (stop) encp_Uninitialise();
  g_reports.cv.notify_all();
  return 0;
}

int OnError(int code, const char*) {
  std::lock_guard lock(g_reports.mutex);
  g_reports.errors.push_back(code);
  return 0;
}

class EncpDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(g_reports.mutex);
    g_reports.items.clear();
    g_reports.errors.clear();
    g_reports.uninitialiseInCallback = false;
  }
  void TearDown() override { encp_Uninitialise(); }
  void Start() {
    ENCPINIT init{OnItem, OnError, 2};
    ASSERT_EQ(encp_Initialise(&init), ENCP_OK);
  }
  std::string Model(HENCPITEM item) {
    ENCPITEMINFO info;
    EXPECT_EQ(encp_GetItemInfo(item, &info), 0);
    return info.modelName;
  }
  EncpDiscoveryResponder responder;
};

TEST_F(EncpDiscovery, SearchIsTheTwelveByteRequestFromPort32153) {
  Start();
  ASSERT_EQ(encp_SetVersion(1), 0);
  ASSERT_EQ(encp_Search(), 0);
  ASSERT_TRUE(responder.WaitForSearches(1));
  auto got = responder.Received();
  EXPECT_EQ(got[0].bytes, std::string("ADCT\x04\x09\x00\x03\xFF\xE0\x00\x00", 12));
  EXPECT_EQ(got[0].fromPort, 32153);
}

// The second description of a hardware address replaces the first in the same item; another
// address is an item of its own, and the sender's address is the one kept.
TEST_F(EncpDiscovery, OneItemPerHardwareAddress) {
  EncpDescription a{.model = "VS011"};
  EncpDescription a2{.model = "VS012"};
  EncpDescription b{.mac = {0, 0x0F, 0x7C, 9, 9, 9}, .model = "EV8580"};
  responder.SetReplies({EncpDescriptionBytes(a), EncpDescriptionBytes(a2), EncpDescriptionBytes(b)});
  Start();
  ASSERT_EQ(encp_Search(), 0);
  ASSERT_TRUE(g_reports.WaitFor(3));
  auto items = g_reports.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].item, items[1].item);
  EXPECT_NE(items[0].item, items[2].item);
  for (const Report& r : items) EXPECT_EQ(r.event, 0);
  EXPECT_EQ(Model(items[0].item), "VS012");
  EXPECT_EQ(Model(items[2].item), "EV8580");
  ENCPITEMINFO info;
  ASSERT_EQ(encp_GetItemInfo(items[0].item, &info), 0);
  EXPECT_STREQ(info.address, "127.0.0.1");
  uint32_t port = 0;
  EXPECT_EQ(encp_GetItemHttpPort(items[0].item, &port), 0);
  EXPECT_EQ(port, 80u);
}

// A reply of type 1 from a known device changes only the item's first 6 bytes and reports event 6.
TEST_F(EncpDiscovery, ShortAnswerTypeTouchesOnlyItsBytes) {
  std::string desc = EncpDescriptionBytes({.model = "VS011"});
  std::string one = desc;
  one[4] = 3;
  one[7] = 1;
  one[17] = 0;  // would empty the model were it stored
  responder.SetReplies({desc, one});
  Start();
  ASSERT_EQ(encp_Search(), 0);
  ASSERT_TRUE(g_reports.WaitFor(2));
  auto items = g_reports.Items();
  EXPECT_EQ(items[1].event, 6);
  EXPECT_EQ(items[0].item, items[1].item);
  EXPECT_EQ(Model(items[1].item), "VS011");
}

// Empty, short and foreign datagrams give no callback and do not end the receive thread: the
// description after them, and a later search's, still arrive.
TEST_F(EncpDiscovery, ShortForeignAndEmptyDatagramsAreDropped) {
  std::string desc = EncpDescriptionBytes({});
  responder.SetReplies({"", desc.substr(0, 9), "ADCT" + desc.substr(4), desc});
  Start();
  ASSERT_EQ(encp_Search(), 0);
  ASSERT_TRUE(g_reports.WaitFor(1));
  ASSERT_EQ(encp_Search(), 0);
  ASSERT_TRUE(g_reports.WaitFor(2));
  auto items = g_reports.Items();
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].item, items[1].item);
  std::lock_guard lock(g_reports.mutex);
  EXPECT_TRUE(g_reports.errors.empty());
}

// Uninitialise ends the thread without a callback; a new initialisation and search start a fresh
// thread and a fresh list; Uninitialise from inside the item callback does not wait for itself.
TEST_F(EncpDiscovery, UninitialiseAndStartAgain) {
  responder.SetReplies({EncpDescriptionBytes({})});
  Start();
  ASSERT_EQ(encp_Search(), 0);
  ASSERT_TRUE(g_reports.WaitFor(1));
  HENCPITEM first = g_reports.Items()[0].item;
  encp_Uninitialise();
  EXPECT_EQ(encp_Search(), ENCP_NOT_INITIALISED);
  Start();
  {
    std::lock_guard lock(g_reports.mutex);
    g_reports.uninitialiseInCallback = true;
  }
  ASSERT_EQ(encp_Search(), 0);
  ASSERT_TRUE(g_reports.WaitFor(2));
  HENCPITEM second = g_reports.Items()[1].item;
  EXPECT_NE(first, second);
  EXPECT_EQ(Model(first), "VS011");  // an earlier list's handle stays readable
  EXPECT_EQ(encp_Search(), ENCP_NOT_INITIALISED);
  std::lock_guard lock(g_reports.mutex);
  EXPECT_TRUE(g_reports.errors.empty());
}

// Any host may claim any number of hardware addresses: a list keeps kEncpMaxItems of them and
// drops further new ones (a known one is still answered), and the records of many searches stay
// within kEncpMaxRecords.
TEST_F(EncpDiscovery, ItemsOfAListAndRecordsOfTheProcessAreBounded) {
  std::vector<std::string> replies;
  for (size_t i = 0; i < kEncpMaxItems + 40; ++i) {
    EncpDescription d;
    d.mac = {0x00, 0x0F, 0x7C, 0x55, uint8_t(i >> 8), uint8_t(i)};
    replies.push_back(EncpDescriptionBytes(d));
  }
  EncpDescription again;
  again.mac = {0x00, 0x0F, 0x7C, 0x55, 0, 0};
  again.model = "LAST";
  replies.push_back(EncpDescriptionBytes(again));  // the first address again ends each round
  responder.SetReplies(replies);
  for (int round = 0; round < 6; ++round) {
    {
      std::lock_guard lock(g_reports.mutex);
      g_reports.items.clear();
    }
    Start();
    // Datagrams of a burst may be lost: search again until every address was heard (the
    // first one again, last, with at least the list's worth of items before it).
    std::set<HENCPITEM> distinct;
    bool heardAll = false;
    for (int search = 0; search < 40 && !heardAll; ++search) {
      ASSERT_EQ(encp_Search(), 0);
      std::unique_lock lock(g_reports.mutex);
      auto done = [&] {
        distinct.clear();
        bool last = false;
        for (const Report& r : g_reports.items) distinct.insert(r.item);
        if (!g_reports.items.empty()) last = g_reports.items.back().item == g_reports.items.front().item;
        return last && distinct.size() >= kEncpMaxItems;
      };
      // Until the answers stop coming: a burst that lost datagrams is searched for again at once
      // instead of after a fixed wait.
      for (size_t before = SIZE_MAX; !(heardAll = done()) && g_reports.items.size() != before;) {
        before = g_reports.items.size();
        g_reports.cv.wait_for(lock, std::chrono::milliseconds(500), done);
      }
    }
    ASSERT_TRUE(heardAll) << "round " << round << ", " << distinct.size() << " items";
    EXPECT_EQ(distinct.size(), kEncpMaxItems) << "round " << round;
    encp_Uninitialise();
  }
  EXPECT_LE(encp_DiscoveryRecordsForTesting(), kEncpMaxRecords);
}

}  // namespace
