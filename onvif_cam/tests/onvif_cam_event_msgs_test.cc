// onvif_cam's event messages: the pull with its time-out, Unsubscribe, notification items with
// their states, times and last-wins readers, motion alarms, the JSON event text and the PTZ labels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "onvif_cam_device.h"
#include "onvif_cam_msgs.h"

namespace {

using onvifcam::EventList;

// Checks the event messages on reply texts put together in memory, without a device or a
// connection. The helpers nest: SimpleItem elements go into a message, that into a notification,
// and notifications into a pull reply inside this envelope, which declares the prefixes they use.
// The parsers then read the finished text, and the tests compare return value, items and times.
// Further tests cover the request texts, the JSON record, the time conversion and the PTZ labels.
std::string Envelope(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

// The topic is element text, so its tns1 prefix needs no declaration in the envelope.
std::string Notification(const std::string& topic, const std::string& message) {
  return "<wsnt:NotificationMessage><wsnt:Topic>" + topic + "</wsnt:Topic><wsnt:Message>" + message +
         "</wsnt:Message></wsnt:NotificationMessage>";
}

// Source and data go in as raw XML. An empty utc leaves the attribute out altogether, which is how
// the tests get a notification without a time.
std::string Message(const std::string& source, const std::string& data, const std::string& utc = "") {
  return "<tt:Message" + (utc.empty() ? std::string() : " UtcTime=\"" + utc + "\"") + "><tt:Source>" + source +
         "</tt:Source><tt:Data>" + data + "</tt:Data></tt:Message>";
}

// The Name is the same for each value because the readers go by position and Value: the last
// SimpleItem child counts.
std::string Item(const std::string& value) { return "<tt:SimpleItem Name=\"State\" Value=\"" + value + "\"/>"; }

// The fixed CurrentTime is what the tests look for in the parsers' time output; notifications with
// a UtcTime use a different one, so the two cannot be mixed up.
std::string Pull(const std::string& notifications) {
  return Envelope("<tev:PullMessagesResponse><tev:CurrentTime>2024-05-17T08:30:15Z</tev:CurrentTime>"
                  "<tev:TerminationTime>2024-05-17T08:40:15Z</tev:TerminationTime>" +
                  notifications + "</tev:PullMessagesResponse>");
}

TEST(OnvifCamEventMsgs, PullAndUnsubscribeRequests) {
  const std::string pull = onvifcam::BuildPullMessagesRequest(10);
  EXPECT_NE(pull.find("<PullMessages xmlns=\"http://www.onvif.org/ver10/events/wsdl\">"
                      "<Timeout>PT10S</Timeout><MessageLimit>1024</MessageLimit></PullMessages>"),
            std::string::npos)
      << pull;
  // The time-out stays in seconds however large it is: 600 gives PT600S, not PT10M.
  EXPECT_NE(onvifcam::BuildPullMessagesRequest(600).find("<Timeout>PT600S</Timeout>"), std::string::npos);
  const std::string unsubscribe = onvifcam::BuildUnsubscribeRequest();
  EXPECT_NE(unsubscribe.find("<Unsubscribe xmlns=\"http://docs.oasis-open.org/wsn/b-2\"/>"), std::string::npos)
      << unsubscribe;
}

TEST(OnvifCamEventMsgs, DataStatesTable) {
  // The state words are matched exactly, so "TRUE" gives 0, as does a Data element without items.
  // With two items the last decides: false then true gives 1, true then false gives 0.
  const struct {
    std::string data;
    int state;
  } cases[] = {{Item("true"), 1},   {Item("1"), 1},         {Item("active"), 1}, {Item("false"), 0},
               {Item("0"), 0},      {Item("inactive"), 0},  {Item("TRUE"), 0},   {"", 0},
               {Item("false") + Item("true"), 1}, {Item("true") + Item("false"), 0}};
  for (const auto& c : cases) {
    // The lists are new for each case because the parser appends; shared ones would break the size
    // check from the second case on.
    EventList relays, inputs;
    const std::string reply = Pull(Notification("tns1:Device/Trigger/Relay",
                                                Message("<tt:SimpleItem Name=\"Token\" Value=\"R1\"/>", c.data)));
    ASSERT_EQ(onvifcam::ParsePullMessagesResponse(reply.c_str(), nullptr, &relays, &inputs), 1) << c.data;
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_EQ(relays[0]->m_bstrToken, "R1");
    EXPECT_EQ(relays[0]->m_nState, c.state) << c.data;
    EXPECT_TRUE(inputs.empty());
  }
}

TEST(OnvifCamEventMsgs, LastSimpleItemAndLastAttributeWin) {
  EventList relays, inputs;
  const std::string reply = Pull(Notification(
      "tns1:Device/Trigger/DigitalInput",
      Message("<tt:SimpleItem Name=\"A\" Value=\"first\"/><tt:SimpleItem Name=\"B\" Value=\"second\"/>", Item("1"),
              "2024-05-17T08:31:02Z")));
  ASSERT_EQ(onvifcam::ParsePullMessagesResponse(reply.c_str(), nullptr, &relays, &inputs), 1);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]->m_bstrToken, "second");
  // Minute 31 and second 2 can only come from the notification's UtcTime, as the reply's
  // CurrentTime says 30 and 15.
  EXPECT_EQ(inputs[0]->m_stUtcTime.wYear, 2024);
  EXPECT_EQ(inputs[0]->m_stUtcTime.wMinute, 31);
  EXPECT_EQ(inputs[0]->m_stUtcTime.wSecond, 2);

