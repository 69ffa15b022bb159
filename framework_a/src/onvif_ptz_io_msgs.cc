/*
 * Builds the SOAP requests that move a camera, handle its presets, relays and digital inputs and
 * subscribe to its events, and reads the replies to some of them. A builder fills an XmlDoc with
 * an envelope and hands back the serialized text; a parser loads the reply and walks the children
 * of the response element, writing into structures the caller owns. The functions share no state,
 * so the caller carries tokens from one reply to the next request. The relay and input lists must
 * be filled before events are pulled, since an event updates an existing entry and adds none.
 */
#include "framework_a/onvif_ptz_io_msgs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"

namespace onvif {
namespace {

// Renew is defined by WS-BaseNotification, so its request takes this namespace where the other
// event requests take kNsEvents.
constexpr const char* kNsWsnB2 = "http://docs.oasis-open.org/wsn/b-2";

// A null token still yields a ProfileToken element, with empty text, so the request keeps its
// shape.
std::string ProfileOnly(const char* operation, const char* token) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, operation, kNsPtz);
  XmlAppendTextElement(doc, op, "ProfileToken", token ? token : "");
  return doc.Serialize();
}

// "%f" writes six decimals and no exponent: 0.5 becomes "0.500000". The largest float has 39
// digits before the point, so the buffer holds any value.
std::string Fmt(float v) {
  char t[256];
  std::snprintf(t, sizeof t, "%f", static_cast<double>(v));
  return t;
}

// The axis range (XRange, YRange) of a space.
OnvifPtzRange SpaceRange(const xmlNode* space, std::string_view axis) {
  // Callers must test present before using the numbers, because min or max may already be filled
  // when the range is rejected. Min -1 and Max 1 give a present range; Min 0 and Max 0 do not, nor
  // does a range with one end missing or not finite.
  OnvifPtzRange r;
  const xmlNode* range = XmlFindSibling(space->children, axis);
  if (!range) return r;
  bool min = false, max = false;
  for (const xmlNode* c = range->children; c; c = c->next) {
    if (XmlBaseName(c) == "Min") {
      r.min = static_cast<float>(platform::LeadingNumber(XmlText(c).c_str()));
      min = true;
    } else if (XmlBaseName(c) == "Max") {
      r.max = static_cast<float>(platform::LeadingNumber(XmlText(c).c_str()));
      max = true;
    }
  }
  r.present = min && max && std::isfinite(r.min) && std::isfinite(r.max) && r.min < r.max;
  return r;
}

// Compares the last 12 characters, the length of "GenericSpace". The size test comes first because
// size() - 12 would wrap round for a shorter URI and compare would throw.
bool IsGenericSpace(const xmlNode* space) {
  const std::string uri = XmlText(XmlFindSibling(space->children, "URI"));
  return uri.size() >= 12 && uri.compare(uri.size() - 12, 12, "GenericSpace") == 0;
}

// Gives an empty string for a null node, a node that is no element, or an absent attribute, so
// callers can pass on a failed lookup unchecked.
std::string AttributeOf(const xmlNode* node, std::string_view name) {
  if (!node || node->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (std::string_view(reinterpret_cast<const char*>(a->name)) != name) continue;
    // libxml2 allocates this string for the caller: it is copied into s first and then released
    // with xmlFree.
    xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    return s;
  }
  return {};
}

// Without a SimpleItem the lookup hands AttributeOf a null node and the result is an empty string.
std::string SimpleItemValue(const xmlNode* node) {
  return AttributeOf(XmlFindSibling(node->children, "SimpleItem"), "Value");
}

// Fields whose element is absent keep the value they had in r. Mode is two-way: "Bistable" gives 0
// and any other text gives 1.
void RelayProperties(const xmlNode* props, COnvifRelayOutput* r) {
  for (const xmlNode* c = props->children; c; c = c->next) {
    std::string_view n = XmlBaseName(c);
    const std::string t = XmlText(c);
    if (n == "Mode") {
      r->m_nMode = t == "Bistable" ? 0 : 1;
    } else if (n == "DelayTime") {
      // The shortest duration taken has four characters, such as "PT5S", which gives 5. strtod
      // stops at the unit letter, and minutes are turned into seconds: "PT2M" gives 120. A text
      // with another unit after the number leaves m_fDelayTime as it was.
      if (t.size() > 3 && t.compare(0, 2, "PT") == 0) {
        char* end = nullptr;
        double v = std::strtod(t.c_str() + 2, &end);
        if (end && end != t.c_str() + 2 && *end == 'M') r->m_fDelayTime = static_cast<float>(v * 60.0);
        else if (end && end != t.c_str() + 2 && *end == 'S') r->m_fDelayTime = static_cast<float>(v);
      }
    } else if (n == "IdleState") {
      r->m_bIdleOpen = t == "open" ? 1 : 0;
    }
  }
}

