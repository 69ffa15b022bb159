#include "cgi_command_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cam_manager.h"
#include "platform/text.h"

namespace {

// Model types whose PTZ protocol the camera keeps itself.
bool InGroupG6(int type) { return type == 61 || type == 76 || type == 80 || type == 81; }

void CopyValue(std::string_view value, char* dst, size_t width) {
  const size_t n = std::min(value.size(), width - 1);
  if (n) std::memcpy(dst, value.data(), n);
  dst[n] = 0;
}

// The generic records the camera threads send besides the raw requests.
struct CgiPtzSettingsRecord {  // 11
  int32_t id, protocol, deviceId, baudRate, speed;
  char names[32][40];
  int32_t protocols;
};
struct CgiDvrInfoRecord {  // 13
  int32_t id, value;
};
struct CgiPtzCommandHead {  // 12: the fields Execute reads
  int32_t id, protocol;
};

template <typename Set>
using Handler = int (*)(Set& set, CCamHttpClient& client, int* record);
template <typename Set>
struct HandlerEntry {
  int id;
  Handler<Set> run;
};

template <typename Set>
Handler<Set> FindHandler(std::span<const HandlerEntry<Set>> table, int id) {
  for (const auto& e : table)
    if (e.id == id) return e.run;
  return nullptr;
}

template <typename Set>
int NoCommand(Set&, CCamHttpClient&, int*) {
  return 0;
}
template <typename Set>
int RefusedCommand(Set&, CCamHttpClient&, int*) {
  return -1;
}

// Reads every key of a family B reply into its field, last key first; a missing key leaves its
// field empty.
struct TagField {
  std::string_view key;
  char* dst;
  size_t width;
};
void ReadTagFields(std::string_view reply, std::span<const TagField> fields) {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) ParseTagValue(reply, it->key, it->dst, it->width);
}

// ---- family B ----

class CCgiCommandSetB final : public CCgiCommandSet {
 public:
  int Execute(CCamRecord* camera, int* record) override;

  int m_nDvrChannels = 0;
  int m_nChannel = 0;
  int m_nTypeCode = 0;
};

int GetVersionB(CCgiCommandSetB&, CCamHttpClient& client, int* record) {
  auto* r = reinterpret_cast<CgiVersionRecord*>(record);
  const int got = client.HttpGet("GetVer.cgi");
  if (got <= 0) return got;
  return ParseTagValue(client.GetResponse(), "Version", r->version, sizeof r->version);
}

int GetMultimediaB(CCgiCommandSetB& set, CCamHttpClient& client, int* record) {
  auto* r = reinterpret_cast<CgiMultimediaRecord*>(record);
  char path[48];
  std::snprintf(path, sizeof path, "GetMultimedia.cgi?CH=%d", set.m_nChannel);
  const int got = client.HttpGet(path);
  if (got <= 0) return got;
  const TagField fields[] = {
      {"VBR", r->vbr, sizeof r->vbr},
      {"Bitrate", r->bitrate, sizeof r->bitrate},
      {"Resolution", r->resolution, sizeof r->resolution},
      {"Fps", r->fps, sizeof r->fps},
      {"GOPSelect", r->gopSelect, sizeof r->gopSelect},
      {"Audio", r->audio, sizeof r->audio},
      {">Mode", r->mode, sizeof r->mode},
      {">Format", r->format, sizeof r->format},
      {"Compression_Type", r->compressionType, sizeof r->compressionType},
      {"Jpeg_Quality", r->jpegQuality, sizeof r->jpegQuality},
  };
  ReadTagFields(client.GetResponse(), fields);
  return 0;
}

int GetUsersB(CCgiCommandSetB&, CCamHttpClient& client, int* record) {
  auto* r = reinterpret_cast<CgiUserListRecord*>(record);
  const int got = client.HttpGet("GetUser.cgi");
  if (got <= 0) return got;
  char keys[20][16];
  TagField fields[22] = {{"Check", r->check, sizeof r->check}, {"http_admin", r->admin, sizeof r->admin}};
  for (int i = 0; i < 20; ++i) {
    std::snprintf(keys[i], sizeof keys[i], "http_user%d", i + 1);
    fields[2 + i] = {keys[i], r->users[i], sizeof r->users[i]};
  }
  ReadTagFields(client.GetResponse(), fields);
  return 0;
}