  // Two token attributes under two prefixes: the later one.
  RelayList list;
  // XML forbids the same attribute twice on one element, so two prefixes are needed to get two
  // attributes whose base name is token.
  const std::string outputs = Envelope(
      "<tds:GetRelayOutputsResponse xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
      "<tds:RelayOutputs a:token=\"early\" b:token=\"late\"/></tds:GetRelayOutputsResponse>");
  onvifcam::ParseGetRelayOutputsResponse(outputs, &list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->m_bstrToken, "late");
  // The readers append.
  onvifcam::ParseGetRelayOutputsResponse(outputs, &list);
  // The same output read twice gives two entries: the reader neither clears the list nor drops
  // duplicate tokens. GetDioPorts therefore parses into an empty list and moves that into place.
  EXPECT_EQ(list.size(), 2u);
  InputList di;
  onvifcam::ParseGetDigitalInputsResponse(
      Envelope("<tmd:GetDigitalInputsResponse xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\">"
               "<tmd:DigitalInputs token=\"in1\"/></tmd:GetDigitalInputsResponse>"),
      &di);
  ASSERT_EQ(di.size(), 1u);
  EXPECT_EQ(di[0]->m_bstrToken, "in1");
  EXPECT_EQ(di[0]->m_bIdleOpen, 0);
}

TEST(OnvifCamEventMsgs, NotificationWithoutUtcTimeHasZeroTime) {
  EventList items;
  const std::string reply = Pull(Notification(
      "tns1:VideoSource/MotionAlarm", Message("<tt:SimpleItem Name=\"Source\" Value=\"VS1\"/>", Item("true"))));
  ASSERT_EQ(onvifcam::ParseMotionAlarms(reply.c_str(), nullptr, &items), 1);
  ASSERT_EQ(items.size(), 1u);
  // A zero time is one UtcToLocalTime refuses, and on that refusal ApplyMotionEvents stamps the
  // event with the current local time.
  EXPECT_EQ(items[0]->m_stUtcTime.wYear, 0);
  EXPECT_EQ(items[0]->m_stUtcTime.wSecond, 0);
  EXPECT_EQ(items[0]->m_nState, 1);
}