// Shared by relays and inputs, which both have m_bstrToken and m_nState. The empty test must stay
// ahead of front(), which is undefined on an empty list. The first entry is the starting target
// and keeps that role when no token matches; if several entries carry the token, the last of them
// is updated.
template <class List>
void ApplyEvent(const COnvifEventItem& item, List* list) {
  if (!list || list->empty()) return;
  auto* target = list->front().get();
  for (auto& e : *list)
    if (e->m_bstrToken == item.m_bstrToken) target = e.get();
  target->m_nState = item.m_nState;
}

}  // namespace

std::string BuildGetNodeRequest(const char* nodeToken) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "GetNode", kNsPtz);
  XmlAppendTextElement(doc, op, "NodeToken", nodeToken ? nodeToken : "");
  return doc.Serialize();
}

// Sends a velocity with a PanTilt part and no Zoom part. The speeds go out as given, without a
// clamp, so the caller must keep them within the range the node reported.
std::string BuildContinuousMoveRequest(const char* profileToken, float x, float y) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "ContinuousMove", kNsPtz);
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  xmlNode* velocity = XmlAppendTextElement(doc, op, "Velocity", nullptr);
  xmlNode* pt = XmlAppendTextElement(doc, velocity, "PanTilt", nullptr);
  XmlSetAttribute(pt, "x", Fmt(x).c_str());
  XmlSetAttribute(pt, "y", Fmt(y).c_str());
  // PanTilt belongs to the ONVIF schema namespace, not to the PTZ one of the operation around it,
  // so it declares its own default namespace.
  XmlSetAttribute(pt, "xmlns", kNsSchema);
  return doc.Serialize();
}

// Uses the same ContinuousMove operation as BuildContinuousMoveRequest; the Velocity element
// carries a Zoom child in place of PanTilt.
std::string BuildContinuousZoomRequest(const char* profileToken, float x) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "ContinuousMove", kNsPtz);
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  xmlNode* velocity = XmlAppendTextElement(doc, op, "Velocity", nullptr);
  xmlNode* zoom = XmlAppendTextElement(doc, velocity, "Zoom", nullptr);
  XmlSetAttribute(zoom, "x", Fmt(x).c_str());
  XmlSetAttribute(zoom, "xmlns", kNsSchema);
  return doc.Serialize();
}

// Names both movements, so one request ends a pan, a tilt and a zoom whichever of them is running.
std::string BuildStopRequest(const char* profileToken) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "Stop", kNsPtz);
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  XmlAppendTextElement(doc, op, "PanTilt", "true");
  XmlAppendTextElement(doc, op, "Zoom", "true");
  return doc.Serialize();
}

std::string BuildGotoPresetRequest(const char* profileToken, const char* presetToken) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "GotoPreset", kNsPtz);
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  XmlAppendTextElement(doc, op, "PresetToken", presetToken ? presetToken : "");
  return doc.Serialize();
}

std::string BuildSetPresetRequest(const char* profileToken, const char* presetName, const char* presetToken) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "SetPreset", kNsPtz);
  XmlAppendTextElement(doc, op, "ProfileToken", profileToken ? profileToken : "");
  XmlAppendTextElement(doc, op, "PresetName", presetName ? presetName : "");
  // In ONVIF a SetPreset without a token creates a preset and one with a token overwrites that
  // preset. An empty element would be a token too, so it is left out for null and empty alike.
  if (presetToken && *presetToken) XmlAppendTextElement(doc, op, "PresetToken", presetToken);
  return doc.Serialize();
}

std::string BuildGetPresetsRequest(const char* profileToken) { return ProfileOnly("GetPresets", profileToken); }

