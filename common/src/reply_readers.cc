/*
 * Picks values out of text replies by key. Most readers share one path: NextCounted finds an
 * occurrence the KeyRule accepts, FindSeparated checks what follows it, and the reader then cuts
 * the value to its form. DelimitedValue does its own search under a DelimiterRule. Except for
 * WordAfter, which copies, and the number readers, results are views into the reply, so its text
 * must outlive them.
 */
#include "common/reply_readers.h"

#include <algorithm>
#include <climits>

namespace netdev {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Wider than Blank by vertical tab and form feed; WordAfter uses it both to skip ahead of a word
// and to end it.
bool White(char c) { return Blank(c) || c == '\v' || c == '\f'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool KeyAt(std::string_view reply, size_t at, std::string_view key, bool ignoreCase) {
  // Testing at against the size first keeps the subtraction from wrapping.
  if (at > reply.size() || reply.size() - at < key.size()) return false;
  if (!ignoreCase) return reply.compare(at, key.size(), key) == 0;
  for (size_t i = 0; i < key.size(); ++i)
    if (Lower(reply[at + i]) != Lower(key[i])) return false;
  return true;
}

size_t NextOccurrence(std::string_view reply, std::string_view key, size_t from, bool ignoreCase) {
  if (!ignoreCase) return reply.find(key, from);
  for (size_t at = from; at <= reply.size() && reply.size() - at >= key.size(); ++at)
    if (KeyAt(reply, at, key, true)) return at;
  return std::string_view::npos;
}

// The next occurrence of key at or after from that the rule counts (its item start, the character
// before it); npos when none.
size_t NextCounted(std::string_view reply, std::string_view key, size_t from, const KeyRule& rule) {
  for (size_t at = NextOccurrence(reply, key, from, rule.ignoreCase); at != std::string_view::npos;
       at = NextOccurrence(reply, key, at + 1, rule.ignoreCase)) {
    // A match at the very start of the reply passes both tests. With key "id" and itemStarts "&",
    // "uid=1&id=2" skips the match inside "uid" and counts the one at index 6.
    if (!rule.itemStarts.empty() && at != 0 && rule.itemStarts.find(reply[at - 1]) == std::string_view::npos)
      continue;
    if (rule.notAfter != 0 && at != 0 && reply[at - 1] == rule.notAfter) continue;
    return at;
  }
  return std::string_view::npos;
}

// The start of the value behind the first counted occurrence whose separator follows it
// (separated(end of key) gives the value's start or npos), or behind the first occurrence only
// when the rule does not look on.
template <typename Separated>
size_t FindSeparated(std::string_view reply, std::string_view key, const KeyRule& rule, Separated separated) {
  for (size_t at = NextCounted(reply, key, 0, rule); at != std::string_view::npos;
       at = NextCounted(reply, key, at + 1, rule)) {
    // A key without its separator is passed over only under searchOn; otherwise the first counted
    // occurrence decides alone.
    if (const size_t value = separated(at + key.size()); value != std::string_view::npos) return value;
    if (!rule.searchOn) break;
  }
  return std::string_view::npos;
}

size_t AfterSeparator(std::string_view reply, size_t at, std::string_view separator) {
  // at is the end of a matched key, so it is at most the reply's size and substr cannot throw. An
  // empty separator matches everywhere and returns at unchanged.
  return reply.substr(at, separator.size()) == separator ? at + separator.size() : std::string_view::npos;
}

std::optional<std::string_view> From(std::string_view reply, size_t at) {
  if (at == std::string_view::npos) return std::nullopt;
  return reply.substr(at);
}

}  // namespace

size_t FindReplyKey(std::string_view reply, std::string_view key, const KeyRule& rule) {
  return FindSeparated(reply, key, rule, [&](size_t at) { return AfterSeparator(reply, at, rule.separator); });
}

std::optional<std::string_view> ValueAfter(std::string_view reply, std::string_view key, const KeyRule& rule) {
  return From(reply, FindReplyKey(reply, key, rule));
}

// Accepts blanks on both sides of an equals sign and does not use rule.separator: "key = 5" gives
// "5". Blanks include line ends, so the value may start on a later line.
std::optional<std::string_view> SpacedValue(std::string_view reply, std::string_view key, const KeyRule& rule) {
  return From(reply, FindSeparated(reply, key, rule, [&](size_t i) {
                while (i < reply.size() && Blank(reply[i])) ++i;
                if (i >= reply.size() || reply[i] != '=') return std::string_view::npos;
                ++i;
                while (i < reply.size() && Blank(reply[i])) ++i;
                return i;
              }));
}

std::optional<std::string_view> QuotedValue(std::string_view reply, std::string_view key, const KeyRule& rule) {
  const size_t at = FindSeparated(reply, key, rule, [&](size_t i) {
    i = AfterSeparator(reply, i, rule.separator);
    // When the separator is missing i is npos, which fails the size test, so the reply is not
    // indexed with it.
    return i < reply.size() && reply[i] == '"' ? i + 1 : std::string_view::npos;
  });
  if (at == std::string_view::npos) return std::nullopt;
  // If the closing quote is missing, the value runs to the end of the reply.
  return CutAtAny(reply.substr(at), "\"");
}

std::optional<std::string_view> LineValue(std::string_view reply, std::string_view key, const KeyRule& rule) {
  const auto value = ValueAfter(reply, key, rule);
  if (!value) return std::nullopt;
  return CutAtAny(*value, "\r\n");
}

// Finds key, then before, then decides how the value ends: at a closing quote, at after, or at the
// next blank. With key "name", before "=" and after ";", "name=cam 1;" gives "cam 1"; without
// after it gives "cam".
std::optional<std::string_view> DelimitedValue(std::string_view reply, std::string_view key, std::string_view before,
                                               std::optional<std::string_view> after, const DelimiterRule& rule) {
  using Lead = DelimiterRule::Lead;
  using Quote = DelimiterRule::Quote;
  constexpr size_t npos = std::string_view::npos;
  const size_t at = reply.find(key);
  if (at == npos) return std::nullopt;
  // With beforeFromKey the search starts at the key itself, so before may be part of the key's own
  // text.
  size_t p = reply.find(before, rule.beforeFromKey ? at : at + key.size());
  if (p == npos) return std::nullopt;
  p += before.size();
  const bool white = rule.lead == Lead::kWhite || (rule.lead == Lead::kWhiteWithoutBefore && before.empty());
  if (white)
    while (p < reply.size() && Blank(reply[p])) ++p;
  else if (rule.lead == Lead::kSpacesAndTabs)
    while (p < reply.size() && (reply[p] == ' ' || reply[p] == '\t')) ++p;
  // When an empty after counts, it is found right at p and the value is empty; when it does not
  // count, the value is read as a word.
  const bool hasAfter = after && (!after->empty() || rule.emptyAfterCounts);
  // kAlways honours a quote by itself, kLiteral keeps it as part of the value, and the other
  // settings honour it only together with an after.
  const bool quoted = p < reply.size() && reply[p] == '"' &&
                      (rule.quote == Quote::kAlways || (hasAfter && rule.quote != Quote::kLiteral));
  if (quoted) {
    const size_t close = reply.find('"', p + 1);
    // Only kAlways accepts an unclosed quote and takes the rest of the reply.
    if (close != npos || rule.quote == Quote::kAlways) return reply.substr(p + 1, close == npos ? npos : close - p - 1);
    // The quote was never closed: drop it and read a plain word. Under the remaining settings the
    // quote stays as the word's first character.
    if (rule.quote == Quote::kWithAfterDrop) ++p;
  } else if (hasAfter) {
    if (size_t end = reply.find(*after, p); end != npos) {
      if (rule.trimBeforeAfter)
        while (end > p && Blank(reply[end - 1])) --end;
      return reply.substr(p, end - p);
    }
    // Without this rule a missing after falls through to the word ending at a blank.
    if (rule.afterMissingFails) return std::nullopt;
  }
  if (rule.wordSkipsWhite)
    while (p < reply.size() && Blank(reply[p])) ++p;
  size_t end = p;
  while (end < reply.size() && !Blank(reply[end])) ++end;
  if (end == p && rule.emptyWordFails) return std::nullopt;
  return reply.substr(p, end - p);
}

// When none of the ends occurs, find_first_of gives npos and min turns that into the whole text.
std::string_view CutAtAny(std::string_view text, std::string_view ends) {
  return text.substr(0, std::min(text.find_first_of(ends), text.size()));
}

std::optional<int> LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && Blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = i;
  long long n = 0;
  // The cap at 2^40 is far above the int range, yet ten times it still fits a long long, so no run
  // of digits overflows. "99999999999" ends up as INT_MAX through the clamp below.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = std::min<long long>(n * 10 + (text[i] - '0'), 1LL << 40);
  if (i == digits) return std::nullopt;
  if (negative) n = -n;
  return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

std::optional<int> NumberAfter(std::string_view reply, std::string_view key) {
  const auto value = ValueAfter(reply, key);
  return value ? LeadingNumber(*value) : std::nullopt;
}

// A word longer than maxLength is cut, not refused. No word at all, or a maxLength of zero, gives
// nullopt.
std::optional<std::string> WordAfter(std::string_view reply, std::string_view key, size_t maxLength) {
  auto rest = ValueAfter(reply, key);
  if (!rest) return std::nullopt;
  while (!rest->empty() && White(rest->front())) rest->remove_prefix(1);
  size_t n = 0;
  while (n < rest->size() && n < maxLength && !White((*rest)[n])) ++n;
  if (n == 0) return std::nullopt;
  return std::string(rest->substr(0, n));
}

}  // namespace netdev
