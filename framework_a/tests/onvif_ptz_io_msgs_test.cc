// PTZ, relay, input and event messages: builders, parsers on device-shaped replies, notification
// application and the subscription's times.
#include "framework_a/onvif_ptz_io_msgs.h"

#include <gtest/gtest.h>

namespace onvif {
namespace {

std::string Env(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tt=\"urn:tt\" xmlns:tev=\"urn:tev\" "
         "xmlns:wsnt=\"urn:wsnt\" xmlns:tns1=\"urn:tns1\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

TEST(OnvifPtzMsgs, Builders) {
  const std::string move = BuildContinuousMoveRequest("P1", -0.1f, 0);
  EXPECT_NE(move.find("<ContinuousMove xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>P1</ProfileToken>"
                      "<Velocity><PanTilt x=\"-0.100000\" y=\"0.000000\" xmlns=\"http://www.onvif.org/ver10/schema\"/>"
                      "</Velocity></ContinuousMove>"),
            std::string::npos) << move;
  EXPECT_NE(BuildContinuousZoomRequest("P1", 0.1f).find("<Zoom x=\"0.100000\" xmlns=\"http://www.onvif.org/ver10/schema\"/>"),
            std::string::npos);
  EXPECT_NE(BuildStopRequest("P1").find("<ProfileToken>P1</ProfileToken><PanTilt>true</PanTilt><Zoom>true</Zoom>"),
            std::string::npos);
  EXPECT_EQ(BuildSetPresetRequest("P1", "5", "").find("PresetToken"), std::string::npos);
  EXPECT_NE(BuildSetPresetRequest("P1", "5", "t5").find("<PresetName>5</PresetName><PresetToken>t5</PresetToken>"),
            std::string::npos);
  EXPECT_NE(BuildSetRelayOutputStateRequest("RelayOutputToken_1", 1)
                .find("<SetRelayOutputState xmlns=\"http://www.onvif.org/ver10/device/wsdl\"><RelayOutputToken>"
                      "RelayOutputToken_1</RelayOutputToken><LogicalState>active</LogicalState>"),
            std::string::npos);
  EXPECT_NE(BuildSetRelayOutputStateRequest("", 0).find("<RelayOutputToken/><LogicalState>inactive</LogicalState>"),
            std::string::npos);
  EXPECT_NE(BuildPullMessagesRequest().find("<Timeout>PT5S</Timeout><MessageLimit>1024</MessageLimit>"), std::string::npos);
  EXPECT_NE(BuildRenewRequest().find("<Renew xmlns=\"http://docs.oasis-open.org/wsn/b-2\"><TerminationTime>PT600S"),
            std::string::npos);
  EXPECT_NE(BuildCreatePullPointSubscriptionRequest().find("<InitialTerminationTime>PT600S</InitialTerminationTime>"),
            std::string::npos);
  EXPECT_NE(BuildGetDigitalInputsRequest().find("xmlns=\"http://www.onvif.org/ver10/deviceIO/wsdl\""), std::string::npos);
}

TEST(OnvifPtzMsgs, Replies) {
  _tagONVIF_PTZ_NODE node;
  EXPECT_EQ(ParseGetNodeResponse(Env("<GetNodeResponse><PTZNode><SupportedPTZSpaces><ContinuousPanTiltVelocitySpace>"
                                     "<XRange><Min>-1</Min><Max>1</Max></XRange></ContinuousPanTiltVelocitySpace>"
                                     "</SupportedPTZSpaces></PTZNode></GetNodeResponse>"),
                                 &node),
            1);
  EXPECT_FLOAT_EQ(node.fPanTiltMax, 0.f);
  EXPECT_EQ(ParseGetNodeResponse(Env("<GetNodeResponse><PTZNode/></GetNodeResponse>"), &node), 0);
  EXPECT_EQ(ParseGetNodeResponse("junk", &node), 0);
  EXPECT_EQ(ParseSetPresetResponse(Env("<SetPresetResponse><PresetToken>a</PresetToken><PresetToken>b</PresetToken>"
                                       "</SetPresetResponse>")),
            "b");
  PresetList presets;
  ParseGetPresetsResponse(Env("<GetPresetsResponse><Preset token=\"t1\"><tt:Name>Home</tt:Name><tt:PTZPosition>"
                              "<tt:PanTilt x=\"0.1\" y=\"0\"/></tt:PTZPosition></Preset><Preset><tt:Name>X</tt:Name>"
                              "</Preset></GetPresetsResponse>"),
                          &presets);
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0]->m_bstrName, "Home");
  EXPECT_EQ(presets[0]->m_bstrToken, "t1");
  EXPECT_EQ(presets[1]->m_bstrToken, "");
}

TEST(OnvifIoMsgs, RelaysAndInputs) {
  RelayList relays;
  EXPECT_EQ(ParseGetRelayOutputsResponse(
                Env("<GetRelayOutputsResponse>"
                    "<RelayOutputs token=\"R1\"><Properties><Mode>Bistable</Mode><DelayTime>PT5S</DelayTime>"
                    "<IdleState>open</IdleState></Properties></RelayOutputs>"
                    "<RelayOutputs token=\"R2\"><Properties><Mode>Monostable</Mode><DelayTime>PT2M</DelayTime>"
                    "</Properties></RelayOutputs>"
                    "<RelayOutputs token=\"R3\"><Properties><DelayTime>PT0.5S</DelayTime></Properties></RelayOutputs>"
                    "<RelayOutputs token=\"R4\"/></GetRelayOutputsResponse>"),
                &relays),
            1);
  ASSERT_EQ(relays.size(), 4u);
  EXPECT_EQ(relays[0]->m_nMode, 0);
  EXPECT_FLOAT_EQ(relays[0]->m_fDelayTime, 5.f);
  EXPECT_EQ(relays[0]->m_bIdleOpen, 1);
  EXPECT_EQ(relays[1]->m_nMode, 1);
  EXPECT_FLOAT_EQ(relays[1]->m_fDelayTime, 120.f);
  EXPECT_FLOAT_EQ(relays[2]->m_fDelayTime, 0.5f);
  EXPECT_EQ(relays[3]->m_nMode, 0);
  InputList inputs;
  ParseGetDigitalInputsResponse(Env("<GetDigitalInputsResponse><DigitalInputs token=\"I1\"/>"
                                    "<DigitalInputs token=\"I2\" IdleState=\"open\"/><DigitalInputs token=\"I3\" "
                                    "IdleState=\"closed\"/></GetDigitalInputsResponse>"),
                                &inputs);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]->m_bIdleOpen, 0);
  EXPECT_EQ(inputs[1]->m_bIdleOpen, 1);
  EXPECT_EQ(inputs[2]->m_bIdleOpen, 0);
}

