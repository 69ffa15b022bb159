/*
 * Finds out over HTTP which CGI family a camera speaks, prepares it for streaming, and converts
 * between text replies, command records and query strings. The probes set m_nCameraType only on
 * success; PrepareCameraForPath then branches on the type its caller passes and stores what it
 * learns in the camera record. Replies are read in two forms, tagged values that end at "<" and
 * line values that end at a line feed, and both go through CopyText, which cuts to the field
 * width. The query builders refuse values with line breaks, as the result becomes part of a
 * request line.
 */
#include "cgi_command_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cam_manager.h"
#include "cgi_internal.h"
#include "cgi_replies.h"
#include "platform/text.h"

namespace {

// The first decimal number within the first 20 characters of a version text.
std::optional<double> VersionNumberOf(const char* text) {
  // Copying at most 20 characters into 24 zeroed bytes gives strtod a terminated text even when
  // the field has no zero byte. "V1.23b" gives 1.23, and "2.10.5" gives 2.1, as strtod stops at
  // the second point.
  const size_t n = strnlen(text, 20);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      char digits[24] = {};
      std::memcpy(digits, text + i, n - i);
      return std::strtod(digits, nullptr);
    }
  }
  return std::nullopt;
}

}  // namespace

// Success is 1 here but 0 in ParseLineValue. dst is emptied before the search, so a missing key
// leaves an empty text, whereas ParseLineValue leaves dst as it was. Without a "<" the value runs
// to the end of the reply.
int ParseTagValue(std::string_view reply, std::string_view key, char* dst, size_t width) {
  if (!dst || width == 0) return kCgiNullDestination;
  dst[0] = 0;
  const size_t at = reply.find(key);
  if (key.empty() || at == std::string_view::npos) return kCgiKeyMissing;
  // From the key itself on, as ParseLineValue reads: a key may end in its "=".
  const size_t eq = reply.find('=', at);
  if (eq == std::string_view::npos) return kCgiKeyMissing;
  const std::string_view rest = reply.substr(eq + 1);
  cgi::CopyText(rest.substr(0, rest.find('<')), dst, width);
  return 1;
}

// In "DVRtype = 3\n" with the key "DVRtype = " the "=" is at 8, so the value starts at 10 and is
// "3". A reply that ends right at the "=" gives an empty value and still succeeds.
int ParseLineValue(std::string_view reply, std::string_view key, char* dst, size_t width) {
  if (!dst || width == 0) return kCgiNullDestination;
  const size_t at = reply.find(key);
  if (key.empty() || at == std::string_view::npos) return kCgiKeyMissing;
  // From the key itself on: a key may end in its "=" ("DVRtype = ").
  const size_t eq = reply.find('=', at);
  if (eq == std::string_view::npos) return kCgiKeyMissing;
  // The value starts two characters past the "=" (the replies put one blank there).
  const std::string_view rest = eq + 2 <= reply.size() ? reply.substr(eq + 2) : std::string_view();
  cgi::CopyText(rest.substr(0, rest.find('\n')), dst, width);
  return 0;
}