TEST(OnvifCamEventMsgs, OneReplyWithRelayInputAndMotion) {
  const std::string src = "<tt:SimpleItem Name=\"Token\" Value=\"T\"/>";
  const std::string reply = Pull(Notification("tns1:Device/Trigger/Relay", Message(src, Item("active"))) +
                                 Notification("tns1:Device/Trigger/DigitalInput", Message(src, Item("true"))) +
                                 Notification("tns1:VideoSource/MotionAlarm", Message(src, Item("true"))) +
                                 Notification("tns1:Other/Topic", Message(src, Item("true"))));
  // The event thread hands one reply to both parsers, so each has to skip the other's topics. Of
  // the four notifications here, one lands in each list and the unknown topic in none.
  EventList relays, inputs, motions;
  SYSTEMTIME now{};
  EXPECT_EQ(onvifcam::ParsePullMessagesResponse(reply.c_str(), &now, &relays, &inputs), 1);
  EXPECT_EQ(relays.size(), 1u);
  EXPECT_EQ(inputs.size(), 1u);
  EXPECT_EQ(now.wYear, 2024);
  EXPECT_EQ(onvifcam::ParseMotionAlarms(reply.c_str(), nullptr, &motions), 1);
  EXPECT_EQ(motions.size(), 1u);
}

TEST(OnvifCamEventMsgs, OnlyCurrentTimeAndBadReplies) {
  SYSTEMTIME now{};
  EventList relays, inputs, motions;
  // The return value tells only whether items came: CurrentTime is stored even when the result is
  // 0.
  EXPECT_EQ(onvifcam::ParsePullMessagesResponse(Pull("").c_str(), &now, &relays, &inputs), 0);
  EXPECT_EQ(now.wHour, 8);
  EXPECT_EQ(now.wMinute, 30);
  // Cleared so that the next check proves ParseMotionAlarms writes the time itself.
  now = SYSTEMTIME{};
  EXPECT_EQ(onvifcam::ParseMotionAlarms(Pull("").c_str(), &now, &motions), 0);
  EXPECT_EQ(now.wSecond, 15);

  const std::string full = Pull(Notification("tns1:VideoSource/MotionAlarm",
                                             Message("<tt:SimpleItem Name=\"S\" Value=\"V\"/>", Item("true"))));
  // The last entry is a well-formed pull reply: its notification follows 200000 spaces and has
  // another topic and an empty message, so it must yield nothing either.
  const std::string bad[] = {"", "not xml", full.substr(0, full.size() / 2), full.substr(0, 40),
                             Envelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code></s:Fault>"),
                             "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>",
                             Pull(std::string(200000, ' ') + Notification("tns1:Other", ""))};
  // The lists are shared on purpose here. ParseMotionAlarms returns 1 whenever its list is not
  // empty afterwards, so a single stray item would also fail the cases that follow.
  for (const auto& b : bad) {
    EXPECT_EQ(onvifcam::ParsePullMessagesResponse(b.c_str(), nullptr, &relays, &inputs), 0) << b.substr(0, 60);
    EXPECT_EQ(onvifcam::ParseMotionAlarms(b.c_str(), nullptr, &motions), 0) << b.substr(0, 60);
  }
  EXPECT_EQ(onvifcam::ParsePullMessagesResponse(nullptr, nullptr, &relays, &inputs), 0);
  EXPECT_EQ(onvifcam::ParseMotionAlarms(nullptr, nullptr, &motions), 0);
  EXPECT_TRUE(relays.empty() && inputs.empty() && motions.empty());
}