constexpr HandlerEntry<CCgiCommandSetB> kHandlersB[] = {
    {1, NoCommand<CCgiCommandSetB>},        {2, NoCommand<CCgiCommandSetB>},
    {257, RefusedCommand<CCgiCommandSetB>}, {258, RefusedCommand<CCgiCommandSetB>},
    {4101, GetVersionB},                    {4108, GetMultimediaB},
    {4124, GetUsersB},
};

int CCgiCommandSetB::Execute(CCamRecord* c, int* record) {
  if (!c || !record) return kCgiUnknownCommand;
  const Handler<CCgiCommandSetB> run = FindHandler<CCgiCommandSetB>(kHandlersB, record[0]);
  if (!run) return kCgiUnknownCommand;
  m_nChannel = c->m_nVideoStream;
  m_nTypeCode = c->ModelCode();
  if (record[0] == 12) {
    const int protocol = reinterpret_cast<CgiPtzCommandHead*>(record)->protocol;
    if (protocol >= 0 && !InGroupG6(m_nTypeCode)) c->m_nPtzProtocol = protocol;
  }
  if (record[0] == 14) {
    if (c->m_nDvrValue <= 0 && m_nTypeCode != 90 && m_nTypeCode != 91) return kCgiNoDvr;
    m_nDvrChannels = c->m_nDvrValue;
  }
  CCamHttpClient client;
  SetUpClient(c, client);
  client.SetFirmwareVersion(c->m_dFirmwareVersion);
  return run(*this, client, record);
}

// ---- family A ----

class CCgiCommandSetA final : public CCgiCommandSet {
 public:
  int Execute(CCamRecord* camera, int* record) override;

  int m_nDvrKind = 0;
};

int GetStatusTextA(CCgiCommandSetA&, CCamHttpClient& client, int* record) {
  auto* r = reinterpret_cast<CgiStatusTextRecord*>(record);
  std::memset(r->text, 0, sizeof r->text);
  const int got = client.HttpGet("GetStatus.cgi");
  if (got <= 0) return got;
  return StatusTextOf(client.GetResponse(), r->text) == 0 ? 1 : kCgiNoExpires;
}

int GetStatusFlagA(CCgiCommandSetA&, CCamHttpClient& client, int* record) {
  auto* r = reinterpret_cast<CgiStatusFlagRecord*>(record);
  const int got = client.HttpGet("GetStatus.cgi");
  if (got <= 0) return got;
  r->flag[0] = StatusFlagOf(client.GetResponse());
  r->flag[1] = 0;
  return 0;
}

constexpr HandlerEntry<CCgiCommandSetA> kHandlersA[] = {
    {1, NoCommand<CCgiCommandSetA>},        {2, NoCommand<CCgiCommandSetA>},
    {257, RefusedCommand<CCgiCommandSetA>}, {258, RefusedCommand<CCgiCommandSetA>},
    {8194, GetStatusTextA},                 {8217, GetStatusFlagA},
};

int CCgiCommandSetA::Execute(CCamRecord* c, int* record) {
  if (!c || !record) return kCgiUnknownCommand;
  const Handler<CCgiCommandSetA> run = FindHandler<CCgiCommandSetA>(kHandlersA, record[0]);
  if (!run) return kCgiUnknownCommand;
  if (c->m_nInputCount == 0 && c->m_nOutputCount == 0) {
    c->m_nInputCount = 2;
    c->m_nOutputCount = 2;
  }
  if (record[0] == 12) c->m_nPtzProtocol = reinterpret_cast<CgiPtzCommandHead*>(record)->protocol;
  if (record[0] == 14 && c->m_nDvrValue <= 0) return kCgiNoDvr;
  CCamHttpClient client;
  SetUpClient(c, client);
  return run(*this, client, record);
}