// Keys bring their own "=" and go in unencoded; only values are percent-encoded. Pairs with an
// empty value are left out: {"a=", "1"}, {"b=", ""}, {"c=", "2"} give "a=1&c=2". If all values are
// empty the result is an empty string, which is not the nullopt of a refused text.
std::optional<std::string> BuildQuery(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::string query;
  for (const auto& [key, value] : pairs) {
    // Texts of a record end up in a request line: a line break there would start a new header.
    for (std::string_view t : {key, value})
      if (t.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    if (value.empty()) continue;
    if (!query.empty()) query += '&';
    query += key;
    query += platform::PercentEncode(value);
  }
  return query;
}

int StatusTextOf(std::string_view reply, char (&text)[82]) {
  const auto status = StatusTextOfReply(reply);
  // The whole text is overwritten on failure too, with a default StatusText, so no earlier content
  // remains.
  std::memcpy(text, status ? status->text : StatusText{}.text, sizeof text);
  return status ? 0 : kCgiNoExpires;
}

// The flag sits at a fixed column, so a reply needs at least 295 characters; a shorter one reads
// as '0'.
char StatusFlagOf(std::string_view reply) { return reply.size() > 294 && reply[294] == '1' ? '1' : '0'; }

// m_lock covers only the hand-over of host and login. The requests run after it is released, so a
// slow camera does not hold up exports that need these texts.
void SetUpClient(CCamRecord* c, CCamHttpClient& client) {
  std::lock_guard<std::mutex> g(c->m_lock);
  client.SetHost(c->m_szHostIp, c->m_nHttpPort);
  client.SetCredentials(c->m_szUser, c->m_szPassword);
}

int ProbeCgiFamilyB(CCamRecord* c) {
  CCamHttpClient client;
  SetUpClient(c, client);
  // A camera that does not serve this page but answers GetNetwork.cgi is still taken as type 1. No
  // type reply is there to read then, so the input and output counts are set to 2 each.
  if (client.HttpGet("GetCameraType.cgi") <= 0) {
    const int r = client.HttpGet("GetNetwork.cgi");
    if (r <= 0) return r;
    c->m_nInputCount = 2;
    c->m_nOutputCount = 2;
    c->m_nCameraType = 1;
    return 0;
  }
  const auto value = ParseCameraTypeReply(client.GetResponse());
  if (!value) return kCgiNoCameraType;
  // The type is stored only after the model was accepted; a refused model leaves m_nCameraType as
  // it was.
  if (TakeCameraType(c, *value, nullptr) != 0) return kCamModelNotServed;
  c->m_nCameraType = 1;
  return 0;
}

int ProbeCgiFamilyA(CCamRecord* c) {
  CCamHttpClient client;
  SetUpClient(c, client);
  const int r = client.HttpGet("GetMyself.cgi");
  if (r <= 0) {
    // These two HTTP results become camera codes, so a silent camera can be told from a wrong
    // login; other results pass through unchanged.
    if (r == kCamConnectFailed) return kCamNoResponse;
    if (r == kCamUnauthorized) return kCamNotAuthorised;
    return r;
  }
  c->m_nCameraType = 2;
  return 0;
}

// Only the result code matters to the caller; the user list is dropped with the local record.
int QueryCameraUsers(CCamRecord* c) {
  CgiUserListRecord users{};
  users.id = 4124;
  return ExecuteCameraCommandAlways(c, &users.id, 0);
}

// Phase 1 only asks whether the audio path may be tried and answers 0 or -16, without touching the
// settings below. Any other phase does the set-up for the type, then the PTZ and DVR queries.
int PrepareCameraForPath(CCamRecord* c, int type, int phase) {
  if (phase == 1) {
    switch (type) {
      case 1: {
        CgiMultimediaRecord media{};
        media.id = 4108;
        return ExecuteCameraCommandAlways(c, &media.id, 0) >= 0 && std::strcmp(media.audio, "1") == 0 ? 0
                                                                                                      : -16;
      }
      case 2: {
        // The status text carries no audio switch at a column these cameras agree on: a camera
        // that answers may try its audio path, whose open then tells.
        CgiStatusTextRecord status{};
        status.id = 8194;
        return ExecuteCameraCommandAlways(c, &status.id, 0) >= 0 ? 0 : -16;
      }
      case 4:
      case 5:
        return 0;
      default:
        return -16;
    }
  }
  switch (type) {
    case 1:
    case 4:
      // 0 means not known yet. A failed query or a text without digits leaves it at 0 and does not
      // fail the preparation, so the next call asks again.
      if (c->m_dFirmwareVersion == 0) {
        CgiVersionRecord version{};
        version.id = 4101;
        if (ExecuteCameraCommandAlways(c, &version.id, 0) > 0)
          if (const auto v = VersionNumberOf(version.version)) c->m_dFirmwareVersion = *v;
      }
      break;
    case 2: {
      CgiStatusFlagRecord flag{};
      flag.id = 8217;
      // The one query in this phase whose failure stops the preparation; the others are optional.
      if (ExecuteCameraCommandAlways(c, &flag.id, 0) < 0) return -16;
      // The flag is only ever raised here; a later answer other than '1' does not clear it.
      if (flag.flag[0] == '1') c->m_bAuthOnData = true;
      break;
    }
    case 5: {
      CCamHttpClient client;
      SetUpClient(c, client);
      // The result is ignored: a camera that refuses this request can still stream.
      client.HttpGetQuery("command/motiondetection.cgi", "MdAlarmData=on");
      break;
    }
    default:
      return -16;
  }
  // Asked only while the value is 0. A failure or a value that is not positive is stored as 0, so
  // it does not fail the call and is asked again at the next preparation. The DVR value below
  // follows the same rule.
  if (c->m_nPtzProtocol == 0) {
    _tagCgiPtzSettings ptz{};
    ptz.id = 11;
    const int r = ExecuteCameraCommandAlways(c, &ptz.id, 0);
    c->m_nPtzProtocol = r >= 0 && ptz.protocol > 0 ? ptz.protocol : 0;
  }
  if (c->m_nDvrValue == 0) {
    _tagCgiDvrInfo dvr{};
    dvr.id = 13;
    const int r = ExecuteCameraCommandAlways(c, &dvr.id, 0);
    c->m_nDvrValue = r >= 0 && dvr.value > 0 ? dvr.value : 0;
  }
  return 0;
}

namespace cgi {

void CopyText(std::string_view value, char* dst, size_t width) {
  if (!dst || width == 0) return;
  // One byte is kept for the terminator: width 4 turns "12345" into "123".
  const size_t n = std::min(value.size(), width - 1);
  // An empty view may have a null data pointer, which memcpy must not get even for zero bytes.
  if (n) std::memcpy(dst, value.data(), n);
  dst[n] = 0;
}

// keys runs parallel to layout and overrides its keys by index; fields past its end use the
// layout's own. An empty override skips the field rather than falling back. Missing keys are no
// error: those fields come out empty and the result is still 0.
int ReadTagFields(std::string_view reply, int* record, std::span<const CgiTextField> layout,
                  std::span<const std::string_view> keys) {
  for (size_t i = layout.size(); i-- > 0;) {
    const std::string_view key = i < keys.size() ? keys[i] : layout[i].key;
    if (!key.empty()) ParseTagValue(reply, key, FieldAt(record, layout, i), layout[i].width);
  }
  return 0;
}

// Works from the last field to the first and stops at the first negative result. If field 1 of
// three fails, field 2 is already filled and field 0 is untouched, so a failed record is partly
// written.
int ReadLineFields(std::string_view reply, int* record, std::span<const CgiTextField> layout) {
  for (size_t i = layout.size(); i-- > 0;) {
    if (layout[i].key.empty()) continue;
    const int r = ParseLineValue(reply, layout[i].key, FieldAt(record, layout, i), layout[i].width);
    if (r < 0) return r;
  }
  return 0;
}

// Here keys runs parallel to sent, not to layout, and its entries carry their own "="; a layout
// key gets the "=" added. Indices outside the layout are skipped.
std::optional<std::string> QueryOfFields(const int* record, std::span<const CgiTextField> layout,
                                         std::span<const uint8_t> sent,
                                         std::span<const std::string_view> keys) {
  // Owns the key texts that pairs only views. It is filled completely before the first view is
  // taken, as a growing vector would move its strings and leave the views dangling.
  std::vector<std::string> names;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  names.reserve(sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] >= layout.size()) continue;
    names.push_back(i < keys.size() ? std::string(keys[i]) : std::string(layout[sent[i]].key) + "=");
  }
  // n advances only for entries that have a name. With three fields and sent = {0, 99, 2}, names
  // holds two texts and the entry at i = 2 uses names[1].
  for (size_t i = 0, n = 0; i < sent.size(); ++i) {
    if (sent[i] >= layout.size()) continue;
    pairs.emplace_back(names[n++], FieldText(record, layout, sent[i]));
  }
  return BuildQuery(pairs);
}

