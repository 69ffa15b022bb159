// onvif_cam's event, relay and digital-input messages beyond the framework's: the pull with a
// chosen time-out, Unsubscribe, notifications collected into item lists with their times, and
// motion alarms.
#include <cstdio>

#include "onvif_cam_msgs.h"

namespace onvifcam {
namespace {

constexpr const char* kNsWsnB2 = "http://docs.oasis-open.org/wsn/b-2";

std::string TokenOf(const xmlNode* element) { return XmlGetAttribute(element, "token"); }

// kNone marks a topic nobody asked for; messages under it find no target list and are dropped.
enum class Kind { kNone, kRelay, kInput, kMotion };

// The motion flag splits the topics into two separate sets: with it on, a relay or input topic
// gives kNone, and with it off a motion topic does. Topics match by substring, so a namespace
// prefix or a longer path does no harm: "tns1:Device/Trigger/Relay" gives kRelay.
Kind KindOfTopic(const std::string& topic, bool motion) {
  if (motion) return topic.find("VideoSource/MotionAlarm") != std::string::npos ? Kind::kMotion : Kind::kNone;
  if (topic.find("Device/Trigger/Relay") != std::string::npos) return Kind::kRelay;
  if (topic.find("Device/Trigger/DigitalInput") != std::string::npos) return Kind::kInput;
  return Kind::kNone;
}

// The walk both notification readers share: CurrentTime, then each message of a notification
// whose topic has a kind, appended to that kind's list (null: passed over).
void WalkNotifications(const char* reply, SYSTEMTIME* currentTime, bool motion, EventList* relays, EventList* inputs,
                       EventList* motions) {
  if (!reply) return;
  onvif::XmlDoc doc = onvif::XmlDoc::Load(reply);
  // The found node is taken as the first child of PullMessagesResponse, and its siblings are the
  // rest of the response.
  for (const xmlNode* n = onvif::XmlFindNode(doc, "Envelope/Body/PullMessagesResponse"); n; n = n->next) {
    const std::string_view name = onvif::XmlBaseName(n);
    if (name == "CurrentTime") {
      if (currentTime) onvif::ParseXsDateTime(onvif::XmlText(n), currentTime);
      continue;
    }
    if (name != "NotificationMessage") continue;
    Kind kind = Kind::kNone;  // for this notification only
    // The children are read in document order, so Topic has to come before Message; a Message met
    // while kind is still kNone is dropped.
    for (const xmlNode* c = n->children; c; c = c->next) {
      const std::string_view cn = onvif::XmlBaseName(c);
      if (cn == "Topic") {
        kind = KindOfTopic(onvif::XmlText(c), motion);
      } else if (cn == "Message") {
        EventList* target = kind == Kind::kRelay ? relays : kind == Kind::kInput ? inputs
                                                          : kind == Kind::kMotion ? motions : nullptr;
        if (!target) continue;
        for (const xmlNode* m = c->children; m; m = m->next) {
          // Whitespace between elements is a text node too, and without this test it would add an
          // item with no token and state 0.
          if (m->type != XML_ELEMENT_NODE) continue;
          auto item = std::make_unique<COnvifEventItem>();
          ParseNotificationData(m, item.get());
          target->push_back(std::move(item));
        }
      }
    }
  }
}

}  // namespace

// The time-out goes out as an XML duration in seconds, so 5 becomes "PT5S". The longest int still
// fits the 32 bytes.
std::string BuildPullMessagesRequest(int timeoutSeconds) {
  onvif::XmlDoc doc;
  xmlNode* op = onvif::BuildEnvelope(doc, "PullMessages", onvif::kNsEvents);
  char timeout[32];
  std::snprintf(timeout, sizeof timeout, "PT%dS", timeoutSeconds);
  onvif::XmlAppendTextElement(doc, op, "Timeout", timeout);
  onvif::XmlAppendTextElement(doc, op, "MessageLimit", "1024");
  return doc.Serialize();
}

// The operation carries no content, so nothing in the body tells which subscription ends; that has
// to come from where the request is sent.
std::string BuildUnsubscribeRequest() {
  onvif::XmlDoc doc;
  onvif::BuildEnvelope(doc, "Unsubscribe", kNsWsnB2);
  return doc.Serialize();
}

int ParseGetRelayOutputsResponse(std::string_view reply, RelayList* list) {
  return onvif::ParseGetRelayOutputsResponse(reply, list, &TokenOf);
}

int ParseGetDigitalInputsResponse(std::string_view reply, InputList* list) {
  return onvif::ParseGetDigitalInputsResponse(reply, list, &TokenOf);
}

// The last SimpleItem decides, whatever its Name: of two with the values "a" and "b" the result is
// "b". A null node, no SimpleItem or a missing Value gives an empty string.
std::string ParseSimpleItem(const xmlNode* node) {
  if (!node) return {};
  const xmlNode* last = nullptr;
  for (const xmlNode* c = node->children; c; c = c->next)
    if (onvif::XmlBaseName(c) == "SimpleItem") last = c;
  return last ? XmlGetAttribute(last, "Value") : std::string();
}

// Token and state are written even if Source or Data is absent, so an item keeps nothing from
// earlier use. The state is 1 for exactly "active", "true" or "1" and 0 for other text, an empty
// one included.
void ParseNotificationData(const xmlNode* message, COnvifEventItem* item) {
  if (!message || !item) return;
  item->m_stUtcTime = SYSTEMTIME{};
  onvif::ParseXsDateTime(XmlGetAttribute(message, "UtcTime"), &item->m_stUtcTime);
  std::string source, data;
  for (const xmlNode* c = message->children; c; c = c->next) {
    const std::string_view name = onvif::XmlBaseName(c);
    if (name == "Source") source = ParseSimpleItem(c);
    else if (name == "Data") data = ParseSimpleItem(c);
  }
  item->m_bstrToken = source;
  item->m_nState = data == "active" || data == "true" || data == "1" ? 1 : 0;
}

// Returns 1 if this call added at least one item. The sizes are compared before and after because
// the lists may already hold items: 3 before and 3 after gives 0. A null list counts as empty, and
// currentTime can be set even when the result is 0.
int ParsePullMessagesResponse(const char* reply, SYSTEMTIME* currentTime, EventList* relayItems,
                              EventList* inputItems) {
  const size_t before = (relayItems ? relayItems->size() : 0) + (inputItems ? inputItems->size() : 0);
  WalkNotifications(reply, currentTime, false, relayItems, inputItems, nullptr);
  const size_t after = (relayItems ? relayItems->size() : 0) + (inputItems ? inputItems->size() : 0);
  return after > before ? 1 : 0;
}

// The result tells whether the list holds items after the walk, so pass an empty list if 1 is to
// mean new alarms.
int ParseMotionAlarms(const char* reply, SYSTEMTIME* currentTime, EventList* items) {
  WalkNotifications(reply, currentTime, true, nullptr, nullptr, items);
  return items && !items->empty() ? 1 : 0;
}

}  // namespace onvifcam
