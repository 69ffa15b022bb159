// Configuration text helpers: lines, tokens, entry lists, key scan, times, weekdays.
#include "encp/encp_text.h"

#include <cctype>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstring>

// Splits configuration text into lines, keys and values and puts it together again. The readers
// consume a string from the front, one line at a time with its newline still attached, so a line
// taken from non-empty text is never empty and its first character can be tested directly. There
// are two routes: the entry list keeps comments, sections and order so that a text can be edited
// and written back, while the key scan just reports known values to a callback. Both take values
// through the last-token helper and the bounded copy.
std::string encp_PopLine(std::string& text) {
  size_t end = text.find('\n');
  end = end == std::string::npos ? text.size() : end + 1;
  std::string line = text.substr(0, end);
  text.erase(0, end);
  return line;
}

// Each token overwrites the one before, so the last non-empty one remains. Without any token dest
// is left alone, so callers clear it first. The source is copied because strtok_r writes into its
// input.
char* encp_LastToken(char* dest, size_t size, std::string_view source, const char* delimiters) {
  if (!dest || size == 0 || !delimiters) return dest;
  std::string copy(source);
  char* save = nullptr;
  for (char* token = strtok_r(copy.data(), delimiters, &save); token;
       token = strtok_r(nullptr, delimiters, &save)) {
    encp_CopyText(dest, size, token);
  }
  return dest;
}