std::optional<std::string> EncodedValue(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return platform::PercentEncode(value);
}

// Unlike BuildQuery it keeps pairs with an empty value: {"a=", ""}, {"b=", "2"} give "a=&b=2".
std::optional<std::string> FixedQuery(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string query;
  for (const auto& [key, value] : pairs) {
    const auto encoded = EncodedValue(value);
    if (!encoded) return std::nullopt;
    if (!query.empty()) query += '&';
    query += key;
    query += *encoded;
  }
  return query;
}

// fourthKey names the setting held in ccd.fourth; CcdToText needs the same key to write it back to
// the same place. Text without a number reads as 0.
void CcdFromText(_tagCgiCcdSettings& ccd, const CgiTextRecord& text, std::string_view fourthKey) {
  ccd.aes = NumberOf(text.Get("AES"));
  ccd.blc = NumberOf(text.Get("BLC"));
  ccd.agc = NumberOf(text.Get("AGC"));
  ccd.fourth = NumberOf(text.Get(fourthKey));
}

void CcdToText(const _tagCgiCcdSettings& ccd, CgiTextRecord& text, std::string_view fourthKey) {
  text.Set("AES", std::to_string(ccd.aes));
  text.Set("BLC", std::to_string(ccd.blc));
  text.Set("AGC", std::to_string(ccd.agc));
  text.Set(fourthKey, std::to_string(ccd.fourth));
}

// Reads leading blanks, one sign and the digits up to the first other character: " -12abc" gives
// -12, and a text without digits gives 0.
int NumberOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Capped at 2^31 after each digit, so v * 10 cannot overflow however long the text is. The cap
  // is one above INT32_MAX so that INT32_MIN stays reachable: "99999999999" ends as 2147483647,
  // and with a minus as -2147483648.
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = std::min(v * 10 + (text[i] - '0'), 1LL << 31);
  return static_cast<int>(std::clamp<long long>(negative ? -v : v, INT32_MIN, INT32_MAX));
}

}  // namespace cgi
