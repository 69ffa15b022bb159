/*
 * Reads values out of camera replies: recorder events, record times, status columns, user lines
 * and point names. Numbers in events and times go through NumberAt, which also returns where it
 * stopped, so the next read continues from there. For the status text, StatusTextOfReply runs
 * first and stores how many bytes arrived; StatusNumber and StatusChar then check each column
 * against that length. Nothing is kept between calls.
 */
#include "cgi_replies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cgi_command_set.h"

namespace {

// A decimal number after optional blanks: its value (cut to the int range) and where it ended, or
// nullopt without a digit.
std::optional<std::pair<long long, size_t>> NumberAt(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  long long v = 0;
  // The cap at 2^40 on each step keeps v * 10 from overflowing however many digits follow. The
  // digits are still consumed, so the returned position lies behind the whole number.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    v = std::min(v * 10 + (text[at] - '0'), 1LL << 40);
  return std::make_pair(negative ? -v : v, at);
}

int32_t ToInt(long long v) { return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); }
uint16_t ToWord(long long v) { return static_cast<uint16_t>(std::clamp<long long>(v, 0, 65535)); }

}  // namespace

std::vector<CgiEventRecord> ParseEventReply(std::string_view reply) {
  std::vector<CgiEventRecord> events;
  constexpr std::string_view kTotal = "EventTotalNumber=";
  const size_t at = reply.find(kTotal);
  if (at == std::string_view::npos) return events;
  const auto total = NumberAt(reply, at + kTotal.size());
  if (!total || total->first <= 0) return events;
  size_t pos = total->second;
  // The announced total is just an upper bound: nothing is allocated from it, and the loop ends
  // once no further '>' is found.
  for (long long i = 0; i < total->first; ++i) {
    const size_t gt = reply.find('>', pos);
    if (gt == std::string_view::npos) break;
    long long n[8];
    size_t p = gt + 1;
    int got = 0;
    for (; got < 8; ++got) {
      const auto v = NumberAt(reply, p);
      if (!v) break;
      n[got] = v->first;
      p = v->second;
    }
    // An incomplete event is dropped whole. With three announced and seven numbers in the second,
    // the result holds one event.
    if (got < 8) break;
    CgiEventRecord e{};
    // The sum is made in long long and clamped afterwards, so a huge or negative number cannot
    // wrap: 24 gives 2024, -3000 gives 0.
    e.time.wYear = ToWord(n[0] + 2000);
    e.time.wMonth = ToWord(n[1]);
    e.time.wDay = ToWord(n[2]);
    e.time.wHour = ToWord(n[3]);
    e.time.wMinute = ToWord(n[4]);
    e.time.wSecond = ToWord(n[5]);
    e.eighth = ToInt(n[7]);
    e.seventh = ToInt(n[6]);
    events.push_back(e);
    // Continuing behind the eighth number keeps the next search from finding the same '>' again.
    pos = p;
  }
  return events;
}

SYSTEMTIME RecordTimeOf(std::string_view seconds) {
  const auto v = NumberAt(seconds, 0);
  // Years 1970 to 9999 are what a SYSTEMTIME and the recorders' clocks can hold.
  const time_t t = static_cast<time_t>(std::clamp<long long>(v ? v->first : 0, 0, 253402300799LL));
  std::tm tm{};
  gmtime_r(&t, &tm);
  SYSTEMTIME st = platform::ToSystemTime(tm, 0);
  st.wDayOfWeek = 0;
  return st;
}

std::optional<StatusText> StatusTextOfReply(std::string_view reply) {
  const size_t at = reply.find("Expires");
  // A reply ending exactly at the text's start passes and yields length 0; the column readers then
  // report nullopt for what they are asked.
  if (at == std::string_view::npos || at + 37 > reply.size()) return std::nullopt;
  StatusText s;
  const std::string_view from = reply.substr(at + 37, sizeof s.text);
  if (!from.empty()) std::memcpy(s.text, from.data(), from.size());
  s.length = from.size();
  return s;
}

std::optional<int> StatusNumber(const StatusText& status, size_t pos, size_t digits) {
  if (pos + digits > status.length) return std::nullopt;
  int v = 0;
  // Stops at the first non-digit, so the columns "7 " give 7 and " 7" give 0.
  for (size_t i = pos; i < pos + digits && status.text[i] >= '0' && status.text[i] <= '9'; ++i)
    v = v * 10 + (status.text[i] - '0');
  return v;
}

std::optional<char> StatusChar(const StatusText& status, size_t pos) {
  if (pos >= status.length) return std::nullopt;
  return status.text[pos];
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseUserLines(std::string_view reply,
                                                                               bool showPrivileges) {
  const size_t at = reply.find("Expires");
  if (at == std::string_view::npos || at + 37 > reply.size()) return std::nullopt;
  std::string_view rest = reply.substr(at + 37);
  // Takes lines off the front of rest. Text without a closing line feed counts as a last line,
  // after which rest is empty.
  auto nextLine = [&rest]() -> std::optional<std::string_view> {
    if (rest.empty()) return std::nullopt;
    const size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    return line;
  };
  std::vector<std::pair<std::string, std::string>> users;
  while (users.size() < static_cast<size_t>(kCgiMaxUsers)) {
    const auto name = nextLine();
    if (!name || name->empty()) break;
    std::string privilege;
    // Names and privileges alternate only when privileges are shown; otherwise each line is a
    // name. The cuts to 39 and 19 leave room for a terminator in the 40- and 20-byte blocks of
    // CgiUserList.
    if (showPrivileges)
      if (const auto p = nextLine()) privilege.assign(p->substr(0, 19));
    users.emplace_back(std::string(name->substr(0, 39)), std::move(privilege));
  }
  return users;
}

void ReadPointNames(std::string_view reply, char (&names)[32][40]) {
  bool missing = false;
  for (int i = 0; i < 32; ++i) {
    char key[12];
    std::snprintf(key, sizeof key, "PName%02d", i);
    // Once one key is missing, the later keys are not looked up, even if the reply holds them.
    if (!missing && ParseTagValue(reply, key, names[i], sizeof names[i]) == kCgiKeyMissing) missing = true;
    if (missing) {
      names[i][0] = static_cast<char>(0xFF);
      names[i][1] = 0;
    }
  }
}
