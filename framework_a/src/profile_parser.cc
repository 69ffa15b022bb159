/*
 * Writes a stream profile as lines of "name=value" and reads values out of text in such a form.
 * CStreamProfile builds three texts, for settings, options and capabilities, with flags choosing
 * the lines. CProfileParser finds a key without regard to case and copies its value into the
 * caller's buffer, cut to fit and null-terminated; its separators can be set, and it also owns a
 * list of profiles. The free functions at the end work on comma lists, counted from 0, and edit
 * strings in place.
 */
#include "framework_a/profile_parser.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/ini_file.h"

namespace generic {
namespace {

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void AddLine(std::string* text, const char* name, const std::string& value) {
  *text += name;
  *text += "=";
  *text += value;
  *text += "\r\n";
}

std::string FormatNumber(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// Quality is written for MJPEG whenever its flag is given, and for other formats only if
// qualityFlag is set too. The bitrate and GOP lines are left out for MJPEG.
void CStreamProfile::BuildSettingsText(int flags) {
  settingsText.clear();
  const bool mjpeg = compressionFormat == "MJPEG";
  if (flags & kProfileCompression) AddLine(&settingsText, "Compression format", compressionFormat);
  if (flags & kProfileDimension) AddLine(&settingsText, "Video dimension", videoDimension);
  // The %g format drops needless zeros: 25.0 is written as 25 and 12.5 as 12.5.
  if (flags & kProfileFrameRate) AddLine(&settingsText, "Frame rate", FormatNumber("%g", frameRate));
  if (mjpeg) {
    if (flags & kProfileQuality) AddLine(&settingsText, "Quality level", qualityLevel);
    return;
  }
  if (flags & kProfileBitrateControl) AddLine(&settingsText, "Bitrate control", bitrateControl);
  if (flags & kProfileBitrate) AddLine(&settingsText, "Bitrate", std::to_string(bitrate));
  if (flags & kProfileGop) AddLine(&settingsText, "GOP", std::to_string(gop));
  if (qualityFlag && (flags & kProfileQuality)) AddLine(&settingsText, "Quality level", qualityLevel);
}

void CStreamProfile::BuildOptionsText(int flags) {
  optionsText.clear();
  if (flags & kProfileCompression) AddLine(&optionsText, "Compression format", compressionFormatOptions);
}

void CStreamProfile::BuildCapabilityText(const char* codec, int flags) {
  capabilityText.clear();
  // The codec comes from the caller, not from compressionFormat, so capabilities can be written
  // for a format that is not the current one. A null codec counts as not MJPEG.
  const bool mjpeg = codec && std::strcmp(codec, "MJPEG") == 0;
  if (flags & kProfileDimension) AddLine(&capabilityText, "Video dimension", videoDimensionOptions);
  if (flags & kProfileFrameRate) AddLine(&capabilityText, "Frame rate", frameRateOptions);
  if (mjpeg) {
    if (flags & kProfileQuality) AddLine(&capabilityText, "Quality level", qualityOptions);
    return;
  }
  if (flags & kProfileBitrateControl) AddLine(&capabilityText, "Bitrate control", bitrateControlOptions);
  if (flags & kProfileBitrate) AddLine(&capabilityText, "Bitrate", bitrateOptions);
  if (flags & kProfileGop) AddLine(&capabilityText, "GOP", gopOptions);
  if (qualityFlag && (flags & kProfileQuality)) AddLine(&capabilityText, "Quality level", qualityOptions);
}

CProfileParser::CProfileParser(char separator, char listSeparator, const char* terminators) {
  SetSeparators(separator, listSeparator, terminators);
}

void CProfileParser::SetSeparators(char separator, char listSeparator, const char* terminators) {
  m_cSeparator = separator;
  m_cListSeparator = listSeparator;
  // Null keeps the terminators already set.
  if (terminators) m_bstrTerminators = terminators;
}

// After the key only white space may come before the separator or the end of the text. So
// "Bitrate" does not match "Bitrate control=CBR", where a "c" follows the space.
int CProfileParser::MatchKey(const char* text, const char* key, char separator) {
  if (!text || !key) return 0;
  const size_t n = std::strlen(key);
  if (strncasecmp(text, key, n) != 0) return 0;
  const char* p = text + n;
  while (*p && IsWhite(*p)) ++p;
  return (*p == '\0' || *p == separator) ? 1 : 0;
}

// Tries every position, not just the starts of lines, and the first match wins.
const char* CProfileParser::FindKey(const char* text, const char* key) const {
  if (!text || !key || !*key) return nullptr;
  for (const char* p = text; *p; ++p)
    if (MatchKey(p, key, m_cSeparator)) return p;
  return nullptr;
}

int CProfileParser::IsTerminator(char c) const {
  return c != '\0' && m_bstrTerminators.find(c) != std::string::npos ? 1 : 0;
}

int CProfileParser::GetValue(const char* text, const char* key, char* out, int size) const {
  if (!out || size <= 0) return 0;
  out[0] = '\0';
  const char* p = FindKey(text, key);
  if (!p) return 0;
  p += std::strlen(key);
  while (*p && IsWhite(*p)) ++p;
  // MatchKey also accepts a key at the very end of the text; without a separator it has no value,
  // so the result is 0.
  if (*p != m_cSeparator) return 0;
  ++p;
  while (*p && IsWhite(*p)) ++p;
  // The value ends at a terminator, but the list separator never ends it, even if it is among the
  // terminators, so a list comes out whole.
  int n = 0;
  while (p[n] && n < size - 1 && !(IsTerminator(p[n]) && p[n] != m_cListSeparator)) ++n;
  std::memcpy(out, p, static_cast<size_t>(n));
  out[n] = '\0';
  return 1;
}

int CProfileParser::GetIntValue(const char* text, const char* key, int* value) const {
  char buf[1024];
  if (!GetValue(text, key, buf, sizeof buf)) return 0;
  if (value) *value = platform::LeadingInt(buf);
  return 1;
}

int CProfileParser::GetIntValueOr(const char* text, const char* key, int def) const {
  int v = def;
  return GetIntValue(text, key, &v) ? v : def;
}

// With from set to ';', "CBR;VBR" comes out as "CBR,VBR", the form the list functions expect. A
// zero from leaves the text alone.
int CProfileParser::GetListValue(const char* text, const char* key, char* out, int size, char from) const {
  if (!GetValue(text, key, out, size)) return 0;
  if (from) ReplaceChar(out, from, ',');
  return 1;
}

// For the value "H264" and the list "MJPEG,H264" the result is 1. Whole items are compared,
// without regard to case; -1 means no key or no such item.
int CProfileParser::GetValueIndex(const char* text, const char* key, const char* list) const {
  char value[1024];
  if (!list || !GetValue(text, key, value, sizeof value)) return -1;
  int index = 0;
  for (const char* item = list;; ++index) {
    if (MatchKey(item, value, ',')) return index;
    const char* comma = std::strchr(item, ',');
    if (!comma) return -1;
    item = comma + 1;
  }
}

int CProfileParser::SplitKeyValue(const char* text, char* keyOut, int keySize, char* valueOut, int valueSize) const {
  if (!text || !keyOut || keySize <= 0 || !valueOut || valueSize <= 0) return 0;
  while (*text && IsWhite(*text)) ++text;
  int k = 0;
  while (k < keySize && text[k] && text[k] != m_cSeparator) ++k;
  // A key that does not fit with its closing null is refused, so keySize 8 allows 7 characters.
  // The value, in contrast, is cut to fit and also ends at a comma: "GOP=30,5" gives "GOP" and
  // "30".
  if (k >= keySize || text[k] != m_cSeparator) return 0;
  if (k > keySize - 1) return 0;
  std::memcpy(keyOut, text, static_cast<size_t>(k));
  keyOut[k] = '\0';
  const char* v = text + k + 1;
  int n = 0;
  while (v[n] && n < valueSize - 1 && !IsTerminator(v[n]) && v[n] != ',') ++n;
  std::memcpy(valueOut, v, static_cast<size_t>(n));
  valueOut[n] = '\0';
  return 1;
}

// The parser keeps ownership, so the pointer is good only until that profile is removed or the
// parser is destroyed.
CStreamProfile* CProfileParser::GetProfile(int index) const {
  if (index < 0 || index >= GetProfileCount()) return nullptr;
  return m_Profiles[static_cast<size_t>(index)].get();
}

int CProfileParser::AddProfile(std::unique_ptr<CStreamProfile> profile) {
  if (!profile) return 0;
  m_Profiles.push_back(std::move(profile));
  return 1;
}

int CProfileParser::RemoveProfile(int index) {
  if (index < 0 || index >= GetProfileCount()) return 0;
  // Later profiles move down by one, so indexes kept from before no longer fit.
  m_Profiles.erase(m_Profiles.begin() + index);
  return 1;
}

// Item 1 of "a,b,c" is "b". An empty item counts as found and gives an empty text, while an index
// past the end returns 0 and leaves out untouched.
int GetListItem(int index, const char* list, char* out, int size) {
  if (!list || !out || size <= 0 || index < 0) return 0;
  const char* p = list;
  for (int i = 0; i < index; ++i) {
    p = std::strchr(p, ',');
    if (!p) return 0;
    ++p;
  }
  int n = 0;
  while (p[n] && p[n] != ',' && n < size - 1) ++n;
  std::memcpy(out, p, static_cast<size_t>(n));
  out[n] = '\0';
  return 1;
}

int FindListItemIndex(int value, const char* list, int* out) {
  if (!list) return 0;
  int index = 0;
  for (const char* p = list;; ++index) {
    // Only the number at the start of each item is compared: 256 in "128,256,512" gives index 1.
    if (platform::LeadingInt(p) == value) {
      if (out) *out = index;
      return 1;
    }
    p = std::strchr(p, ',');
    if (!p) return 0;
    ++p;
  }
}

void RemoveQuotes(char* text) {
  if (!text) return;
  // The write position never passes the read position, so the text can be shortened in place.
  char* w = text;
  for (char* r = text; *r; ++r)
    if (*r != '"') *w++ = *r;
  *w = '\0';
}

void ReplaceChar(char* text, char from, char to) {
  if (!text) return;
  for (char* p = text; *p; ++p)
    if (*p == from) *p = to;
}

}  // namespace generic