// Cuts to size - 1 bytes and terminates: "abcdef" into 4 bytes gives "abc". Bytes after the
// terminator keep their old content.
void encp_CopyText(char* field, size_t size, std::string_view text) {
  if (!field || size == 0) return;
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Accepts leading blanks and one sign, stops at the first non-digit and gives 0 when there are no
// digits. Numbers out of range end at the int limits instead of overflowing.
int encp_Atoi(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    // Holding the value at 2147483648 keeps the multiplication from overflowing on long digit
    // runs, yet still lets -2147483648 through; the final clamp brings the positive case down to
    // 2147483647.
    if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
  }
  if (negative) v = -v;
  return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// ---- Entry list -------------------------------------------------------------------------------

void encp_AppendEntry(ENCPENTRYLIST* list, ENCPENTRY* entry) {
  if (!list || !entry) return;
  entry->next = nullptr;
  if (!list->first) {
    // The first entry is its own predecessor, so a backward walk has to stop at list->first and
    // not at null.
    entry->previous = entry;
    list->first = entry;
  } else {
    entry->previous = list->last;
    list->last->next = entry;
  }
  list->last = entry;
  ++list->count;
}

// Entries are released with delete, so whatever is appended must come from new. The list object
// itself stays and can be filled again.
void encp_FreeEntries(ENCPENTRYLIST* list) {
  if (!list) return;
  for (ENCPENTRY* e = list->first; e;) {
    ENCPENTRY* next = e->next;
    delete e;
    --list->count;
    e = next;
  }
  list->first = list->last = nullptr;
  list->count = 0;
}

// Uses up text, which is empty on return, and appends to whatever the list already holds. Kind 1
// is a key with a value; kind 2 is any other line, kept as it stands.
void encp_ParseEntries(ENCPENTRYLIST* list, std::string& text, const char* quote) {
  if (!list) return;
  encp_CopyText(list->quote, sizeof list->quote, quote ? quote : "");
  char section[128] = {};
  while (!text.empty()) {
    std::string line = encp_PopLine(text);
    auto* e = new ENCPENTRY{};
    // The last equals sign divides the line: "a=b=c" becomes key "a=b" and value "c".
    size_t eq = line.rfind('=');
    if (line[0] != '#' && eq != std::string::npos && eq > 0) {
      e->kind = 1;
      encp_CopyText(e->key, sizeof e->key, std::string_view(line).substr(0, eq));
      encp_LastToken(e->value, std::string_view(line).substr(eq + 1), "\n");
      if (list->quote[0] && std::strchr(e->value, list->quote[0])) {
        std::string value = e->value;
        // Cleared first because an empty pair of quotes yields no token. The quote is remembered
        // in the entry, so "bob" in quotes is stored bare and formatted with its quotes again.
        std::memset(e->value, 0, sizeof e->value);
        encp_LastToken(e->value, value, list->quote);
        e->quote[0] = list->quote[0];
      }
      // e->section must be at least as large as the local buffer, as the whole buffer is copied.
      std::memcpy(e->section, section, sizeof section);
    } else {
      e->kind = 2;
      encp_LastToken(e->line, line, "\n");
      if (line[0] == '[') {
        std::memset(section, 0, sizeof section);
        encp_LastToken(section, line, "[]\n");
      }
    }
    encp_AppendEntry(list, e);
  }
}

// Appends to output without clearing it, and ends every line with a newline even if the parsed
// text lacked the last one.
void encp_FormatEntries(const ENCPENTRYLIST* list, std::string* output) {
  if (!list || !output) return;
  for (const ENCPENTRY* e = list->first; e; e = e->next) {
    if (e->kind == 1) {
      output->append(e->key).append("=").append(e->quote).append(e->value).append(e->quote).append("\n");
    } else {
      output->append(e->line).append("\n");
    }
  }
}

// Changes every entry with this key, whatever its section, and returns how many. 0 means the key
// is not there; no entry is added.
int encp_SetEntryText(ENCPENTRYLIST* list, const char* key, std::string_view value) {
  if (!list || !key) return 0;
  int changed = 0;
  for (ENCPENTRY* e = list->first; e; e = e->next) {
    if (e->kind == 1 && std::strcmp(e->key, key) == 0) {
      encp_CopyText(e->value, sizeof e->value, value);
      ++changed;
    }
  }
  return changed;
}

int encp_SetEntryNumber(ENCPENTRYLIST* list, const char* key, int value) {
  return encp_SetEntryText(list, key, std::to_string(value));
}

// ---- Key scan -----------------------------------------------------------------------------------

void encp_ScanKeys(std::string_view text, std::span<const char* const> keys, const char* delimiters,
                   unsigned flags, const std::function<void(int key, const char* value)>& onValue) {
  // Each line yields at most one callback, for the first key in table order found in it. A key
  // matches anywhere in the line unless it begins with ^, so the order of the table matters.
  std::string work(text);
  if ((flags & kEncpScanDropLast) && !work.empty()) work.pop_back();
  while (!work.empty()) {
    std::string line = encp_PopLine(work);
    // A # anywhere drops the line, not just one at its start.
    if ((flags & kEncpScanSkipComments) && line.find('#') != std::string::npos) continue;
    for (size_t k = 0; k < keys.size(); ++k) {
      bool anchored = keys[k][0] == '^';
      const char* key = keys[k] + (anchored ? 1 : 0);
      size_t at = !anchored ? line.find(key) : line.compare(0, std::strlen(key), key) == 0 ? 0 : std::string::npos;
      if (at == std::string::npos) continue;
      char value[64] = {};
      encp_LastToken(value, std::string_view(line).substr(at + std::strlen(key)), delimiters);
      onValue(int(k), value);
      break;
    }
  }
}

// Exact, case-sensitive comparison; "SD" in {"FTP", "SD"} gives 1, and -1 means no match.
int encp_MatchWord(const char* value, std::span<const char* const> words) {
  if (!value) return -1;
  for (size_t i = 0; i < words.size(); ++i)
    if (std::strcmp(value, words[i]) == 0) return int(i);
  return -1;
}

// Pads both parts to two digits: 7 and 5 give "07:05".
std::string encp_FormatTimeOfDay(int hour, int minute) {
  char text[32];
  snprintf(text, sizeof text, hour > 9 ? "%d:" : "0%d:", hour);
  std::string out = text;
  snprintf(text, sizeof text, minute > 9 ? "%d" : "0%d", minute);
  return out + text;
}

void encp_ParseTimeOfDay(const char* value, int* hour, int* minute) {
  if (!value || !hour || !minute) return;
  *hour = encp_Atoi(value);
  // The hour's conversion stops at the colon by itself. "9:30" gives 9 and 30, "9" gives 9 and 0.
  const char* colon = std::strchr(value, ':');
  *minute = colon ? encp_Atoi(colon + 1) : 0;
}

std::string encp_FormatWeekdays(const uint8_t days[7]) {
  std::string out;
  // Each day must be a single digit, as the parser reads one character per day and a two-digit
  // value would shift the days after it.
  for (int i = 0; i < 7; ++i) out += std::to_string(days[i]);
  return out;
}

void encp_ParseWeekdays(const char* value, uint8_t days[7]) {
  if (!days) return;
  // Once the terminator is seen nothing more is read, so a short "110" gives 1, 1, 0 and four
  // zeros.
  bool ended = !value;
  for (int i = 0; i < 7; ++i) {
    char c = ended ? '\0' : value[i];
    if (c == '\0') ended = true;
    days[i] = std::isdigit(static_cast<unsigned char>(c)) ? uint8_t(c - '0') : 0;
  }
}

// ---- Port list ----------------------------------------------------------------------------------

void encp_ParsePortConfig(int* webPort, int* av1Port, int* av2Port, int* configPort, std::string_view text) {
  static constexpr const char* kKeys[] = {"webport=", "av1port=", "av2port=", "confport="};
  // Same order as the keys. A null pointer means the caller does not want that port, and a port
  // absent from the text leaves its variable unchanged.
  int* fields[] = {webPort, av1Port, av2Port, configPort};
  std::string work(text);
  if (!work.empty()) work.pop_back();
  while (!work.empty()) {
    std::string line = encp_PopLine(work);
    for (int k = 0; k < 4; ++k) {
      size_t at = line.find(kKeys[k]);
      if (at == std::string::npos) continue;
      if (fields[k]) *fields[k] = encp_Atoi(line.c_str() + at + std::strlen(kKeys[k]));
      break;
    }
  }
}
