// Helpers for the devices' configuration texts (key=value lines, "[section]" lines, "#" comments):
// line splitting, last-token extraction, an entry list that keeps a text's lines in order, the
// key scan of the class readers, time and weekday values, and the port-list and stream-settings
// files. None of them fails on odd input: every value is cut to its field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "encp/encp_types.h"

// The first line of text including its "\n" (the whole text when it has none); text loses it.
std::string encp_PopLine(std::string& text);
// Splits source at the delimiter characters (strtok_r on a copy) and copies each token into dest
// in turn, cut to size - 1 characters, so dest ends holding the last one. Without any token dest is
// left as it was. Returns dest.
char* encp_LastToken(char* dest, size_t size, std::string_view source, const char* delimiters);
template <size_t N>
char* encp_LastToken(char (&dest)[N], std::string_view source, const char* delimiters) {
  return encp_LastToken(dest, N, source, delimiters);
}
// Copies text into a field of size bytes, cut to size - 1 characters and NUL-terminated.
void encp_CopyText(char* field, size_t size, std::string_view text);
// The run-time library's decimal conversion: leading blanks and sign, the leading digits (0 when
// there are none), saturated to the int range.
int encp_Atoi(const char* text);

// ---- Entry list -------------------------------------------------------------------------------

struct ENCPENTRY {
  uint8_t kind;        // 1 key=value line, 2 any other line
  char key[64];        // kind 1: the text before the line's last "="
  char value[64];      // kind 1: the text after it, without line end and quotes
  char section[128];   // kind 1: the last "[section]" seen before it
  char line[256];      // kind 2: the line without its line end
  char quote[2];       // kind 1: the quote character found around the value, or empty
  ENCPENTRY* previous;  // the first entry's points to itself
  ENCPENTRY* next;
};

// Owns its entries (encp_FreeEntries releases them).
struct ENCPENTRYLIST {
  char quote[2];  // the quote character the text uses, or empty
  ENCPENTRY* first;
  ENCPENTRY* last;
  int32_t count;
};

// Appends one entry per line of text (which is consumed); quote is "" or one character.
void encp_ParseEntries(ENCPENTRYLIST* list, std::string& text, const char* quote);
// Appends entry (allocated with new; the list owns it from now on) and counts it.
void encp_AppendEntry(ENCPENTRYLIST* list, ENCPENTRY* entry);
// Frees every entry; first and last become null and the count 0.
void encp_FreeEntries(ENCPENTRYLIST* list);
// Appends one line per entry to output: "key=<q>value<q>\n" or "line\n".
void encp_FormatEntries(const ENCPENTRYLIST* list, std::string* output);
// Replaces the value of every key entry whose key equals key exactly (cut to the field). The
// number of entries changed; keys the text lacks are not added.
int encp_SetEntryText(ENCPENTRYLIST* list, const char* key, std::string_view value);
int encp_SetEntryNumber(ENCPENTRYLIST* list, const char* key, int value);

// ---- Key scan of the class readers ------------------------------------------------------------

// Delimiter sets: equals sign, double quote and line end (A); equals sign and line end (B); line
// end alone (C).
inline constexpr const char* kEncpDelimitersA = "=\"\n";
inline constexpr const char* kEncpDelimitersB = "=\n";
inline constexpr const char* kEncpDelimitersC = "\n";

enum : unsigned {
  kEncpScanDropLast = 1,      // drop the text's last character (its final line end) first
  kEncpScanSkipComments = 2,  // skip every line that holds "#" anywhere
};

// For each line, the first of keys (in order) found anywhere in it decides the line: the text after
// that occurrence, cut at delimiters with encp_LastToken into a cleared 64-byte buffer, goes to
// onValue with the key's index. Lines without any key are skipped. A key written with a leading
// "^" counts only where it starts the line.
void encp_ScanKeys(std::string_view text, std::span<const char* const> keys, const char* delimiters,
                   unsigned flags, const std::function<void(int key, const char* value)>& onValue);
// The index of value among words (exact, case-sensitive), or -1.
int encp_MatchWord(const char* value, std::span<const char* const> words);

// Times of day "HH:MM": an hour up to 9 written "0%d:", above "%d:"; the minute alike.
std::string encp_FormatTimeOfDay(int hour, int minute);
// Splits at the first ":" and converts both parts; a text without ":" gives its number as the hour
// and minute 0.
void encp_ParseTimeOfDay(const char* value, int* hour, int* minute);
// Seven characters, Monday first: each day written with "%d".
std::string encp_FormatWeekdays(const uint8_t days[7]);
// Each of the first seven characters read on its own (a non-digit or a missing one gives 0).
void encp_ParseWeekdays(const char* value, uint8_t days[7]);

// ---- Port list and stream settings files -------------------------------------------------------

// "webport=", "av1port=", "av2port=", "confport=" (the first of them found in a line decides it).
// Fields of keys the text lacks are left as they were.
void encp_ParsePortConfig(int* webPort, int* av1Port, int* av2Port, int* configPort, std::string_view text);

// A stream's video settings.
struct ENCPSTREAMCONFIG {
  uint32_t codec;       // four-character code in memory order: "DX50" (MPEG-4), "H264", "MJPG"
  int32_t resolution;   // 1 width 720, 2 width 704, 3 640x480, 4 width 352, 5 320x240, 6 width 176, 7 160x120
  int32_t gopSize;
  int32_t fixedQuality;  // 1 when the minimum and maximum quantiser are equal
  int32_t bitRate;       // kbit/s
  int32_t gopMode;       // 1 when the GOP size is 1, else 2
  int32_t frameRate;
  int32_t standard;      // 0 NTSC heights, 1 PAL heights, 2 the VGA family and any other width
  int32_t quality;       // the quantiser when fixedQuality is set, else 0
};
static_assert(sizeof(ENCPSTREAMCONFIG) == 36);

// Reads a stream settings file ("/sysconf/conf.stream1" ...) into out and into cfg->kept.stream
// (cleared first). Always 0.
int encp_ParseStreamConfig(ENCPCONFIG* cfg, ENCPSTREAMCONFIG* out, std::string_view text);
// Checks and adjusts wanted in place against current (the record read last) and writes the whole
// settings file into *output from cfg->kept.stream and wanted. 0; or -7 with the message in
// cfg->errorText and *output untouched.
int encp_FormatStreamConfig(ENCPCONFIG* cfg, std::string* output, const ENCPSTREAMCONFIG* current,
                            ENCPSTREAMCONFIG* wanted);