// Fills in what the reply names and leaves the other fields of node alone, so the caller should
// pass a freshly initialised node. The result is 1 once PTZNode has an element child, even if no
// range in it was usable, and 0 for a null node or a reply without that content.
int ParseGetNodeResponse(std::string_view reply, _tagONVIF_PTZ_NODE* node) {
  if (!node) return 0;
  XmlDoc doc = XmlDoc::Load(reply);
  const xmlNode* first = XmlFindNode(doc, "Envelope/Body/GetNodeResponse/PTZNode");
  bool any = false;
  for (const xmlNode* n = first; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    any = true;
    std::string_view name = XmlBaseName(n);
    if (name == "SupportedPTZSpaces") {
      bool genericPanTilt = false, genericZoom = false;
      for (const xmlNode* s = n->children; s; s = s->next) {
        const std::string_view space = XmlBaseName(s);
        if (space == "PanTiltSpeedSpace" || space == "ZoomSpeedSpace") {
          const OnvifPtzRange r = SpaceRange(s, "XRange");
          // An unusable range is skipped before anything is written, so limits from an earlier
          // space or from the caller survive.
          if (!r.present) continue;
          const bool panTilt = space == "PanTiltSpeedSpace";
          (panTilt ? node->fPanTiltMin : node->fZoomMin) = r.min;
          (panTilt ? node->fPanTiltMax : node->fZoomMax) = r.max;
          (panTilt ? node->bPanTiltSpeedSpace : node->bZoomSpeedSpace) = true;
        } else if (space == "ContinuousPanTiltVelocitySpace") {
          const bool generic = IsGenericSpace(s);
          // The first usable space is taken, and a generic one may replace a non-generic one but
          // not the reverse. With a non-generic space first and a generic one second, the second
          // is stored; in the other order the second is skipped. The present flags are read from
          // node itself, so flags left set by an earlier parse would also block a non-generic
          // space.
          if ((node->panVelocity.present || node->tiltVelocity.present) && (genericPanTilt || !generic)) continue;
          node->panVelocity = SpaceRange(s, "XRange");
          node->tiltVelocity = SpaceRange(s, "YRange");
          genericPanTilt = generic;
        } else if (space == "ContinuousZoomVelocitySpace") {
          const bool generic = IsGenericSpace(s);
          // The same preference as for pan and tilt, tracked separately so that the choice for one
          // does not affect the other.
          if (node->zoomVelocity.present && (genericZoom || !generic)) continue;
          node->zoomVelocity = SpaceRange(s, "XRange");
          genericZoom = generic;
        }
      }
    } else if (name == "MaximumNumberOfPresets") {
      node->nMaxPresets = platform::LeadingInt(XmlText(n).c_str());
    }
  }
  return any ? 1 : 0;
}

// An empty result means that the reply gave no token, which is also what a fault reply leads to.
std::string ParseSetPresetResponse(std::string_view reply) {
  XmlDoc doc = XmlDoc::Load(reply);
  std::string token;
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/SetPresetResponse"); n; n = n->next)
    if (XmlBaseName(n) == "PresetToken") token = XmlText(n);
  return token;
}

// Appends to the list without clearing it; a caller that refreshes its presets must empty it first
// or gets duplicates. The list owns the new entries.
void ParseGetPresetsResponse(std::string_view reply, PresetList* list) {
  if (!list) return;
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetPresetsResponse"); n; n = n->next) {
    if (XmlBaseName(n) != "Preset") continue;
    auto p = std::make_unique<COnvifPTZPreset>();
    p->m_bstrToken = XmlGetTokenAttribute(n);
    p->m_bstrName = XmlText(n);
    list->push_back(std::move(p));
  }
}

std::string BuildGetRelayOutputsRequest() {
  XmlDoc doc;
  BuildEnvelope(doc, "GetRelayOutputs", kNsDevice);
  return doc.Serialize();
}

// Any nonzero state is sent as "active", not just 1.
std::string BuildSetRelayOutputStateRequest(const char* token, int state) {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "SetRelayOutputState", kNsDevice);
  XmlAppendTextElement(doc, op, "RelayOutputToken", token ? token : "");
  XmlAppendTextElement(doc, op, "LogicalState", state ? "active" : "inactive");
  return doc.Serialize();
}