TEST(OnvifCamEventMsgs, JsonEventRecord) {
  SYSTEMTIME t{};
  // Single-digit parts and 56 milliseconds show the zero padding: 2024 05 07 09 03 04 056 run
  // together as one number.
  t.wYear = 2024, t.wMonth = 5, t.wDay = 7, t.wHour = 9, t.wMinute = 3, t.wSecond = 4, t.wMilliseconds = 56;
  EXPECT_EQ(onvifcam::COnvifDevice::FormatEventRecord(2, 1, t, true, 0, 0, ""),
            "{\"nSite\":1,\"nCamera\":2,\"strCameraName\":\"ONVIFCamera\",\"nEventID\":1,\"nSensor\":0,\"nInOut\":0,"
            "\"strSensorName\":\"\",\"nStartTime\":20240507090304056,\"bTestEvent\":false,\"bIsStatus\":false,"
            "\"strSiteUUID\":\"00000000-0000-0000-0000-000000000000\",\"strMessage\":\"\"}");
  // With start false the same time goes under nEndTime. The camera number is written as given;
  // SendEventRecord adds 1 to the id before it calls this.
  const std::string end = onvifcam::COnvifDevice::FormatEventRecord(0, 7, t, false, 3, 2, "Door");
  EXPECT_NE(end.find("\"nCamera\":0,"), std::string::npos);
  EXPECT_NE(end.find("\"nEventID\":7,\"nSensor\":3,\"nInOut\":2,\"strSensorName\":\"Door\",\"nEndTime\":"
                     "20240507090304056,"),
            std::string::npos)
      << end;
}

TEST(OnvifCamEventMsgs, UtcToLocalTime) {
  // POSIX counts the offset westward, so XYZ-2 is two hours ahead of UTC, and 23:30 on 31 December
  // becomes 01:30 on 1 January 2025, carrying over day, month and year.
  setenv("TZ", "XYZ-2", 1);
  // Makes the C library take up the changed TZ before the conversion.
  tzset();
  SYSTEMTIME utc{}, local{};
  utc.wYear = 2024, utc.wMonth = 12, utc.wDay = 31, utc.wHour = 23, utc.wMinute = 30, utc.wMilliseconds = 5;
  ASSERT_TRUE(platform::UtcToLocalTime(utc, &local));
  EXPECT_EQ(local.wYear, 2025);
  EXPECT_EQ(local.wMonth, 1);
  EXPECT_EQ(local.wDay, 1);
  EXPECT_EQ(local.wHour, 1);
  EXPECT_EQ(local.wMilliseconds, 5);
  SYSTEMTIME zero{};
  EXPECT_FALSE(platform::UtcToLocalTime(zero, &local));
  // Month 13 must be refused, not carried over into January of the next year.
  utc.wMonth = 13;
  EXPECT_FALSE(platform::UtcToLocalTime(utc, &local));
}

TEST(OnvifCamEventMsgs, PtzLabelTable) {
  // Preset labels show param plus the preset base, here 1, so param 4 reads as 5. Only codes 1 to
  // 6 have stop labels of their own; a stop of another code gives StopPTZCmd with the code and
  // ignores param.
  const struct {
    int code, param;
    bool stop;
    const char* label;
  } cases[] = {{1, 0, false, "PTZ_MoveLeft"},     {1, 0, true, "PTZ_StopMoveLeft"},
               {2, 0, false, "PTZ_MoveRight"},    {2, 0, true, "PTZ_StopMoveRight"},
               {3, 0, false, "PTZ_MoveUp"},       {3, 0, true, "PTZ_StopMoveUp"},
               {4, 0, false, "PTZ_MoveDown"},     {4, 0, true, "PTZ_StopMoveDown"},
               {5, 0, false, "PTZ_ZoomIn"},       {5, 0, true, "PTZ_StopZoomIn"},
               {6, 0, false, "PTZ_ZoomOut"},      {6, 0, true, "PTZ_StopZoomOut"},
               {7, 4, false, "PTZ_SetPreset(5)"}, {7, 4, true, "StopPTZCmd(7)"},
               {8, 2, false, "PTZ_GotoPreset(3)"}, {8, 2, true, "StopPTZCmd(8)"},
               {9, 0, false, "PTZ_GetPresets"},   {9, 0, true, "StopPTZCmd(9)"},
               {19, 0, false, "PTZCmd(19)"},      {20, 7, true, "StopPTZCmd(20)"}};
  for (const auto& c : cases)
    EXPECT_EQ(onvifcam::COnvifDevice::PTZLogLabel(c.code, c.param, c.stop, 1), c.label) << c.code << c.stop;
}

}  // namespace
