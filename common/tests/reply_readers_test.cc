// The reply readers: one table, a column per variant (after the key, "key = value", quoted, to the
// line end) over the same reply, key and rule, with rows for each rule and the bad inputs (empty,
// truncated right after the key, a key without its separator, a key inside a longer one).
#include "common/reply_readers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using netdev::KeyRule;
using Text = std::optional<std::string_view>;
// The tables keep a missing value apart from an empty one: for the key "key=" before a line end
// the line column expects "", while a missing key expects nullopt.
constexpr Text kNone = std::nullopt;

// The separator must follow the key, and only the key's first occurrence is tried: in
// "keyX=1&key=2" an X stands after the first "key", so the result is nullopt.
constexpr KeyRule kEquals{.separator = "="};
// With searchOn a failed occurrence is passed over: the same "keyX=1&key=2" now gives "2".
constexpr KeyRule kEqualsOn{.separator = "=", .searchOn = true};
constexpr KeyRule kNoCase{.ignoreCase = true};
// The key counts at the reply's start or right after one of the itemStarts characters, so
// "xkey=1&key=2&z" skips the "key" inside "xkey" and gives "2&z".
constexpr KeyRule kItems{.itemStarts = "&\r\n", .separator = "=", .searchOn = true};
// An occurrence right after J is passed over and the search goes on, although searchOn is not set:
// "JRESOLUTION=3&RESOLUTION=5" gives "5".
constexpr KeyRule kNotAfterJ{.notAfter = 'J'};

