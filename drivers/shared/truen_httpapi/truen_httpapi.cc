/*
 * Asks a camera for its pages and states over HTTP and turns the replies into plain values. The
 * request functions go through HttpapiGet and, on a 200, hand the text to the readers, which can
 * also be called on their own. Results feed later calls: the counts of the system page bound the
 * state reading, and its standard chooses the sizes and rates of the video page, so that page is
 * read first. Nothing is kept between calls.
 */
#include "truen_httpapi.h"

#include <algorithm>
#include <cstring>

#include "common/reply_readers.h"
#include "common/upnp_search.h"

namespace truen {
namespace {

// An absent count becomes 0, -3 becomes 0 and 12 becomes 8, so a count always fits the arrays of
// IoStates.
int Clamped(std::optional<int> count) { return std::clamp(count.value_or(0), 0, kMaxDioPorts); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// "Truen %31s" at text: the word "Truen", any blanks, then up to 31 characters up to a blank.
std::optional<std::string> TruenModel(std::string_view text) {
  // "Truen TCS-300 x" gives "TCS-300". No blank is needed after the word, so "TruenX1" gives "X1";
  // blanks alone give nullopt.
  constexpr std::string_view kWord = "Truen";
  if (text.substr(0, kWord.size()) != kWord) return std::nullopt;
  size_t at = kWord.size();
  while (at < text.size() && IsBlank(text[at])) ++at;
  size_t end = at;
  while (end < text.size() && end - at < 31 && !IsBlank(text[end])) ++end;
  if (end == at) return std::nullopt;
  return std::string(text.substr(at, end - at));
}

// The caller makes sure that four bytes exist from at. The top byte is widened to unsigned before
// its shift, because 0x80 or more would not fit a signed int. Bytes 90 1F 00 00 (hex) give 8080.
uint32_t Le32(std::span<const uint8_t> d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

struct Size {
  int code, width, height, width480, height480;
};
// The codes have a gap from 12 to 15, so an entry is found by its code and not by its position.
constexpr Size kSizes[] = {
    {0, 720, 576, 720, 480},  {1, 720, 288, 720, 240},   {2, 352, 576, 352, 480},   {3, 352, 288, 352, 240},
    {4, 720, 576, 720, 576},  {5, 720, 288, 720, 288},   {6, 352, 576, 352, 576},   {7, 352, 288, 352, 288},
    {8, 640, 480, 640, 480},  {9, 800, 600, 800, 600},   {10, 1024, 768, 1024, 768}, {11, 1280, 960, 1280, 960},
    {16, 1280, 720, 1280, 720},
};
// Frame rates of codes 0 to 14 (25 Hz, 30 Hz standard).
constexpr int kRates[] = {25, 20, 16, 12, 10, 8, 6, 5, 4, 3, 2, 1, 1, 1, 1};
// Needs an entry for each code from 0 to 14, as kRates does, because ReadVideoPage checks one
// bound for both.
constexpr int kRates480[] = {30, 25, 20, 15, 10, 8, 6, 5, 4, 3, 2, 1, 1, 1, 1};

}  // namespace

std::optional<int> NumberOfKey(std::string_view reply, std::string_view key) {
  const auto value = netdev::ValueAfter(reply, key, {.separator = "="});
  return value ? netdev::LeadingNumber(*value) : std::nullopt;
}

SystemPage ReadSystemPage(std::string_view reply) {
  SystemPage p;
  // The second key is tried only when this one is absent. A model name that does not start with
  // "Truen" leaves the model unset, and ReadHttpapiModel then fails.
  if (const auto name = netdev::ValueAfter(reply, "SYS_MODELNAME=")) {
    if (auto model = TruenModel(*name)) p.model = *model + "(Primary)";
  } else if (auto ipcam = NumberOfKey(reply, "SYS_ISIPCAM")) {
    p.model = std::string(*ipcam != 0 ? "TCAM Series" : "TCS-200") + "(Primary)";
  }
  p.inputs = Clamped(NumberOfKey(reply, "SYS_NUMOFSENSOR"));
  p.outputs = Clamped(NumberOfKey(reply, "SYS_NUMOFALARM"));
  p.standard = NumberOfKey(reply, "SYS_STANDARD").value_or(0);
  return p;
}

void ReadIoStates(std::string_view reply, int inputCount, int outputCount, IoStates* states) {
  // Held to the range again, since the counts come from the caller and index fixed arrays. Keys
  // count from 1 and the arrays from 0: GIS_SENSOR1 goes to inputs[0].
  const int inputs = std::clamp(inputCount, 0, kMaxDioPorts), outputs = std::clamp(outputCount, 0, kMaxDioPorts);
  for (int i = 1; i <= inputs; ++i)
    if (auto v = NumberOfKey(reply, "GIS_SENSOR" + std::to_string(i))) states->inputs[i - 1] = *v;
  for (int i = 1; i <= outputs; ++i)
    if (auto v = NumberOfKey(reply, "GIS_ALARM" + std::to_string(i))) states->outputs[i - 1] = *v;
}

VideoPage ReadVideoPage(std::string_view reply, int standard, bool secondary) {
  VideoPage v;
  const std::string_view resolutionKey = secondary ? "VID_DUALRESOLUTION=" : "VID_RESOLUTION=";
  const std::string_view rateKey = secondary ? "VID_DUALFRAMERATE=" : "VID_FRAMERATE=";
  if (reply.find(resolutionKey) != std::string_view::npos) {
    // Assumed until a table entry matches. Code 3 gives 352 x 240 under standard 1 and 352 x 288
    // otherwise; code 12 matches nothing, so size stays empty and this stays true.
    v.defaultSize = true;
    if (auto code = netdev::NumberAfter(reply, resolutionKey))
      for (const Size& s : kSizes)
        if (s.code == *code) {
          v.size = standard == 1 ? std::pair{s.width480, s.height480} : std::pair{s.width, s.height};
          v.defaultSize = false;
        }
  }
  if (reply.find(rateKey) != std::string_view::npos) {
    // Stays for a code outside 0 to 14 or one that is no number. Code 2 gives 20 under standard 1,
    // else 16.
    v.fps = 30;
    if (auto code = netdev::NumberAfter(reply, rateKey); code && *code >= 0 && *code < 15)
      v.fps = standard == 1 ? kRates480[*code] : kRates[*code];
  }
  return v;
}

std::array<uint8_t, 24> SearchRequest() {
  return {0x34, 0x52, 0x34, 0x87, 0x01, 0x05, 0x00, 0x00};
}

std::optional<SearchReply> ReadSearchReply(std::span<const uint8_t> d) {
  // The fixed offsets below rely on this exact size.
  if (d.size() != kSearchReplySize) return std::nullopt;
  // Leaves 32 bytes for the name; without a NUL it runs to the end of the datagram.
  const auto nameBytes = d.subspan(64);
  const auto end = std::find(nameBytes.begin(), nameBytes.end(), uint8_t{0});
  const std::string name(nameBytes.begin(), end);
  if (name.find("Xvision") != std::string::npos) return std::nullopt;
  const uint32_t port = Le32(d, 52);
  if (port < 1 || port > 65535) return std::nullopt;
  // A name of six characters or fewer gives an empty name, yet the reply still counts because its
  // port is good.
  return SearchReply{name.size() > 6 ? name.substr(6) : std::string(), static_cast<int>(port)};
}

netdev::CgiAnswer HttpapiGet(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback,
                               std::string_view request, size_t replySize, int waitMs, platform::SocketSet* sockets) {
  netdev::CgiAnswer a = netdev::CgiGet(target, request, replySize, waitMs, sockets);
  if (!a.sent || a.status != 401) return a;
  // Works on a copy, so the caller's target keeps its own login. The second answer is returned
  // whatever its status is.
  netdev::CgiTarget retry = target;
  retry.user = fallback.user;
  retry.password = fallback.password;
  return netdev::CgiGet(retry, request, replySize, waitMs, sockets);
}

HRESULT ReadHttpapiModel(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback,
                         platform::SocketSet* sockets, SystemPage* page) {
  const netdev::CgiAnswer a = HttpapiGet(
      target, fallback, "GET /httpapi/ReadParam?action=readpage&page=system HTTP/1.1", 1024, 3000, sockets);
  if (!a.sent || a.status != 200) return E_FAIL;
  *page = ReadSystemPage(a.reply);
  // The page has been overwritten by now, so a reply without a model text changes it even though
  // the call fails.
  return page->model ? S_OK : E_FAIL;
}

std::string HttpapiModelText(std::string_view brand, const std::string& model) {
  return netdev::ModelText(brand, model);
}

const char kGetStateRequest[] =
    "GET /httpapi/GetState?action=getinput&GIS_SENSOR1=0&GIS_SENSOR2=0&&GIS_SENSOR3=0&GIS_SENSOR4=0GIS_ALARM1=0"
    "&GIS_ALARM2=0&GIS_ALARM3=0&GIS_ALARM4=0 HTTP/1.1";

bool ReadHttpapiIoState(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback, int inputCount,
                        int outputCount, platform::SocketSet* sockets, IoStates* states) {
  const netdev::CgiAnswer a = HttpapiGet(target, fallback, kGetStateRequest, 1024, 3000, sockets);
  if (!a.sent || a.status != 200) return false;
  // States missing from the reply keep their last polled values, so the caller should pass the
  // same object each time.
  ReadIoStates(a.reply, inputCount, outputCount, states);
  return true;
}

HRESULT WriteHttpapiOutput(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback, int index,
                           int state, platform::SocketSet* sockets) {
  // Outputs count from 1 on the camera: index 2 with state 1 sends OUT_ALARM3=1.
  const std::string request = "GET /httpapi/SetState?action=setoutput&OUT_ALARM" + std::to_string(index + 1) + "=" +
                              std::to_string(state) + " HTTP/1.1";
  const netdev::CgiAnswer a = HttpapiGet(target, fallback, request, 512, 3000, sockets);
  return a.sent && a.status == 200 ? S_OK : E_FAIL;
}

}  // namespace truen
