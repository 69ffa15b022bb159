// The cut of a value out of a CGI reply, every variant side by side: one row per reply and
// patterns, one column per variant (kFail: E_FAIL).
#include <gtest/gtest.h>

#include <string>

#include "framework_a/cgi_request.h"

namespace {

using generic::ReplyCut;

// One function cuts a value out of a reply in six ways, and the table holds what each way gives
// for the same input, so a change to one variant shows at once if it alters another. The first
// test runs every row through every variant; the second checks the limits of the output buffer.
// The order of this array is also the order of the expected values in each row, so the two must be
// changed together.
constexpr ReplyCut kVariants[] = {ReplyCut::kGenerationA,    ReplyCut::kCgiProperty,    ReplyCut::kSecondVersion,
                                  ReplyCut::kFrameworkB,     ReplyCut::kFrameworkB2012, ReplyCut::kOlderForm};
// A null pointer marks an expected failure. It must stay distinct from "", which means that the
// call succeeds and the value is empty.
constexpr const char* kFail = nullptr;

// The rows share their arguments across all variants, so the columns can be compared directly. For
// "v= 5 ;" with the end ";" the first four give "5", while the 2012 build and the older form keep
// the blanks and give " 5 ".
struct Row {
  // May be null, in which case every variant fails.
  const char* reply;
  // An empty pattern matches at the start of the reply. A null one is a failure for generation A
  // and the second version, while the other four read from the start.
  const char* pattern;
  // Searched only behind the first pattern: in "=1 v" the "=" stands before the v, so all variants
  // fail. When it is null or empty the older form starts at the first pattern itself and returns
  // "v=1" where the others return "1".
  const char* pattern2;
  // With null the value ends at a blank, though generation A still takes a quoted value whole. An
  // empty end gives generation A an empty value. If the end is given but not in the reply,
  // generation A fails unless the value opens with a quote; the others fall back to the first
  // blank, so "k=abc" with ";" still gives "abc".
  const char* end;
  // Counts the terminating zero: with 4, "a=123456" gives "123". It must not exceed the 64 bytes
  // of the buffer in the test below.
  int size;
  // generation A, its property reads, the second version, framework B, its 2012 build, the older form
  const char* value[6];
};

// clang-format off
constexpr Row kRows[] = {
    // generation A's property reads
    {"HTTP/1.1 200 OK\r\n\r\nbrightness=50\r\ncontrast=3", "brightness=", "", "", 32, {"", "50", "50", "50", "50", "brightness=50"}},
    {"<m>  XNP-6320H  </m>", "<m>", "", "</m>", 32, {"XNP-6320H", "XNP-6320H", "XNP-6320H", "XNP-6320H", "XNP-6320H  ", "<m>  XNP-6320H  "}},
    {"<m>\" a b \"</m>", "<m>", "", "</m>", 32, {" a b ", " a b ", " a b ", "\" a b \"", "\" a b \"", "<m>\" a b \""}},
    {"Model: x = Q1 ;", "Model", "=", ";", 32, {"Q1", "Q1", "Q1", "Q1", " Q1 ", " Q1 "}},
    {"HTTP/1.1 200 OK", "", "", "", 32, {"", "HTTP/1.1", "HTTP/1.1", "HTTP/1.1", "HTTP/1.1", "HTTP/1.1"}},
    {"a=1", "b=", "", "", 32, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"a=1", "a", ":", "", 32, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"a=12 34", "a=", "", "</x>", 32, {kFail, "12", "12", "12", "12", "a=12"}},
    {"a=\"12 34", "a=", "", ";", 32, {"12 34", "12", "\"12", "\"12", "\"12", "a=\"12"}},
    {"a=", "a=", "", "", 32, {"", "", "", "", "", "a="}},
    {"a=123456", "a=", "", "", 4, {"", "123", "123", "123", "123", "a=1"}},
    // generation A's values
    {"Channel.0.Preset.3.Name=Door\r\n", "Preset.3.Name", "=", nullptr, 32, {"Door", "Door", "Door", "Door", "Door", "Door"}},
    {"Preset.3.Name:Door", "Preset.3.Name", "=", nullptr, 32, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"x", "Preset.1.Name", "=", nullptr, 32, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"k= \"a b\" z", "k", "=", "z", 32, {"a b", "a b", "a b", "\"a b\"", " \"a b\" ", " \"a b\" "}},
    {"k=abc", "k", "=", ";", 32, {kFail, "abc", "abc", "abc", "abc", "abc"}},
    // framework B's
    {"a=1\r\nbright=55 x", "bright", "=", nullptr, 64, {"55", "55", "55", "55", "55", "55"}},
    {"model=\"XC 5\"\r\n", "model", "=", nullptr, 64, {"XC 5", "\"XC", "\"XC", "\"XC", "\"XC", "\"XC"}},
    {"model=\"XC 5\";", "model=", nullptr, ";", 64, {"XC 5", "XC 5", "XC 5", "\"XC 5\"", "\"XC 5\"", "model=\"XC 5\""}},
    {"v= \t 12", "v", "=", nullptr, 64, {"12", "12", "12", "12", "12", "12"}},
    {"v=ab cd  \r\n;", "v=", nullptr, ";", 64, {"ab cd", "ab cd", "ab cd", "ab cd", "ab cd  \r\n", "v=ab cd  \r\n"}},
    {"v=ab cd", "v=", nullptr, ";", 64, {kFail, "ab", "ab", "ab", "ab", "v=ab"}},
    {"v=abcdef", "v=", nullptr, nullptr, 4, {"abc", "abc", "abc", "abc", "abc", "v=a"}},
    {"first second", "", nullptr, nullptr, 64, {"first", "first", "first", "first", "first", "first"}},
    {"v=1", "v=", "", nullptr, 64, {"1", "1", "1", "1", "1", "v=1"}},
    {"v=1", "w", nullptr, nullptr, 64, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"v 1", "v", "=", nullptr, 64, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"v=", "v=", nullptr, nullptr, 64, {"", "", "", "", "", "v="}},
    // framework B's 2012 build
    {"port = 8554\r\n", "port", "=", "\r", 64, {"8554", "8554", "8554", "8554", " 8554", " 8554"}},
    {"port = 8554\r\n", "port", "=", nullptr, 64, {"8554", "8554", "8554", "8554", "8554", "8554"}},
    {"name: \"XC 5\" ;x", "name:", nullptr, ";", 64, {"XC 5", "XC 5", "XC 5", "\"XC 5\"", "\"XC 5\" ", "name: \"XC 5\" "}},
    {"name:\r\n\t XC-5 rest", "name:", nullptr, nullptr, 64, {"", "", "", "", "XC-5", "name:"}},
    {"v=;", "v=", nullptr, ";", 64, {"", "", "", "", "", "v="}},
    {"v=abcdef;", "v=", nullptr, ";", 4, {"abc", "abc", "abc", "abc", "abc", "v=a"}},
    {"  first second", "", nullptr, nullptr, 64, {"first", "first", "first", "first", "first", "first"}},
    {"v=  \r\n", "v=", nullptr, nullptr, 64, {"", "", "", "", "", "v="}},
    {"=1 v", "v", "=", nullptr, 64, {kFail, kFail, kFail, kFail, kFail, kFail}},
    // the older form
    {"bright=55 contrast=40", "bright", "=", "", 64, {"", "55", "55", "55", "55", "55"}},
    {"bright=55;contrast=40", "bright", "=", ";", 64, {"55", "55", "55", "55", "55", "55"}},
    {"bright=55 contrast=40", "bright", "=", ";", 64, {kFail, "55", "55", "55", "55", "55"}},
    {"v= 5 ;", "v", "=", ";", 64, {"5", "5", "5", "5", " 5 ", " 5 "}},
    {"v=   ", "v", "=", "", 64, {"", "", "", "", "", kFail}},
    {"v 5", "v", "=", "", 64, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"x=5", "v", "=", "", 64, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"v5", "v", "", "", 64, {"", "5", "5", "5", "5", "v5"}},
    // the second version
    {"Input1= 1\r\n", "Input", "=", nullptr, 8, {"1", "1", "1", "1", "1", "1"}},
    {"name=\"a b\" rest", "name", "=", "\"", 8, {"a b", "a b", "a b", "", "", ""}},
    {"name=\"a b\" rest", "name", "=", nullptr, 8, {"a b", "\"a", "\"a", "\"a", "\"a", "\"a"}},
    {"name=\"a;b\";c", "name", "=", ";", 8, {"a;b", "a;b", "a;b", "\"a", "\"a", "\"a"}},
    {"name=x y ;z", "name", "=", ";", 8, {"x y", "x y", "x y", "x y", "x y ", "x y "}},
    {"name=xy z", "name", "=", ";", 8, {kFail, "xy", "xy", "xy", "xy", "xy"}},
    {"name=\"xy z", "name", "=", "\"", 8, {"xy z", "xy", "\"xy", "", "", ""}},
    {"abc", "name", "=", nullptr, 8, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"name:1", "name", "=", nullptr, 8, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {"name=", "name", "=", nullptr, 8, {"", "", "", "", "", kFail}},
    {"name=0123456789abcdef", "name", "=", nullptr, 8, {"0123456", "0123456", "0123456", "0123456", "0123456", "0123456"}},
    // where the variants part
    {"v=1", nullptr, nullptr, nullptr, 64, {kFail, "v=1", kFail, "v=1", "v=1", "v=1"}},
    {"k=\"a b", "k=", nullptr, nullptr, 64, {"a b", "\"a", "\"a", "\"a", "\"a", "k=\"a"}},
    {"k=\"a b", "k=", nullptr, ";", 64, {"a b", "a", "\"a", "\"a", "\"a", "k=\"a"}},
    {"k=abc", "k=", nullptr, "", 64, {"", "abc", "abc", "abc", "abc", "k=abc"}},
    {"a=1 b=2", "b", "a", nullptr, 64, {kFail, kFail, kFail, kFail, kFail, kFail}},
    {nullptr, "a", nullptr, nullptr, 64, {kFail, kFail, kFail, kFail, kFail, kFail}},
};
// clang-format on

std::string Shown(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

TEST(ReplyCut, EveryVariantOfEveryRow) {
  for (const Row& r : kRows) {
    for (size_t v = 0; v < std::size(kVariants); ++v) {
      // Filled anew for each call, so neither a value left by the previous variant nor a call that
      // reports success without writing can pass.
      char out[64] = "untouched";
      const HRESULT hr = generic::CutReplyValue(kVariants[v], r.reply, r.pattern, r.pattern2, r.end, out, r.size);
      // Built before the checks so that any failure names its variant and row; null and empty
      // arguments are shown differently, as the variants treat them differently.
      const std::string where = "variant " + std::to_string(v) + " reply " + Shown(r.reply) + " patterns " +
                                Shown(r.pattern) + " " + Shown(r.pattern2) + " end " + Shown(r.end);
      // This compares pointers and not text, so a row expecting "" goes to the other branch.
      if (r.value[v] == kFail) {
        EXPECT_EQ(hr, E_FAIL) << where;
      } else {
        // A wrong result here ends the whole test, because the buffer would hold nothing worth
        // comparing. The checks above and below only record their failure and go on to the next
        // variant.
        ASSERT_EQ(hr, S_OK) << where;
        EXPECT_STREQ(out, r.value[v]) << where;
      }
    }
  }
}

// An oversized value is cut to the buffer and nothing is written past it, in every variant.
TEST(ReplyCut, OversizedValueStaysInsideTheBuffer) {
  // The value is 10000 characters long and properly ended by ";", so only the buffer size can
  // shorten it.
  const std::string big = "v=" + std::string(10000, 'x') + ";";
  for (ReplyCut cut : kVariants) {
    char out[8] = {};
    // The call is told of 7 bytes, one fewer than there are. Six characters and the terminating
    // zero fill them, and the z in the last byte reveals a write that goes one too far.
    out[7] = 'z';
    ASSERT_EQ(generic::CutReplyValue(cut, big.c_str(), "v", "=", ";", out, 7), S_OK);
    EXPECT_STREQ(out, "xxxxxx");
    EXPECT_EQ(out[7], 'z');
    // With no buffer and size 0 the call still reports whether the patterns were found, and it
    // must not write through the null pointer.
    EXPECT_EQ(generic::CutReplyValue(cut, big.c_str(), "v", "=", nullptr, nullptr, 0), S_OK);
  }
}

}  // namespace