std::string BuildGetDigitalInputsRequest() {
  XmlDoc doc;
  BuildEnvelope(doc, "GetDigitalInputs", kNsDeviceIO);
  return doc.Serialize();
}

// Asks for a lifetime of 600 seconds, the same as BuildRenewRequest, so a renewal has to arrive
// within that time.
std::string BuildCreatePullPointSubscriptionRequest() {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "CreatePullPointSubscription", kNsEvents);
  XmlAppendTextElement(doc, op, "InitialTerminationTime", "PT600S");
  return doc.Serialize();
}

std::string BuildPullMessagesRequest() {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "PullMessages", kNsEvents);
  // The device may hold its reply for up to five seconds while it waits for events, so the
  // transport's time-out has to be longer than that.
  XmlAppendTextElement(doc, op, "Timeout", "PT5S");
  XmlAppendTextElement(doc, op, "MessageLimit", "1024");
  return doc.Serialize();
}

std::string BuildRenewRequest() {
  XmlDoc doc;
  xmlNode* op = BuildEnvelope(doc, "Renew", kNsWsnB2);
  XmlAppendTextElement(doc, op, "TerminationTime", "PT600S");
  return doc.Serialize();
}

// Returns 1 even when the reply holds no relay, and 0 just for a null list, so success does not
// prove that the device answered. Entries are appended, and a null tokenOf falls back to
// XmlGetTokenAttribute.
int ParseGetRelayOutputsResponse(std::string_view reply, RelayList* list, TokenReader tokenOf) {
  if (!tokenOf) tokenOf = &XmlGetTokenAttribute;
  if (!list) return 0;
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetRelayOutputsResponse"); n; n = n->next) {
    if (XmlBaseName(n) != "RelayOutputs") continue;
    auto r = std::make_unique<COnvifRelayOutput>();
    r->m_bstrToken = tokenOf(n);
    if (const xmlNode* props = XmlFindSibling(n->children, "Properties")) RelayProperties(props, r.get());
    list->push_back(std::move(r));
  }
  return 1;
}

// Follows ParseGetRelayOutputsResponse in its return value, its appending and its token reader.
int ParseGetDigitalInputsResponse(std::string_view reply, InputList* list, TokenReader tokenOf) {
  if (!tokenOf) tokenOf = &XmlGetTokenAttribute;
  if (!list) return 0;
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/GetDigitalInputsResponse"); n; n = n->next) {
    if (XmlBaseName(n) != "DigitalInputs") continue;
    auto d = std::make_unique<COnvifDigitalInput>();
    d->m_bstrToken = tokenOf(n);
    // The idle state is an attribute here, while for relays it is an element under Properties. A
    // missing attribute reads as an empty string and gives 0.
    d->m_bIdleOpen = AttributeOf(n, "IdleState") == "open" ? 1 : 0;
    list->push_back(std::move(d));
  }
  return 1;
}

// Clears t before reading, so an unreadable text leaves zeros and not the previous time.
void ParseXsDateTime(std::string_view text, SYSTEMTIME* t) {
  if (!t) return;
  *t = SYSTEMTIME{};
  int v[6] = {0, 0, 0, 0, 0, 0};
  const std::string s(text.substr(0, 64));
  // sscanf gives the number of fields it read: "2024-05-06T07:08:09Z" gives 6, "2024-05" gives 2
  // and leaves the rest zero. For an empty text it gives a negative number and the loop below does
  // not run.
  const int n = std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  uint16_t* out[6] = {&t->wYear, &t->wMonth, &t->wDay, &t->wHour, &t->wMinute, &t->wSecond};
  // The fields are 16 bits wide, so a number that would not fit becomes 0 instead of wrapping.
  for (int i = 0; i < n && i < 6; ++i) *out[i] = static_cast<uint16_t>(v[i] < 0 || v[i] > 65535 ? 0 : v[i]);
}

// Returns the address of the subscription, or an empty string if the reply has none. A time whose
// element is missing is not written, and either pointer may be null. Both times come from the
// device's clock, so GetSecondsBetween can work out the lifetime without relying on the host's
// clock.
std::string ParseCreatePullPointSubscriptionResponse(std::string_view reply, SYSTEMTIME* currentTime,
                                                     SYSTEMTIME* terminationTime) {
  XmlDoc doc = XmlDoc::Load(reply);
  std::string address;
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/CreatePullPointSubscriptionResponse"); n; n = n->next) {
    std::string_view name = XmlBaseName(n);
    if (name == "SubscriptionReference") {
      const xmlNode* a = XmlFindSibling(n->children, "Address");
      address = a ? XmlText(a) : std::string();
    } else if (name == "CurrentTime") {
      ParseXsDateTime(XmlText(n), currentTime);
    } else if (name == "TerminationTime") {
      ParseXsDateTime(XmlText(n), terminationTime);
    }
  }
  return address;
}

