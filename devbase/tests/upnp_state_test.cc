// The process-wide UPnP state without any network: before a search, after a search that could
// not be sent, and across the life of the device objects.
#include <gtest/gtest.h>

#include "../src/upnp_field.h"
#include "upnp_test_support.h"

namespace {

using namespace upnp_test;

// A device's text cut to a record field: never past the field, never inside a UTF-8 sequence, and
// nothing for a field with no room.
TEST(UpnpField, CutsToTheFieldAtASequenceStart) {
  struct Case {
    std::string text;
    size_t size;
    std::string cut;
  } cases[] = {
      {"abcd", 5, "abcd"},
      {"abcde", 5, "abcd"},
      {"ab\xC3\xA9z", 4, "ab"},          // the field's last byte would split the sequence
      {"ab\xC3\xA9z", 5, "ab\xC3\xA9"},
      {"\x80\x80\x80\x80", 3, ""},      // continuation bytes only: nothing is whole
      {"x", 1, ""},
      {"no room", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(devbase::CutToField(c.text, c.size), c.cut) << c.text << " " << c.size;
}

class UpnpState : public UpnpTest {};

TEST_F(UpnpState, BeforeAnySearchThereAreNoRecords) {
  auto dev = NewDevice();
  EXPECT_EQ(dev->GetUPnP_DeviceCounts(), 0);
  for (const Getter& g : kGetters) {
    Field f = Read(*dev, g.get, 0);
    EXPECT_EQ(f.hr, E_FAIL) << g.name;
    EXPECT_EQ(f.text, "untouched") << g.name;
  }
  CNetDevice::ResetUPnPSearchingStuff();  // nothing to reset: no harm
  CNetDevice::OpenUPnPNeededPorts();      // nothing to open on Linux
  EXPECT_EQ(dev->GetUPnP_DeviceCounts(), 0);
}

TEST_F(UpnpState, SearchThatCannotBeSentEndsFinishedAndEmpty) {
  auto dev = NewDevice();
  // A type that would break the request's header lines is never sent.
  EXPECT_EQ(dev->SearchIPCamByUPnP("upnp:rootdevice\r\nMX: 1"), S_OK);
  EXPECT_EQ(CompleteRecord(), 1);
  EXPECT_EQ(dev->GetUPnP_DeviceCounts(), 0);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_Type, 0).hr, E_FAIL);
  EXPECT_EQ(dev->SearchIPCamByUPnP("another type"), 1);  // the finished search is held
}

TEST_F(UpnpState, LastDeviceObjectTakesTheSearchWithIt) {
  {
    auto a = NewDevice();
    auto b = NewDevice();
    ASSERT_EQ(a->SearchIPCamByUPnP("bad type"), S_OK);
    b.reset();
    EXPECT_NE(CNetDevice::m_pUPnPSeeker, nullptr);  // a still lives
    EXPECT_EQ(a->SearchIPCamByUPnP("bad type"), 1);
  }
  EXPECT_EQ(CNetDevice::m_pUPnPSeeker, nullptr);
  EXPECT_EQ(CNetDevice::m_hEvtTerminateSeeking, nullptr);
  EXPECT_EQ(CNetDevice::m_fUPnPSearched, 0);
  auto c = NewDevice();
  EXPECT_EQ(CompleteRecord(), 1);
  EXPECT_EQ(c->SearchIPCamByUPnP("bad type"), S_OK);  // the record alone does not stand for a search
  EXPECT_EQ(c->GetUPnP_DeviceCounts(), 0);
}

}  // namespace