std::string Notification(const std::string& topic, const std::string& token, const std::string& value) {
  return "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"x\">" + topic +
         "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2024-05-01T10:00:00Z\"><tt:Source><tt:SimpleItem "
         "Name=\"RelayToken\" Value=\"" + token + "\"/><tt:SimpleItem Name=\"x\" Value=\"second\"/></tt:Source>"
         "<tt:Data><tt:SimpleItem Name=\"LogicalState\" Value=\"" + value +
         "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

TEST(OnvifIoMsgs, Notifications) {
  RelayList relays;
  for (const char* t : {"R0", "R1", "R1b"}) {
    relays.push_back(std::make_unique<COnvifRelayOutput>());
    relays.back()->m_bstrToken = t;
  }
  InputList inputs;
  inputs.push_back(std::make_unique<COnvifDigitalInput>());
  inputs.back()->m_bstrToken = "I1";
  SYSTEMTIME now{};
  EXPECT_EQ(ParsePullMessagesResponse(
                Env("<tev:PullMessagesResponse><tev:CurrentTime>2024-05-01T10:20:30.5Z</tev:CurrentTime>"
                    "<tev:TerminationTime>2024-05-01T10:30:00Z</tev:TerminationTime>" +
                    Notification("tns1:Device/Trigger/Relay", "R1", "active") +
                    Notification("tns1:Device/Trigger/DigitalInput", "I1", "active") + "</tev:PullMessagesResponse>"),
                &now, &relays, &inputs),
            1);
  EXPECT_EQ(now.wHour, 10);
  EXPECT_EQ(now.wSecond, 30);
  EXPECT_EQ(relays[1]->m_nState, 1);
  EXPECT_EQ(relays[0]->m_nState, 0);
  EXPECT_EQ(inputs[0]->m_nState, 1);
  // A token no output has sets the first; "true", "1", "inactive" are not active.
  for (const char* value : {"inactive", "true", "1"}) {
    relays[0]->m_nState = 1;
    ParsePullMessagesResponse(Env("<PullMessagesResponse>" + Notification("Device/Trigger/Relay", "nope", value) +
                                  "</PullMessagesResponse>"),
                              &now, &relays, &inputs);
    EXPECT_EQ(relays[0]->m_nState, 0) << value;
  }
  // Another topic changes nothing and reports nothing.
  EXPECT_EQ(ParsePullMessagesResponse(Env("<PullMessagesResponse>" +
                                          Notification("tns1:VideoSource/MotionAlarm", "R0", "active") +
                                          "</PullMessagesResponse>"),
                                      &now, &relays, &inputs),
            0);
  EXPECT_EQ(relays[0]->m_nState, 0);
  EXPECT_EQ(ParsePullMessagesResponse("", &now, &relays, &inputs), 0);
}

TEST(OnvifIoMsgs, TimesAndSubscription) {
  SYSTEMTIME a{}, b{};
  ParseXsDateTime("2024-05-01T10:20:30+02:00", &a);
  EXPECT_EQ(a.wHour, 10);
  EXPECT_EQ(a.wSecond, 30);
  ParseXsDateTime("garbage", &b);
  EXPECT_EQ(b.wYear, 0);
  ParseXsDateTime("2024-05-01T10:00:00Z", &a);
  ParseXsDateTime("2024-05-01T10:00:59Z", &b);
  EXPECT_EQ(GetSecondsBetween(a, b), 59);
  EXPECT_EQ(GetSecondsBetween(b, a), -59);
  EXPECT_EQ(GetSecondsBetween(a, SYSTEMTIME{}), 0);
  SYSTEMTIME now{}, term{};
  EXPECT_EQ(ParseCreatePullPointSubscriptionResponse(
                Env("<CreatePullPointSubscriptionResponse><SubscriptionReference><wsa:Address xmlns:wsa=\"urn:a\">"
                    "http://203.0.113.5/onvif/Subscription?Idx=3</wsa:Address></SubscriptionReference>"
                    "<wsnt:CurrentTime>2024-05-01T10:00:00Z</wsnt:CurrentTime><wsnt:TerminationTime>"
                    "2024-05-01T10:10:00Z</wsnt:TerminationTime></CreatePullPointSubscriptionResponse>"),
                &now, &term),
            "http://203.0.113.5/onvif/Subscription?Idx=3");
  EXPECT_EQ(GetSecondsBetween(now, term), 600);
}

}  // namespace
}  // namespace onvif
