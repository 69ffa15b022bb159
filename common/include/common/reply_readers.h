// The readers of the cameras' "key=value" replies (CGI answers, parameter pages, inquiry lists):
// where a key counts as found and which text follows it, as pure functions over the reply. Every
// value is a view into the reply; a missing key, or a key without what must follow it, is nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace netdev {

// Where a key counts. The default: its first occurrence anywhere in the reply, its case as written,
// with nothing required after it (callers that write the key with its "=" need no separator).
struct KeyRule {
  // ASCII case ignored in the key (cameras of one family write sensor.Brightness and SENSOR.BRIGHTNESS).
  bool ignoreCase = false;
  // Not empty: an occurrence counts only at the reply's start or right after one of these
  // characters, so "xkey=" of another item is not "key=" ("&" for a query-form list, "\r\n" for a
  // line-per-key page).
  std::string_view itemStarts = {};
  // Not 0: an occurrence right after this character does not count, as it is the tail of a longer
  // key ("JRESOLUTION=" holds "RESOLUTION=").
  char notAfter = 0;
  // What must follow the key at once ("=" for a key written without it).
  std::string_view separator = {};
  // An occurrence without its separator: false, the reader gives nullopt (only the first
  // occurrence is looked at); true, the reader looks on to the key's next occurrence.
  bool searchOn = false;
};

// The key as the rule finds it, with its separator: the position right after them; npos when none.
size_t FindReplyKey(std::string_view reply, std::string_view key, const KeyRule& rule = {});

// The variants: each finds the key by the rule and gives the text that follows it.
// After the key: everything up to the reply's end.
std::optional<std::string_view> ValueAfter(std::string_view reply, std::string_view key, const KeyRule& rule = {});
// "key = value": blanks (space, tab, CR, LF) before and after the "=" that must follow the key;
// the rule's separator is not used. Everything after the blanks behind the "=".
std::optional<std::string_view> SpacedValue(std::string_view reply, std::string_view key, const KeyRule& rule = {});
// A quoted value: the key followed at once by '"'; the text up to the closing '"' (without it), or
// up to the reply's end when none closes it.
std::optional<std::string_view> QuotedValue(std::string_view reply, std::string_view key, const KeyRule& rule = {});
// To the line end: the text after the key up to its line's first CR or LF (a value left empty does
// not take the next line's text).
std::optional<std::string_view> LineValue(std::string_view reply, std::string_view key, const KeyRule& rule = {});

// The text up to the first of the characters ends (all of it when none comes).
std::string_view CutAtAny(std::string_view text, std::string_view ends);
// The number at the start of text as "%d" reads it into an int: blanks (space, tab, CR, LF) and a
// sign allowed, a number outside int's range held to it; nullopt without a digit.
std::optional<int> LeadingNumber(std::string_view text);

// The number as "%d" reads it right after the key's first occurrence (LeadingNumber); nullopt
// without the key or without digits.
std::optional<int> NumberAfter(std::string_view reply, std::string_view key);
// The word as "%s" reads it right after the key's first occurrence (leading white space skipped,
// up to the next white space), at most maxLength characters; nullopt without the key or a word.
std::optional<std::string> WordAfter(std::string_view reply, std::string_view key, size_t maxLength);

}  // namespace netdev
