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

// How a value between delimiters is cut: the families that name a key with the text that opens its
// value and the text that closes it (settings files, CGI property pages) each trim its edges their
// own way, and drivers rely on each way. The default: spaces and tabs skipped behind the opening
// text, quotes part of the value.
struct DelimiterRule {
  // What is skipped in front of the value.
  enum class Lead : unsigned char {
    kNone,
    kSpacesAndTabs,
    kWhite,               // space, tab, CR, LF
    kWhiteWithoutBefore,  // white space, but only when no opening text is named
  };
  // What a leading '"' does.
  enum class Quote : unsigned char {
    kLiteral,        // it is part of the value
    kAlways,         // the value runs to the closing '"', or to the reply's end
    kWithAfter,      // as kAlways when a closing text is named and a '"' closes; else the first word, quote kept
    kWithAfterDrop,  // as kWithAfter, but the first word behind the quote
  };
  // The opening text is looked for from where the key starts, not behind it; an empty one then
  // starts the value at the key.
  bool beforeFromKey = false;
  Lead lead = Lead::kSpacesAndTabs;
  Quote quote = Quote::kLiteral;
  // An empty closing text matches at once (an empty value); else it names none.
  bool emptyAfterCounts = false;
  // A closing text that does not come: nullopt; else the first word.
  bool afterMissingFails = false;
  // White space in front of the closing text is not part of the value.
  bool trimBeforeAfter = false;
  // Without a closing text the first word is looked for behind any white space.
  bool wordSkipsWhite = false;
  // An empty first word: nullopt; else the empty value.
  bool emptyWordFails = false;
};

// Delimited: the key's first occurrence, then the opening text before (empty: none), then the value
// up to the closing text after (nullopt: none), cut by the rule; a value with nothing else to end it
// ends at the first white space. nullopt when the key or the opening text is missing, and as the
// rule says.
std::optional<std::string_view> DelimitedValue(std::string_view reply, std::string_view key, std::string_view before,
                                               std::optional<std::string_view> after, const DelimiterRule& rule = {});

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
