// CCgiCommandSetA: the command set of the older cameras and quad or multiplex recorders that answer
// GetMyself.cgi. Replies are "key= value" lines; most settings come from the fixed-column status
// text of GetStatus.cgi, and a recorder is steered with key words sent to MoveCamera.cgi.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cgi_command_set.h"
#include "cgi_internal.h"
#include "cgi_replies.h"

using namespace cgi;

namespace {

using SetA = CCgiCommandSetA;

// ---- tables ----

constexpr int kPtzProtocolByModel[21] = {0,   -1, -1, -1, -1, 1,  2,  4,  8,  16, 32,
                                         128, -1, -1, -1, -1, -1, -1, -1, -1, 64};
// Resolution code "0"-"6": standard (0 unchanged) and resolution bit; the bits in order are also
// the "ResType" values.
constexpr struct {
  // The row number is the digit found at kColResolution. Digit "2" gives standard 1 and bit 64;
  // digit "4" gives resolution -1 and standard 0, so GetVideo leaves the record's standard as it
  // was.
  int standard, resolution;
} kResolutionCodes[7] = {{2, 4}, {2, 256}, {1, 64}, {1, 2048}, {0, -1}, {1, 2}, {2, 131072}};
// SetVideo searches this list for the record's resolution and sends the position, so bit 2048 goes
// out as "ResType=3". The order must stay in step with the rows above; position 4 holds 0 here
// where the other table has -1.
constexpr int kResTypeBits[7] = {4, 256, 64, 2048, 0, 2, 131072};
// Used in both directions: compression digit "2" reads as quality 8, and quality 8 is sent as
// "Ratio=2". The four bits add up to the 0x1B that GetVideo reports as the offered qualities, so a
// change here needs one there.
constexpr int kRatioBits[4] = {1, 2, 8, 16};

// Gives the position of an exact match, or -1, which the callers turn into kCgiBadValue. A mask
// with two bits set is therefore not found, even when each bit has its own entry.
template <size_t N>
int IndexOf(const int (&table)[N], int value) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<int>(i);
  return -1;
}

// Status text columns.
constexpr size_t kColBrightness = 15, kColContrast = 18, kColSaturation = 57, kColHue = 66;
// These are offsets into the 82-character status text, not into the whole reply. The rectangle is
// four numbers of four characters each, so it covers columns 40 to 55 and ends before the
// saturation at 57.
constexpr size_t kColResolution = 29, kColCompression = 30, kColRect = 40;

// ---- the text requests ----

enum class Kind { Get, Set, Fixed };
// A row describes a request that TextRequest can carry out from the record's text layout alone.
// Commands that need more than that have a handler of their own in kHandlers.
struct Request {
  int id;
  const char* path;
  Kind kind;
  std::span<const uint8_t> sent;  // Set: the fields sent, in order
};