// The first decimal number within the first 20 characters of a version text.
std::optional<double> VersionNumberOf(const char* text) {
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

int ParseTagValue(std::string_view reply, std::string_view key, char* dst, size_t width) {
  if (!dst || width == 0) return kCgiNullDestination;
  dst[0] = 0;
  const size_t at = reply.find(key);
  if (key.empty() || at == std::string_view::npos) return kCgiKeyMissing;
  const size_t eq = reply.find('=', at + key.size());
  if (eq == std::string_view::npos) return kCgiKeyMissing;
  const std::string_view rest = reply.substr(eq + 1);
  CopyValue(rest.substr(0, rest.find('<')), dst, width);
  return 1;
}

int ParseLineValue(std::string_view reply, std::string_view key, char* dst, size_t width) {
  if (!dst || width == 0) return kCgiNullDestination;
  const size_t at = reply.find(key);
  if (key.empty() || at == std::string_view::npos) return kCgiKeyMissing;
  const size_t eq = reply.find('=', at + key.size());
  if (eq == std::string_view::npos) return kCgiKeyMissing;
  // The value starts two characters past the "=" (the replies put one blank there).
  const std::string_view rest = eq + 2 <= reply.size() ? reply.substr(eq + 2) : std::string_view();
  CopyValue(rest.substr(0, rest.find('\n')), dst, width);
  return 0;
}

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
  std::memset(text, 0, sizeof text);
  const size_t at = reply.find("Expires");
  if (at == std::string_view::npos || at + 37 > reply.size()) return kCgiNoExpires;
  const std::string_view from = reply.substr(at + 37, sizeof text);
  if (!from.empty()) std::memcpy(text, from.data(), from.size());
  return 0;
}

char StatusFlagOf(std::string_view reply) { return reply.size() > 294 && reply[294] == '1' ? '1' : '0'; }

CCgiCommandSet* MakeCommandSetA() { return new CCgiCommandSetA; }
CCgiCommandSet* MakeCommandSetB() { return new CCgiCommandSetB; }

void SetUpClient(CCamRecord* c, CCamHttpClient& client) {
  std::lock_guard<std::mutex> g(c->m_lock);
  client.SetHost(c->m_szHostIp, c->m_nHttpPort);
  client.SetCredentials(c->m_szUser, c->m_szPassword);
}

int ProbeCgiFamilyB(CCamRecord* c) {
  CCamHttpClient client;
  SetUpClient(c, client);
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
  if (TakeCameraType(c, *value, nullptr) != 0) return kCamModelNotServed;
  c->m_nCameraType = 1;
  return 0;
}

int ProbeCgiFamilyA(CCamRecord* c) {
  CCamHttpClient client;
  SetUpClient(c, client);
  const int r = client.HttpGet("GetMyself.cgi");
  if (r <= 0) {
    if (r == kCamConnectFailed) return kCamNoResponse;
    if (r == kCamUnauthorized) return kCamNotAuthorised;
    return r;
  }
  c->m_nCameraType = 2;
  return 0;
}

int QueryCameraUsers(CCamRecord* c) {
  CgiUserListRecord users{};
  users.id = 4124;
  return ExecuteCameraCommandAlways(c, &users.id, 0);
}

int PrepareCameraForPath(CCamRecord* c, int type, int phase) {
  if (phase == 1) {
    switch (type) {
      case 1: {
        CgiMultimediaRecord media{};
        media.id = 4108;
        return ExecuteCameraCommandAlways(c, &media.id, 0) >= 0 && std::strcmp(media.audio, "1") == 0 ? 0 : -16;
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
      if (ExecuteCameraCommandAlways(c, &flag.id, 0) < 0) return -16;
      if (flag.flag[0] == '1') c->m_bAuthOnData = true;
      break;
    }
    case 5: {
      CCamHttpClient client;
      SetUpClient(c, client);
      client.HttpGetQuery("command/motiondetection.cgi", "MdAlarmData=on");
      break;
    }
    default:
      return -16;
  }
  if (c->m_nPtzProtocol == 0) {
    CgiPtzSettingsRecord ptz{};
    ptz.id = 11;
    const int r = ExecuteCameraCommandAlways(c, &ptz.id, 0);
    c->m_nPtzProtocol = r >= 0 && ptz.protocol > 0 ? ptz.protocol : 0;
  }
  if (c->m_nDvrValue == 0) {
    CgiDvrInfoRecord dvr{};
    dvr.id = 13;
    const int r = ExecuteCameraCommandAlways(c, &dvr.id, 0);
    c->m_nDvrValue = r >= 0 && dvr.value > 0 ? dvr.value : 0;
  }
  return 0;
}