TEST(ReplyReaders, EachVariantOverOneTable) {
  struct Case {
    const char* name;
    std::string_view reply, key;
    KeyRule rule;
    // One expected result for each reader. For " = 7 \r\nx=1" after the key, the spaced column
    // drops the blanks and the = but runs on over the line end ("7 \r\nx=1"), while the line
    // column keeps them and stops at the CR (" = 7 ").
    Text after, spaced, quoted, line;
  };
  // A key that already holds its = leaves the spaced column at nullopt, since no second = follows.
  // A separator named in the rule serves as that =, so kEquals gives both columns the same text.
  const Case cases[] = {
      {"plain key with its =", "a=1\r\nkey=42\r\nb=2", "key=", {}, "42\r\nb=2", kNone, kNone, "42"},
      {"the first occurrence counts", "key=1\nkey=2", "key=", {}, "1\nkey=2", kNone, kNone, "1"},
      {"blanks around =", "key = 7 \r\nx=1", "key", {}, " = 7 \r\nx=1", "7 \r\nx=1", kNone, " = 7 "},
      {"blanks before = across a line break", "key\n=\t7", "key", {}, "\n=\t7", "7", kNone, ""},
      {"quoted value", "name=\"cam one\" next", "name=", {}, "\"cam one\" next", kNone, "cam one", "\"cam one\" next"},
      {"quoted with its separator", "name=\"v\"", "name", kEquals, "\"v\"", "\"v\"", "v", "\"v\""},
      {"an unclosed quote runs to the end", "k=\"abc", "k=", {}, "\"abc", kNone, "abc", "\"abc"},
      {"an empty quote", "k=\"\"", "k=", {}, "\"\"", kNone, "", "\"\""},
      {"empty value at a line end", "key=\r\nnext=1", "key=", {}, "\r\nnext=1", kNone, kNone, ""},
      {"missing key", "a=1&b=2", "key", {}, kNone, kNone, kNone, kNone},
      {"empty reply", "", "key", {}, kNone, kNone, kNone, kNone},
      {"truncated right after the key", "x=1&key", "key", {}, "", kNone, kNone, ""},
      {"separator missing at the first occurrence", "keyX=1&key=2", "key", kEquals, kNone, kNone, kNone, kNone},
      {"looking on to a separated occurrence", "keyX=1&key=2", "key", kEqualsOn, "2", "2", kNone, "2"},
      {"truncated inside the separator", "key", "key", kEquals, kNone, kNone, kNone, kNone},
      {"case ignored", "SENSOR.Brightness = 5", "sensor.brightness", kNoCase, " = 5", "5", kNone, " = 5"},
      {"case kept by default", "SENSOR.Brightness=5", "sensor.brightness", {}, kNone, kNone, kNone, kNone},
      {"an item's start: not inside a longer key", "xkey=1&key=2&z", "key", kItems, "2&z", "2&z", kNone, "2&z"},
      {"an item's start at a line start", "a=1\nkey=v\r\n", "key", kItems, "v\r\n", "v\r\n", kNone, "v"},
      {"an item's start at the reply's start", "key=0", "key", kItems, "0", "0", kNone, "0"},
      {"not after a character", "JRESOLUTION=3&RESOLUTION=5", "RESOLUTION=", kNotAfterJ, "5", kNone, kNone, "5"},
      {"not after: at the start", "RESOLUTION=4", "RESOLUTION=", kNotAfterJ, "4", kNone, kNone, "4"},
      {"empty key is the reply's start", "v=1", "", {}, "v=1", kNone, kNone, "v=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four readers get the same reply, key and rule, so where one column differs from another,
    // the cut made after the key is the cause and not the search for it.
    EXPECT_EQ(netdev::ValueAfter(c.reply, c.key, c.rule), c.after);
    EXPECT_EQ(netdev::SpacedValue(c.reply, c.key, c.rule), c.spaced);
    EXPECT_EQ(netdev::QuotedValue(c.reply, c.key, c.rule), c.quoted);
    EXPECT_EQ(netdev::LineValue(c.reply, c.key, c.rule), c.line);
  }
}

// The two readers judge the same text on their own: "v=abc" has a word but no number, and
// "99999999999999" is held to 2147483647 as a number but kept digit for digit as a word.
TEST(ReplyReaders, NumbersAndWordsAfterTheKey) {
  struct Case {
    const char* name;
    std::string_view reply, key;
    // Limits the word alone; NumberAfter is not given it. With 4, "abcdefgh" is cut to "abcd".
    size_t maxLength;
    std::optional<int> number;
    std::optional<std::string> word;
  };
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
  // int, and negating it would give a wider type.
  const Case cases[] = {
      {"number and word", "port=554 x", "port=", 63, 554, "554"},
      {"blanks and a sign", "v=  -12", "v=", 63, -12, "-12"},
      {"held to int's range", "v=99999999999999", "v=", 63, 2147483647, "99999999999999"},
      {"below int's range", "v=-99999999999999", "v=", 63, -2147483647 - 1, "-99999999999999"},
      {"no digits", "v=abc", "v=", 63, std::nullopt, "abc"},
      {"nothing after the key", "v=", "v=", 63, std::nullopt, std::nullopt},
      {"missing key", "w=1", "v=", 63, std::nullopt, std::nullopt},
      {"a vertical tab is white space to the word, not to the number", "v=\v5", "v=", 63, std::nullopt, "5"},
      {"the word is cut at its limit", "name=abcdefgh", "name=", 4, std::nullopt, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(netdev::NumberAfter(c.reply, c.key), c.number);
    EXPECT_EQ(netdev::WordAfter(c.reply, c.key, c.maxLength), c.word);
  }
}

// The delimited cut under the rules its families use, one column each: the default (spaces and
// tabs skipped), a leading quote running to its close with a missing closing text failing, a quote
// counting only with a closing text, white space skipped only without an opening text, and the
// opening text looked for from the key on (exact, and white space trimmed).
TEST(ReplyReaders, DelimitedValueUnderEachRule) {
  using netdev::DelimiterRule;
  using Lead = DelimiterRule::Lead;
  using Quote = DelimiterRule::Quote;
  // A rule's position here is its column in Case::value, so inserting or reordering rules means
  // reordering the values in every row.
  constexpr DelimiterRule kRules[] = {
      {},
      {.quote = Quote::kAlways, .emptyAfterCounts = true, .afterMissingFails = true, .trimBeforeAfter = true},
      {.quote = Quote::kWithAfterDrop, .trimBeforeAfter = true},
      {.lead = Lead::kWhiteWithoutBefore, .wordSkipsWhite = true},
      {.beforeFromKey = true, .lead = Lead::kNone, .afterMissingFails = true, .wordSkipsWhite = true, .emptyWordFails = true},
      {.beforeFromKey = true, .lead = Lead::kWhite, .trimBeforeAfter = true},
  };
  struct Case {
    const char* name;
    // An empty before means that no opening text is asked for. With beforeFromKey the search
    // starts at the key itself, so an empty one matches there at once and the key becomes part of
    // the value: rules 4 and 5 give "k=" for the key "k=".
    std::string_view reply, key, before;
    // nullopt names no closing text, which differs from an empty one: for "k=abc" with "" as the
    // closing text, rule 1 gives "" and the others "abc".
    Text after;
    // Sized by the rule count. A row with fewer values still compiles, and its missing columns
    // then expect nullopt.
    Text value[std::size(kRules)];
  };
  // clang-format off
  const Case cases[] = {
      {"opening and closing tags", "<m>  XNP 6 </m>", "", "<m>", "</m>", {"XNP 6 ", "XNP 6", "XNP 6", "  XNP 6 ", "  XNP 6 ", "XNP 6"}},
      {"key, = and a line end", "a=1\r\nModel = Q1 \r\nb=2", "Model", "=", "\r", {"Q1 ", "Q1", "Q1", " Q1 ", " Q1 ", "Q1"}},
      {"missing key", "a=1", "Model", "=", "\r", {kNone, kNone, kNone, kNone, kNone, kNone}},
      {"opening text missing", "Model Q1", "Model", "=", kNone, {kNone, kNone, kNone, kNone, kNone, kNone}},
      {"opening text only before the key", "=x Model", "Model", "=", kNone, {kNone, kNone, kNone, kNone, kNone, kNone}},
      {"empty value before the closing text", "v=;x", "v", "=", ";", {"", "", "", "", "", ""}},
      {"empty value at the text's end", "v=", "v", "=", kNone, {"", "", "", "", kNone, ""}},
      {"key at the text's end, an opening text named", "a=1 v", "v", "=", kNone, {kNone, kNone, kNone, kNone, kNone, kNone}},
      {"key at the text's end, no opening text", "a=1 v", "v", "", kNone, {"", "", "", "", "v", "v"}},
      {"closing text missing", "v= ab cd", "v", "=", ";", {"ab", kNone, "ab", "ab", kNone, "ab"}},
      {"a closed quote", "k= \"a b\";", "k", "=", ";", {"\"a b\"", "a b", "a b", " \"a b\"", " \"a b\"", "\"a b\""}},
      {"an unclosed quote", "k=\"a b", "k", "=", ";", {"\"a", "a b", "a", "\"a", kNone, "\"a"}},
      {"a quote without a closing text", "k=\"a b\"", "k", "=", kNone, {"\"a", "a b", "\"a", "\"a", "\"a", "\"a"}},
      {"an empty closing text", "k=abc", "k", "=", "", {"abc", "", "abc", "abc", "abc", "abc"}},
      {"line breaks before the value", "k=\r\n\tv w", "k=", "", kNone, {"", "", "", "v", "k=", "k="}},
      {"empty reply", "", "", "", kNone, {"", "", "", "", kNone, ""}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // As an example, "v= ab cd" lacks its closing ";": rules 1 and 4 fail because they set
    // afterMissingFails, and the other four fall back to the first word, "ab".
    for (size_t r = 0; r < std::size(kRules); ++r) {
      // The trace carries the rule's index as well as the row's name, since one row makes six
      // checks on the same source line.
      SCOPED_TRACE(std::string(c.name) + ", rule " + std::to_string(r));
      EXPECT_EQ(netdev::DelimitedValue(c.reply, c.key, c.before, c.after, kRules[r]), c.value[r]);
    }
  }
}

// The earliest character in the text wins, whatever its place in the set: "a&b\nc" ends at the &
// in position 1. If none occurs, or the set is empty, the text comes back whole.
TEST(ReplyReaders, CutAtAnyEndsAtTheFirstOfItsCharacters) {
  EXPECT_EQ(netdev::CutAtAny("a&b\nc", "&\r\n"), "a");
  EXPECT_EQ(netdev::CutAtAny("abc", "&"), "abc");
  EXPECT_EQ(netdev::CutAtAny("", "&"), "");
  EXPECT_EQ(netdev::CutAtAny("abc", ""), "abc");
}

}  // namespace