// The numbers are field positions in the record's text layout, and their order is the order of the
// parameters in the query. A layout change that moves a field must be followed here.
constexpr uint8_t kSent8220[] = {8, 6, 5, 4, 3, 2, 1, 0, 7};
constexpr uint8_t kSent8222[] = {3, 1, 2, 0};
constexpr uint8_t kSentTwo[] = {1, 0};
constexpr uint8_t kSentFour[] = {3, 2, 1, 0};
constexpr uint8_t kSent8228[] = {2, 4, 3, 1, 0};
constexpr uint8_t kSent8231[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr uint8_t kSent8240[] = {2, 1, 0};
constexpr uint8_t kSent8241[] = {2, 3, 1, 0};

// Fixed rows send just field 0 of their layout, which is why they carry no list of fields.
// HandlerOf consults kHandlers first, so an id placed in both tables would never reach its row
// here.
constexpr Request kRequests[] = {
    {8195, "GetCapability.cgi", Kind::Get, {}},
    {8201, "ChangeResolution.cgi", Kind::Fixed, {}},
    {8202, "ChangeCompressRatio.cgi", Kind::Fixed, {}},
    {8203, "ChangeBrightness.cgi", Kind::Fixed, {}},
    {8204, "ChangeContrast.cgi", Kind::Fixed, {}},
    {8205, "ChangeSaturation.cgi", Kind::Fixed, {}},
    {8206, "ChangeHue.cgi", Kind::Fixed, {}},
    {8207, "ChangeSharpness.cgi", Kind::Fixed, {}},
    {8208, "ChangeAECFrequency.cgi", Kind::Fixed, {}},
    {8210, "GetMotionDetect.cgi", Kind::Get, {}},
    {8212, "GetName.cgi", Kind::Get, {}},
    {8213, "SetName.cgi", Kind::Fixed, {}},
    {8216, "DelUser.cgi", Kind::Fixed, {}},
    {8218, "SetUserCheck.cgi", Kind::Fixed, {}},
    {8219, "GetMail.cgi", Kind::Get, {}},
    {8220, "SetMail.cgi", Kind::Set, kSent8220},
    {8221, "GetIP.cgi", Kind::Get, {}},
    {8222, "SetIP.cgi", Kind::Set, kSent8222},
    {8223, "GetHttp.cgi", Kind::Get, {}},
    {8224, "SetHttp.cgi", Kind::Set, kSentTwo},
    {8225, "GetTime.cgi", Kind::Get, {}},
    {8226, "SetTime.cgi", Kind::Set, kSentFour},
    {8227, "GetFtp.cgi", Kind::Get, {}},
    {8228, "SetFtp.cgi", Kind::Set, kSent8228},
    {8229, "GetDDNS.cgi", Kind::Get, {}},
    {8230, "SetDDNS.cgi", Kind::Set, kSentFour},
    {8231, "PPPoE.cgi", Kind::Set, kSent8231},
    {8233, "GetLanguage.cgi", Kind::Get, {}},
    {8235, "GetIO.cgi", Kind::Get, {}},
    {8236, "SetIO.cgi", Kind::Set, kSentFour},
    {8237, "GetCCD.cgi", Kind::Get, {}},
    {8239, "GetPTZ.cgi", Kind::Get, {}},
    {8240, "SetPTZ.cgi", Kind::Set, kSent8240},
    {8241, "RS232.cgi", Kind::Set, kSent8241},
    {8242, "GetDVRtype.cgi", Kind::Get, {}},
    {8243, "MoveCamera.cgi", Kind::Fixed, {}},
};

const Request* FindRequest(int id) { return FindById(kRequests, id); }
int ProtocolOfModelIndex(int index) { return cgi::ProtocolOfModelIndex(kPtzProtocolByModel, index); }
int ModelIndexOfProtocol(int protocol) { return cgi::ModelIndexOfProtocol(kPtzProtocolByModel, protocol); }

// An absent query means a value could not be encoded, and then nothing is sent. An empty string is
// different: it is a valid query without parameters and the request still goes out.
int SendQuery(CCamHttpClient& client, const char* path, const std::optional<std::string>& query) {
  if (!query) return kCgiBadValue;
  return client.HttpGetQuery(path, query->c_str());
}

// Getters read their keys (the first missing one ends them with -18), setters send their fields,
// fixed rows send "key=value" with the field's key and text.
int TextRequest(SetA&, CCamHttpClient& client, int* record) {
  const int id = RecordId(record);
  const Request* r = FindRequest(id);
  if (!r) return kCgiUnknownCommand;
  const auto layout = CgiTextLayout(id);
  switch (r->kind) {
    case Kind::Get: {
      // A result of 0 or below goes back to the caller as it is, since there is no reply to parse.
      // The other getters in this file follow the same rule.
      const int got = client.HttpGet(r->path);
      if (got <= 0) return got;
      return ReadLineFields(client.GetResponse(), record, layout);
    }
    case Kind::Set:
      return SendQuery(client, r->path, QueryOfFields(record, layout, r->sent));
    case Kind::Fixed: {
      // The layout stores the key without "=", while FixedQuery takes it with the sign included,
      // so it is added here.
      const std::string key = std::string(layout[0].key) + "=";
      return SendQuery(client, r->path, FixedQuery({{key, FieldText(record, layout, 0)}}));
    }
  }
  return kCgiUnknownCommand;
}

// The id must be that of the record itself, because it selects the layout that says where the
// field lies.
std::string_view Field(const int* record, int id, size_t index) {
  return FieldText(record, CgiTextLayout(id), index);
}

// Returns 1 when the reply does not mention "tv_standard" and 0 when it does; the record is not
// touched.
int StatusSwitch(SetA&, CCamHttpClient& client, int*) {  // 8193
  const int got = client.HttpGet("GetStatus.cgi");
  if (got <= 0) return got;
  return std::string_view(client.GetResponse()).find("tv_standard") == std::string_view::npos ? 1 : 0;
}

// Shared by the commands that read the fixed columns. It returns 1 with the text filled in, or a
// result of 0 or below with the caller's text left alone, so callers test for "<= 0" and not just
// for negative values.
int ReadStatus(CCamHttpClient& client, StatusText& status) {
  const int got = client.HttpGet("GetStatus.cgi");
  if (got <= 0) return got;
  const auto s = StatusTextOfReply(client.GetResponse());
  if (!s) return kCgiNoExpires;
  status = *s;
  return 1;
}

int GetStatusText(SetA&, CCamHttpClient& client, int* record) {  // 8194
  auto* r = reinterpret_cast<CgiStatusTextRecord*>(record);
  // Cleared before the request so that a failed call leaves zeros and not the text of an earlier
  // one. On success all 82 bytes are copied, so a full text has no terminator and must be read by
  // length.
  std::memset(r->text, 0, sizeof r->text);
  StatusText status;
  const int got = ReadStatus(client, status);
  if (got <= 0) return got;
  std::memcpy(r->text, status.text, sizeof r->text);
  return 1;
}

int GetVersion1(SetA&, CCamHttpClient& client, int* record) {  // 8196
  const auto layout = CgiTextLayout(8196);
  char* dst = FieldAt(record, layout, 0);
  // Emptied first, so the field holds an empty string after a failed request and also when the
  // reply has no "Version"; that second case still returns 0.
  dst[0] = 0;
  const int got = client.HttpGet("GetVer1.cgi");
  if (got <= 0) return got;
  const std::string_view reply = client.GetResponse();
  const size_t at = reply.find("Version");
  // "Version" has seven characters and one separator follows, hence 8: "Version=1.02" yields
  // "1.02". The length test is needed because substr throws when its start lies past the end of
  // the string.
  if (at != std::string_view::npos && at + 8 <= reply.size()) {
    const std::string_view rest = reply.substr(at + 8);
    // Without a line feed, find returns npos and substr takes everything up to the end of the
    // reply.
    CopyText(rest.substr(0, rest.find('\n')), dst, layout[0].width);
  }
  return 0;
}

int GetMyself(SetA&, CCamHttpClient& client, int* record) {  // 8197
  const auto layout = CgiTextLayout(8197);
  char* dst = FieldAt(record, layout, 0);
  dst[0] = 0;
  const int got = client.HttpGet("GetMyself.cgi");
  if (got <= 0) return got;
  const std::string_view reply = client.GetResponse();
  const size_t at = reply.find("Expires");
  // The 37 characters are counted from the "E" of "Expires". With the word at position 100 the
  // text starts at 137: a reply of exactly 137 characters gives an empty text and 0, one of 136
  // gives -1.
  if (at == std::string_view::npos || at + 37 > reply.size()) return kCgiNoExpires;
  CopyText(reply.substr(at + 37), dst, layout[0].width);
  return 0;
}

int Reboot(SetA&, CCamHttpClient& client, int*) { return client.HttpGetQuery("Reboot.cgi", "RebootNow=1"); }
int FactoryDefault(SetA&, CCamHttpClient& client, int*) {
  return client.HttpGetQuery("SetFactoryDefault.cgi", "");
}

// The camera takes the rectangle as one parameter, "Rect=x1,y1,x2,y2". Each number is encoded
// separately and the commas are joined in afterwards, so they go out as plain commas. If one value
// cannot be encoded, the whole request is refused.
int SetMonitorRect(SetA&, CCamHttpClient& client, int* record) {  // 8209
  const auto q = FixedQuery({{"Rect=", Field(record, 8209, 0)}});
  auto b = EncodedValue(Field(record, 8209, 1)), c = EncodedValue(Field(record, 8209, 2)),
       d = EncodedValue(Field(record, 8209, 3));
  if (!q || !b || !c || !d) return kCgiBadValue;
  return client.HttpGetQuery("SetMonitorRect.cgi", (*q + "," + *b + "," + *c + "," + *d).c_str());
}

// The query order is the reverse of the layout: Enable is field 1 and goes first, Sensitivity is
// field 0.
int SetMotionDetect(SetA&, CCamHttpClient& client, int* record) {  // 8211
  return SendQuery(
      client, "SetMotionDetect.cgi",
      FixedQuery({{"Enable=", Field(record, 8211, 1)}, {"Sensitivity=", Field(record, 8211, 0)}}));
}

int GetUsers(SetA&, CCamHttpClient& client, int* record) {  // 8214
  auto* list = reinterpret_cast<CgiUserList*>(record);
  // Reset before the request, so a failure leaves an empty list. Strings that the list already
  // points to are not released here, so they must be freed before the record is used again.
  list->count = 0;
  const int got = client.HttpGet(list->showPrivileges ? "GetUser.cgi?ShowPrivilege=true"
                                                      : "GetUser.cgi?ShowPrivilege=false");
  if (got <= 0) return got;
  const auto users = ParseUserLines(client.GetResponse(), list->showPrivileges != 0);
  if (!users) return kCgiNoExpires;
  for (const auto& [name, privilege] : *users) {
    char* n = static_cast<char*>(std::calloc(40, 1));
    // Names take 40 bytes and privileges 20, both from calloc, so they have to be released with
    // free. Without showPrivileges the privilege pointer is null for each user.
    char* p = list->showPrivileges ? static_cast<char*>(std::calloc(20, 1)) : nullptr;
    // When memory runs out, the half-made pair is freed (free accepts null) and the loop ends. The
    // users stored so far stay in the list and the result is still 0.
    if (!n || (list->showPrivileges && !p)) {
      std::free(n);
      std::free(p);
      break;
    }
    CopyText(name, n, 40);
    if (p) CopyText(privilege, p, 20);
    list->names[list->count] = n;
    list->privileges[list->count] = p;
    ++list->count;
  }
  return 0;
}

int SetUser(SetA&, CCamHttpClient& client, int* record) {  // 8215
  return SendQuery(client, "SetUser.cgi",
                   FixedQuery({{"User=", Field(record, 8215, 0)}, {"Pass=", Field(record, 8215, 1)}}));
}

int GetStatusFlag(SetA&, CCamHttpClient& client, int* record) {  // 8217
  auto* r = reinterpret_cast<CgiStatusFlagRecord*>(record);
  const int got = client.HttpGet("GetStatus.cgi");
  if (got <= 0) return got;
  // The record is written only after a reply has arrived, so a failed request keeps the flag it
  // held before.
  r->flag[0] = StatusFlagOf(client.GetResponse());
  r->flag[1] = 0;
  return 0;
}

int SetAdmin(SetA&, CCamHttpClient& client, int* record) {  // 8232
  return SendQuery(client, "SetAdmin.cgi",
                   FixedQuery({{"Admin=", Field(record, 8232, 0)}, {"aPass=", Field(record, 8232, 1)}}));
}

int SetLanguage(SetA&, CCamHttpClient& client, int* record) {  // 8234
  // An empty language still makes the request, with an empty query in place of "Language=".
  const std::string_view text = Field(record, 8234, 0);
  return SendQuery(client, "SetLanguage.cgi",
                   text.empty() ? std::optional<std::string>("") : FixedQuery({{"Language=", text}}));
}

int SetCcdSteps(SetA&, CCamHttpClient& client, int* record) {  // 8238: one request per value
  static constexpr const char* kKeys[] = {"AES=", "BLC=", "AGC=", "MIRROR="};
  int r = 0;
  // The values go out one after the other and the first negative result ends the loop, so the
  // settings sent before it remain in force. An empty value still costs one request, with an empty
  // query. The result returned is that of the last request made.
  for (size_t i = 0; i < 4; ++i) {
    const std::string_view value = Field(record, 8238, i);
    r = SendQuery(client, "SetCCD.cgi",
                  value.empty() ? std::optional<std::string>("") : FixedQuery({{kKeys[i], value}}));
    if (r < 0) return r;
  }
  return r;
}

// ---- generic commands ----

Handler<SetA> HandlerOf(int id);
// Runs the family's own request of a text record.
int RunText(SetA& set, CCamHttpClient& client, CgiTextRecord& record) {
  // Looks the record up in the same way as Execute, so the generic commands reach special handlers
  // such as SetMonitorRect as well as the plain text requests. They share the client that Execute
  // has set up.
  const Handler<SetA> run = HandlerOf(RecordId(record.Data()));
  return run ? run(set, client, record.Data()) : kCgiUnknownCommand;
}

int GetVideo(SetA&, CCamHttpClient& client, int* record) {
  auto* v = reinterpret_cast<_tagCgiVideoSettings*>(record);
  v->codec = 2;
  // The masks combine the bits of kResolutionCodes by standard: 0x842 is 2048 + 64 + 2 (standard
  // 1) and 0x20104 is 131072 + 256 + 4 (standard 2). They are filled in before the request, so
  // they are set even when it fails.
  v->ntscResolutions = 0x842;
  v->palResolutions = 0x20104;
  v->qualities = 0x1B;
  v->codecs = 2;
  v->frameRates = 0;
  StatusText status;
  int r = ReadStatus(client, status);
  const auto resolution = StatusChar(status, kColResolution),
             compression = StatusChar(status, kColCompression);
  // The text was found but one of the two columns could not be read; this counts as a missing key
  // and takes the same failure path as a failed request.
  if (r > 0 && (!resolution || !compression)) r = kCgiKeyMissing;
  if (r <= 0) {
    v->resolution = v->quality = -1;
    return r;
  }
  const int code = *resolution - '0';
  if (code >= 0 && code <= 6) {
    if (kResolutionCodes[code].standard) v->standard = kResolutionCodes[code].standard;
    v->resolution = kResolutionCodes[code].resolution;
  } else {
    v->resolution = -1;
  }
  const int ratio = *compression - '0';
  // The digit is a position in kRatioBits: "3" gives 16. Anything outside 0 to 3 is reported as
  // -1, not as an error.
  v->quality = ratio >= 0 && ratio <= 3 ? kRatioBits[ratio] : -1;
  return 0;
}

int SetVideo(SetA& set, CCamHttpClient& client, int* record) {
  auto* v = reinterpret_cast<_tagCgiVideoSettings*>(record);
  // The resolution must equal one table entry exactly: 64 is sent as "ResType=2", while the -1
  // that GetVideo stores for an unknown code is refused before anything is sent.
  const int resType = IndexOf(kResTypeBits, v->resolution);
  if (resType < 0) return kCgiBadValue;
  CgiTextRecord change(8201);
  change.Set("ResType", std::to_string(resType));
  const int r = RunText(set, client, change);
  if (r < 0) return r;
  // The quality is looked up after the resolution has gone out, so kCgiBadValue from this point
  // means that the camera already has the new resolution.
  const int ratio = IndexOf(kRatioBits, v->quality);
  if (ratio < 0) return kCgiBadValue;
  CgiTextRecord compress(8202);
  compress.Set("Ratio", std::to_string(ratio));
  return RunText(set, client, compress);
}

int GetImage(SetA&, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiImageAdjust*>(record);
  StatusText status;
  int r = ReadStatus(client, status);
  const auto b = StatusNumber(status, kColBrightness, 3), c = StatusNumber(status, kColContrast, 3),
             s = StatusNumber(status, kColSaturation, 3), h = StatusNumber(status, kColHue, 3);
  // All four numbers must be readable; otherwise none is stored and each value becomes 16, the
  // middle of the 0 to 32 scale.
  if (r > 0 && (!b || !c || !s || !h)) r = kCgiKeyMissing;
  if (r <= 0) {
    m->brightness = m->contrast = m->saturation = m->hue = 16;
    return r;
  }
  // The camera's three-digit values are divided by 8 to fit the host's scale: 128 becomes 16 and
  // 255 becomes 31.
  m->brightness = *b / 8;
  m->contrast = *c / 8;
  m->saturation = *s / 8;
  m->hue = *h / 8;
  return 0;
}

int SetImage(SetA& set, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiImageAdjust*>(record);
  // A brightness outside 0 to 32 refuses the whole command. The other three are treated
  // differently: out of range, they are skipped in the loop and the rest is still sent.
  if (m->brightness < 0 || m->brightness > 32) return kCgiBadValue;
  const struct {
    int id;
    int32_t* value;
  } steps[] = {{8203, &m->brightness}, {8204, &m->contrast}, {8205, &m->saturation}, {8206, &m->hue}};
  int r = 0;
  for (const auto& step : steps) {
    if (*step.value < 0 || *step.value > 32) continue;
    // The value is multiplied in the caller's record itself, so after the call the record holds
    // camera values: 16 has become 128. A second call with the same record would need the host
    // values put back.
    CgiTextRecord change(step.id);
    *step.value *= 8;
    // The range check keeps the product at or below 32 * 8 = 256, so the text has at most three
    // digits.
    std::strcpy(change.Field(0), std::to_string(*step.value).c_str());
    r = RunText(set, client, change);
    if (r < 0) return r;
  }
  return r;
}

int GetMotion(SetA& set, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiMotionSettings*>(record);
  m->areaCount = 1;
  m->minSensitivity = 0;
  m->maxSensitivity = 2;
  CgiTextRecord motion(8210);
  int r = RunText(set, client, motion);
  if (r < 0) return r;
  m->enabled[0] = NumberOf(motion.Get("Enable")) > 0 ? 1 : 0;
  // The two scales run in opposite directions: the camera's 0 is the host's 2 and the camera's 2
  // is the host's 0. SetMotion applies the same subtraction on the way back.
  m->sensitivity[0] = 2 - NumberOf(motion.Get("Sensitivity"));
  // With detection off, the rectangle is not asked for and the record keeps whatever it held.
  if (!m->enabled[0]) return r;
  StatusText status;
  r = ReadStatus(client, status);
  if (r <= 0) return r;
  std::optional<int> at[4];
  for (size_t i = 0; i < 4; ++i) at[i] = StatusNumber(status, kColRect + 4 * i, 4);
  if (!at[0] || !at[1] || !at[2] || !at[3]) return kCgiKeyMissing;
  // The camera counts from 0 to 9999 across the picture, the host in a 320 by 240 grid. A value of
  // 5000 gives 160 horizontally and 120 vertically, and 9999 gives the full 320 or 240.
  m->rect[0][0] = *at[0] * 320 / 9999;
  m->rect[0][1] = *at[1] * 240 / 9999;
  m->rect[0][2] = *at[2] * 320 / 9999;
  m->rect[0][3] = *at[3] * 240 / 9999;
  return 0;
}

int SetMotion(SetA& set, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiMotionSettings*>(record);
  CgiTextRecord motion(8211);
  motion.Set("Enable", m->enabled[0] ? "1" : "0");
  // Widened to 64 bits so that the subtraction cannot overflow for an extreme value in the record.
  motion.Set("Sensitivity", std::to_string(2 - static_cast<int64_t>(m->sensitivity[0])));
  const int r = RunText(set, client, motion);
  if (r < 0 || !m->enabled[0]) return r;
  CgiTextRecord rect(8209);
  const int64_t scale[4] = {320, 240, 320, 240};
  const char* keys[4] = {"x1", "y1", "x2", "y2"};
  // The reverse of the scaling in GetMotion, also in 64 bits. Division rounds down: 320 becomes
  // 9999, but 160 becomes 4999.
  for (int i = 0; i < 4; ++i)
    rect.Set(keys[i], std::to_string(static_cast<int64_t>(m->rect[0][i]) * 9999 / scale[i]));
  return RunText(set, client, rect);
}

int GetPtz(SetA& set, CCamHttpClient& client, int* record) {
  auto* p = reinterpret_cast<_tagCgiPtzSettings*>(record);
  CgiTextRecord ptz(8239);
  const int r = RunText(set, client, ptz);
  // The names are emptied before the result is looked at, so they are blank after a failure too.
  for (int i = 0; i < 10; ++i) p->names[i][0] = 0;
  if (r < 0) {
    p->protocol = p->deviceId = p->baudRate = p->speed = 0;
    p->protocols = 0;
    return r;
  }
  p->protocol = ProtocolOfModelIndex(NumberOf(ptz.Get("PTZModel")));
  p->deviceId = NumberOf(ptz.Get("CameraID"));
  p->baudRate = NumberOf(ptz.Get("Baudrate"));
  p->speed = NumberOf(ptz.Get("Speed"));
  for (int i = 0; i < 10; ++i)
    CopyText(ptz.Get("PointName" + std::to_string(i)), p->names[i], sizeof p->names[i]);
  // 125 is 1 + 4 + 8 + 16 + 32 + 64. The bits 2 and 128 of kPtzProtocolByModel are not offered,
  // although the camera's own model may still map to them.
  p->protocols = 125;
  return 0;
}

int RecorderKey(SetA& set, CCamHttpClient& client, int key);

int PtzAction(SetA& set, CCamHttpClient& client, int* record) {
  auto* c = reinterpret_cast<_tagCgiPtzCommand*>(record);
  const int action = c->action;
  // Setup actions are handled before the recorder check below, so they go to SetPTZ.cgi for
  // recorders as well. The range test depends on the order of the action constants.
  if (action == kPtzSetAll || (action >= kPtzSetProtocol && action <= kPtzSetBaudRate)) {
    CgiTextRecord ptz(8240);
    if (action == kPtzSetAll || action == kPtzSetProtocol) {
      // A protocol without a model index is left out of the request, as are a negative device id
      // and a negative baud rate. That lets kPtzSetAll change some of the settings and leave the
      // others.
      const int index = ModelIndexOfProtocol(c->protocol);
      if (index >= 0) ptz.Set("PTZModel", std::to_string(index));
    }
    if ((action == kPtzSetAll || action == kPtzSetDeviceId) && c->deviceId >= 0)
      ptz.Set("CameraID", std::to_string(c->deviceId));
    if ((action == kPtzSetAll || action == kPtzSetBaudRate) && c->baudRate >= 0)
      ptz.Set("Baudrate", std::to_string(c->baudRate));
    return RunText(set, client, ptz);
  }
  // m_nDvrKind is filled in by GetDvr. Until that has run on this command set and found a
  // recorder, movements go to RS232.cgi as for a plain camera.
  if (set.m_nDvrKind > 0) {
    static constexpr int kActions[] = {kPtzUp,     kPtzDown,    kPtzLeft,     kPtzRight,
                                       kPtzZoomIn, kPtzZoomOut, kPtzPanStart, kPtzPanStop};
    // The order of kActions matches kPtzWords in RecorderKeyWord: kPtzLeft is at position 2,
    // becomes key 226 and is sent as "LEFT". Both lists must be changed together.
    const int i = IndexOf(kActions, action);
    return i < 0 ? kCgiBadValue : RecorderKey(set, client, 224 + i);
  }
  auto move = [&](const char* dir) {
    CgiTextRecord rs(8241);
    rs.Set("Dir", dir);
    return RunText(set, client, rs);
  };
  switch (action) {
    case kPtzUp:
      return move("Up");
    case kPtzDown:
      return move("Down");
    case kPtzLeft:
      return move("Left");
    case kPtzRight:
      return move("Right");
    case kPtzHome:
      return move("Home");
    case kPtzZoomIn:
      return move("ZoomIn");
    case kPtzZoomOut:
      return move("ZoomOut");
    case kPtzFocusNear:
      return move("FocusNear");
    case kPtzFocusFar:
      return move("FocusFar");
    case kPtzIrisOpen:
      return move("IRISLarge");
    case kPtzIrisClose:
      return move("IRISSmall");
    case kPtzPanStart:
      return move("PanStart");
    case kPtzPanStop:
      return move("PanStop");
    case kPtzUpLeft:
    case kPtzUpRight:
    case kPtzDownLeft:
    case kPtzDownRight: {
      // These cameras move one axis per request: the vertical step, then the horizontal one.
      const int r = move(action == kPtzUpLeft || action == kPtzUpRight ? "Up" : "Down");
      if (r < 0) return r;
      return move(action == kPtzUpLeft || action == kPtzDownLeft ? "Left" : "Right");
    }
    default:
      break;
  }
  CgiTextRecord rs(8241);
  // strnlen bounds the read, because a name that fills the whole array has no terminator.
  const std::string name(c->name, strnlen(c->name, sizeof c->name));
  if (action == kPtzSetSpeed) {
    rs.Set("Speed", std::to_string(c->speed));
  } else if (action == kPtzGoPoint) {
    rs.Set("Dir", "Point" + std::to_string(c->point));
  } else if (action == kPtzStorePoint) {
    // Storing point 3 as "Door" sets PointName to "3:Door" and Dir to "Preset3". The order in the
    // query comes from kSent8241, not from the order of these calls.
    rs.Set("PointName", std::to_string(c->point) + ":" + name);
    rs.Set("Dir", "Preset" + std::to_string(c->point));
  } else if (action == kPtzRemovePoint) {
    rs.Set("RemoveName", name);
    rs.Set("Dir", "Remove" + std::to_string(c->point));
  } else {
    return kCgiBadValue;
  }
  return RunText(set, client, rs);
}

int GetDvr(SetA& set, CCamHttpClient& client, int* record) {
  auto* d = reinterpret_cast<_tagCgiDvrInfo*>(record);
  CgiTextRecord type(8242);
  const int r = RunText(set, client, type);
  const std::string value = type.Get("DVRtype = ");
  // The reply's digits "0", "1" and "2" become the kinds 4, 8 and 16; any other text, or a failed
  // request, becomes 0.
  d->value = r < 0 ? 0 : value == "0" ? 4 : value == "1" ? 8 : value == "2" ? 16 : 0;
  // Kept for PtzAction and RecorderKey, which choose their key words by it. A failed query
  // therefore also switches those back to having no recorder.
  set.m_nDvrKind = d->value;
  return r;
}

// The key word of a recorder key for the DVR kind; empty for a key the kind has not.
std::string RecorderKeyWord(int kind, int key) {
  static constexpr const char* kPtzWords[] = {"UP",     "DOWN",    "LEFT",    "RIGHT",
                                              "ZoomIN", "ZoomOUT", "AutoPAN", "PTZSTOP"};
  // These keys come from PtzAction and have the same words for each kind, so they are tested
  // before the kinds part ways.
  if (key >= 224 && key <= 231) return kPtzWords[key - 224];
  if (kind == 4) {
    if (key >= 1 && key <= 4) return "QUAD_CH" + std::to_string(key);
    switch (key) {
      case 160:
        return "QUAD_RS";
      case 163:
        return "QUAD_STOP";
      case 164:
        return "QUAD_FF";
      case 165:
        return "QUAD_PLAY";
      case 166:
        return "QUAD_FFS";
      case 176:
        return "QUAD_UP";
      case 177:
        return "QUAD_DOWN";
      case 178:
        return "QUAD_LEFT";
      case 179:
        return "QUAD_RIGHT";
      case 194:
        return "QUAD_ENTER";
      case 208:
      case 209:
        return "QUAD_4";
      default:
        return {};
    }
  }
  // Kinds 8 and 16 share everything from here on. The kind-4 branch above returns in all cases and
  // never falls through to these words.
  if (key >= 1 && key <= 16) return "CH" + std::to_string(key);
  switch (key) {
    case 160:
      return "RS";
    case 161:
      return "REW";
    case 162:
      return "FR";
    case 163:
      return "STOP";
    case 164:
      return "FF";
    case 165:
      return "PLAY";
    case 166:
      return "FFS";
    case 176:
      return "BT9_16";
    case 177:
      return "BT4_16";
    case 178:
      return "BT13_16";
    case 179:
    case 209:
      return "BT16_16";
    case 192:
      return "AUTO";
    case 193:
      return "SELECT";
    case 194:
      return "ENTER";
    default:
      return {};
  }
}

int RecorderKey(SetA& set, CCamHttpClient& client, int key) {
  const int kind = set.m_nDvrKind;
  // Refuses keys until GetDvr has found one of the three kinds, so RecorderKeyWord is not asked
  // about an unknown one.
  if (kind != 4 && kind != 8 && kind != 16) return kCgiBadValue;
  const std::string word = RecorderKeyWord(kind, key);
  if (word.empty()) return kCgiBadValue;
  auto move = [&](const std::string& dir) {
    CgiTextRecord record(8243);
    record.Set("Dir", dir);
    return RunText(set, client, record);
  };
  // A kind-8 recorder first switches its split view; that step's result is not looked at.
  if (kind == 8 && key == 177) move("NINE_QUAD");
  // For kind 8, key 179 thus makes two requests: "NINE_NINE" first, then "BT16_16". The word was
  // looked up before this, so a key without one changes no view.
  if (kind == 8 && (key == 179 || key == 209)) move("NINE_NINE");
  return move(word);
}

int DvrKey(SetA& set, CCamHttpClient& client, int* record) {
  return RecorderKey(set, client, reinterpret_cast<_tagCgiDvrKey*>(record)->key);
}

int GetCcd(SetA& set, CCamHttpClient& client, int* record) {
  auto* c = reinterpret_cast<_tagCgiCcdSettings*>(record);
  CgiTextRecord ccd(8237);
  const int r = RunText(set, client, ccd);
  // On failure the record gets fixed defaults and keeps its own id, which is passed through
  // because the assignment replaces the whole record.
  if (r < 0) {
    *c = {c->id, 1, 0, 0, 0};
    return r;
  }
  CcdFromText(*c, ccd, "MIRROR");
  return 0;
}

int SetCcd(SetA& set, CCamHttpClient& client, int* record) {
  CgiTextRecord ccd(8238);
  CcdToText(*reinterpret_cast<_tagCgiCcdSettings*>(record), ccd, "MIRROR");
  return SetCcdSteps(set, client, ccd.Data());
}

int GetIo(SetA& set, CCamHttpClient& client, int* record) {
  auto* io = reinterpret_cast<_tagCgiIoState*>(record);
  // This family's reply supplies just the outputs, so mode and interval are reported as 0. The
  // outputs are cleared beforehand and read as off when the request fails.
  io->mode = 0;
  io->interval = 0;
  std::memset(io->outputs, 0, sizeof io->outputs);
  CgiTextRecord gpio(8235);
  const int r = RunText(set, client, gpio);
  if (r < 0) return r;
  for (int i = 0; i < 4; ++i)
    io->outputs[i] = NumberOf(gpio.Get("GPIOOUT" + std::to_string(i + 1))) != 0 ? 1 : 0;
  return 0;
}

int SetIo(SetA& set, CCamHttpClient& client, int* record) {
  auto* io = reinterpret_cast<_tagCgiIoState*>(record);
  CgiTextRecord gpio(8236);
  for (int i = 0; i < 4; ++i) gpio.Set("GPIO" + std::to_string(i + 1) + "Out", io->outputs[i] ? "1" : "0");
  return RunText(set, client, gpio);
}

// Handlers for the generic commands and for text records that the request table cannot express.
// Ids missing here fall through to kRequests in HandlerOf.
constexpr HandlerEntry<SetA> kHandlers[] = {
    {1, NoCommand<SetA>},
    {2, NoCommand<SetA>},
    {kCgiGetVideo, GetVideo},
    {kCgiSetVideo, SetVideo},
    {kCgiGetAudio, NoCommand<SetA>},
    {kCgiSetAudio, NoCommand<SetA>},
    {kCgiGetImage, GetImage},
    {kCgiSetImage, SetImage},
    {kCgiGetMotion, GetMotion},
    {kCgiSetMotion, SetMotion},
    {kCgiGetPtz, GetPtz},
    {kCgiPtzAction, PtzAction},
    {kCgiGetDvr, GetDvr},
    {kCgiDvrKey, DvrKey},
    {kCgiGetCcd, GetCcd},
    {kCgiSetCcd, SetCcd},
    {kCgiGetIo, GetIo},
    {kCgiSetIo, SetIo},
    {257, RefusedCommand<SetA>},
    {258, RefusedCommand<SetA>},
    {8193, StatusSwitch},
    {8194, GetStatusText},
    {8196, GetVersion1},
    {8197, GetMyself},
    {8198, NoCommand<SetA>},  // the camera's picture file: nothing to ask
    {8199, Reboot},
    {8200, FactoryDefault},
    {8209, SetMonitorRect},
    {8211, SetMotionDetect},
    {8214, GetUsers},
    {8215, SetUser},
    {8217, GetStatusFlag},
    {8232, SetAdmin},
    {8234, SetLanguage},
    {8238, SetCcdSteps},
};

Handler<SetA> HandlerOf(int id) {
  if (const Handler<SetA> h = FindHandler<SetA>(kHandlers, id)) return h;
  return FindRequest(id) ? TextRequest : nullptr;
}

}  // namespace

int CCgiCommandSetA::Execute(CCamRecord* c, int* record) {
  if (!c || !record) return kCgiUnknownCommand;
  const int id = RecordId(record);
  const Handler<SetA> run = HandlerOf(id);
  // An unknown id is turned away before the camera record is changed or a client is made.
  if (!run) return kCgiUnknownCommand;
  // When neither count is known, two inputs and two outputs are assumed. If one of them is already
  // set, both are left alone.
  if (c->m_nInputCount == 0 && c->m_nOutputCount == 0) {
    c->m_nInputCount = 2;
    c->m_nOutputCount = 2;
  }
  // This happens for each PTZ action, plain movements included, so the caller must fill in the
  // protocol even when the action does not use it.
  if (id == kCgiPtzAction) c->m_nPtzProtocol = reinterpret_cast<_tagCgiPtzCommand*>(record)->protocol;
  // Recorder keys need a positive value in the camera record; otherwise no connection is
  // attempted.
  if (id == kCgiDvrKey && c->m_nDvrValue <= 0) return kCgiNoDvr;
  CCamHttpClient client;
  SetUpClient(c, client);
  return run(*this, client, record);
}

CCgiCommandSet* MakeCommandSetA() { return new CCgiCommandSetA; }