// The result is 1 when a relay or input topic was seen, whether or not an entry was updated, and 0
// otherwise. Null lists are accepted: the topic still counts and the state is dropped.
int ParsePullMessagesResponse(std::string_view reply, SYSTEMTIME* currentTime, RelayList* relays, InputList* inputs) {
  XmlDoc doc = XmlDoc::Load(reply);
  int result = 0;
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/PullMessagesResponse"); n; n = n->next) {
    std::string_view name = XmlBaseName(n);
    if (name == "CurrentTime") {
      ParseXsDateTime(XmlText(n), currentTime);
      continue;
    }
    if (name != "NotificationMessage") continue;
    // Declared inside the loop so that a topic does not carry over to the next notification. Topic
    // has to come before Message among the children, as it does in WS-BaseNotification, because
    // the kind is needed once the message is read.
    enum { kNone, kRelay, kInput } kind = kNone;
    for (const xmlNode* c = n->children; c; c = c->next) {
      std::string_view cn = XmlBaseName(c);
      if (cn == "Topic") {
        const std::string topic = XmlText(c);
        if (topic.find("Device/Trigger/Relay") != std::string::npos) kind = kRelay, result = 1;
        else if (topic.find("Device/Trigger/DigitalInput") != std::string::npos) kind = kInput, result = 1;
      } else if (cn == "Message") {
        for (const xmlNode* m = c->children; m; m = m->next) {
          if (m->type != XML_ELEMENT_NODE) continue;
          COnvifEventItem item;
          std::string data;
          for (const xmlNode* d = m->children; d; d = d->next) {
            if (XmlBaseName(d) == "Source") item.m_bstrToken = SimpleItemValue(d);
            else if (XmlBaseName(d) == "Data") data = SimpleItemValue(d);
          }
          // Set after the loop over the children, so Source and Data may come in either order.
          item.m_nState = data == "active" ? 1 : 0;
          if (kind == kRelay) ApplyRelayOutputEvent(item, relays);
          else if (kind == kInput) ApplyDigitalInputEvent(item, inputs);
        }
      }
    }
  }
  return result;
}

// The result is 1 for any reply, so it says nothing about whether the renewal worked.
// terminationTime is written just when the reply carries that element.
int ParseRenewResponse(std::string_view reply, SYSTEMTIME* currentTime, SYSTEMTIME* terminationTime) {
  XmlDoc doc = XmlDoc::Load(reply);
  for (const xmlNode* n = XmlFindNode(doc, "Envelope/Body/RenewResponse"); n; n = n->next) {
    if (XmlBaseName(n) == "CurrentTime") ParseXsDateTime(XmlText(n), currentTime);
    else if (XmlBaseName(n) == "TerminationTime") ParseXsDateTime(XmlText(n), terminationTime);
  }
  return 1;
}

void ApplyRelayOutputEvent(const COnvifEventItem& item, RelayList* list) { ApplyEvent(item, list); }
void ApplyDigitalInputEvent(const COnvifEventItem& item, InputList* list) { ApplyEvent(item, list); }

// Negative when to is earlier than from: 07:08:09 to 07:18:09 gives 600, the reverse -600. A time
// that cannot be converted gives 0, which a caller cannot tell from two equal times.
int GetSecondsBetween(const SYSTEMTIME& from, const SYSTEMTIME& to) {
  int64_t a = 0, b = 0;
  if (!platform::UtcSecondsOf(from, &a) || !platform::UtcSecondsOf(to, &b)) return 0;
  int64_t d = b - a;
  // The difference is taken in 64 bits and clamped, since narrowing a larger value to int would
  // change it.
  if (d > INT32_MAX) d = INT32_MAX;
  if (d < INT32_MIN) d = INT32_MIN;
  return static_cast<int>(d);
}

}  // namespace onvif
