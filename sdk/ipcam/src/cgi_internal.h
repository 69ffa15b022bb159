// What the two command sets share inside the library: the handler tables, the text-record
// readers and query builders over the layouts, and the family classes.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cam_http_client.h"
#include "cam_record.h"
#include "cgi_records.h"

namespace cgi {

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

// The entry of a table with an id field, or null.
template <typename Row, size_t N>
const Row* FindById(const Row (&table)[N], int id) {
  for (const Row& r : table)
    if (r.id == id) return &r;
  return nullptr;
}

// PTZ protocol value by the camera's "PTZModel" index 0-20 (-1: none), and back; -1 for a protocol
// the table has not.
using PtzModelTable = int[21];
inline int ProtocolOfModelIndex(const PtzModelTable& table, int index) {
  return index >= 0 && index <= 20 ? table[index] : -1;
}
inline int ModelIndexOfProtocol(const PtzModelTable& table, int protocol) {
  if (protocol < 0) return -1;
  for (int i = 0; i <= 20; ++i)
    if (table[i] == protocol) return i;
  return -1;
}

// The CCD record from or into a text record of AES, BLC, AGC and the family's fourth key.
void CcdFromText(_tagCgiCcdSettings& ccd, const CgiTextRecord& text, std::string_view fourthKey);
void CcdToText(const _tagCgiCcdSettings& ccd, CgiTextRecord& text, std::string_view fourthKey);

// The record's command id (the record may be byte-packed, so it is copied out).
inline int RecordId(const int* record) {
  int id;
  std::memcpy(&id, record, sizeof id);
  return id;
}

// The record's field as a text view (up to its terminator or width).
inline std::string_view FieldText(const int* record, std::span<const CgiTextField> layout, size_t index) {
  const char* f = reinterpret_cast<const char*>(record) + CgiTextFieldOffset(layout, index);
  return std::string_view(f, strnlen(f, layout[index].width));
}
inline char* FieldAt(int* record, std::span<const CgiTextField> layout, size_t index) {
  return reinterpret_cast<char*>(record) + CgiTextFieldOffset(layout, index);
}
void CopyText(std::string_view value, char* dst, size_t width);

// Reads the reply's value of each field (last field first). keys, when given, replace the
// layout's keys one for one. Family B: every key, a missing one leaves its field empty (0).
// Family A: stops at the first missing key with -18 (what was copied stays), else 0.
int ReadTagFields(std::string_view reply, int* record, std::span<const CgiTextField> layout,
                  std::span<const std::string_view> keys = {});
int ReadLineFields(std::string_view reply, int* record, std::span<const CgiTextField> layout);

// The query of the fields sent, in that order: keys[i] (with its "=") and field sent[i], for the
// non-empty ones. nullopt when a value holds CR or LF.
std::optional<std::string> QueryOfFields(const int* record, std::span<const CgiTextField> layout,
                                         std::span<const uint8_t> sent,
                                         std::span<const std::string_view> keys = {});

// A query of fixed keys whose values are a caller's texts: "k1=v1&k2=v2..." with each value
// percent-encoded by the encoder BuildQuery uses, empty values kept. nullopt for CR or LF.
std::optional<std::string> FixedQuery(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
// One value percent-encoded, or nullopt for CR or LF.
std::optional<std::string> EncodedValue(std::string_view value);

// Leading decimal number of a text (0 without one), as the devices' replies give numbers.
int NumberOf(std::string_view text);

}  // namespace cgi

class CCgiCommandSetB final : public CCgiCommandSet {
 public:
  int Execute(CCamRecord* camera, int* record) override;

  int m_nDvrChannels = 0;
  int m_nChannel = 0;
  int m_nTypeCode = 0;
};

class CCgiCommandSetA final : public CCgiCommandSet {
 public:
  int Execute(CCamRecord* camera, int* record) override;

  int m_nDvrKind = 0;
};
