// Line, token, entry-list, key-scan, time and weekday helpers of the configuration texts.
#include "encp/encp_classes.h"
#include "encp/encp_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>

namespace {

// Each call cuts the first line off the caller's string and returns it with its line end, so a
// loop can use up a text in place. A last piece without a line end comes back as it is. A blank
// line gives "\n" and a used-up text gives "", which is how a caller tells the two apart.
TEST(EncpText, PopLine) {
  std::string text = "a=1\nb=2\nlast";
  EXPECT_EQ(encp_PopLine(text), "a=1\n");
  EXPECT_EQ(text, "b=2\nlast");
  EXPECT_EQ(encp_PopLine(text), "b=2\n");
  EXPECT_EQ(encp_PopLine(text), "last");
  EXPECT_EQ(text, "");
  EXPECT_EQ(encp_PopLine(text), "");
  text = "\n\n";
  EXPECT_EQ(encp_PopLine(text), "\n");
  EXPECT_EQ(text, "\n");
}

// The source is split at the characters of the delimiter set and the last non-empty token is
// copied out, so a whole "key=value" line yields its value. The set decides what survives: A
// strips quotes and splits at "=", B keeps quotes, C keeps "=".
TEST(EncpText, LastToken) {
  struct Case {
    const char* name;
    const char* source;
    const char* delimiters;
    const char* expected;
  } cases[] = {
      {"quoted a=b with set A gives b", "\"a=b\"\n", kEncpDelimitersA, "b"},
      {"plain value", "80\n", kEncpDelimitersA, "80"},
      {"quoted value", "\"cam 1\"\n", kEncpDelimitersA, "cam 1"},
      {"set B keeps quotes", "\"x\"\n", kEncpDelimitersB, "\"x\""},
      {"set C keeps equals", "a=b\n", kEncpDelimitersC, "a=b"},
      {"no token leaves dest", "\n\n", kEncpDelimitersC, "before"},
      {"empty source leaves dest", "", kEncpDelimitersA, "before"},
      {"shorter last token", "longtoken=ab", "=", "ab"},
  };
  for (const Case& c : cases) {
    // Filled beforehand because a source without a token must leave the field alone rather than
    // clear it. Callers therefore need their default in place before the call.
    char dest[64] = "before";
    encp_LastToken(dest, c.source, c.delimiters);
    EXPECT_STREQ(dest, c.expected) << c.name;
  }
  char small[8] = {};
  // No size is passed, yet 200 characters end as seven plus the terminator in this 8-byte array.
  encp_LastToken(small, std::string(200, 'x'), "\n");
  EXPECT_STREQ(small, "xxxxxxx");  // cut to the field, never past it
}

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// digit, so "12ab" gives 12. Numbers beyond the int range stick at INT_MAX or INT_MIN. A result of
// 0 can mean "0", no number or no text, so it can't serve as an error sign.
TEST(EncpText, Atoi) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"abc", 0}, {"12ab", 12}, {"  -5", -5}, {"+7", 7}, {"", 0},
               {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}};
  for (const Case& c : cases) EXPECT_EQ(encp_Atoi(c.text), c.value) << c.text;
  // A null pointer counts as a text without a number; the C library's atoi gives no such promise.
  EXPECT_EQ(encp_Atoi(nullptr), 0);
}

// A key matches anywhere in a line, and keys are tried in table order until one fits, so one line
// reports one key at most. Since "server_port" contains "port", the longer key has to stand first
// in a table.
TEST(EncpText, KeyScanTakesTheFirstKeyOfTheTableInALine) {
  const char* text = "server_port=80\nport=554\n";
  std::map<std::string, std::string> got;
  const char* serverFirst[] = {"server_port", "port"};
  // The callback gets the key's index in the table and the value, so the table's order also fixes
  // the meaning of k.
  encp_ScanKeys(text, serverFirst, kEncpDelimitersA, 0, [&](int k, const char* v) { got[serverFirst[k]] = v; });
  EXPECT_EQ(got["server_port"], "80");
  EXPECT_EQ(got["port"], "554");

  got.clear();
  const char* portFirst[] = {"port", "server_port"};
  // Values are appended with ";" instead of assigned, so that a second hit on the same key shows
  // up, in the order of the lines.
  encp_ScanKeys(text, portFirst, kEncpDelimitersA, 0, [&](int k, const char* v) { got[portFirst[k]] += std::string(v) + ";"; });
  EXPECT_EQ(got["port"], "80;554;");  // the server_port line is taken by "port"
  EXPECT_EQ(got.count("server_port"), 0u);

  // A key anchored with "^" counts only at the start of a line.
  got.clear();
  const char* anchored[] = {"^to", "from"};
  // The first line contains "to" at the end of its address, but the anchor rejects it and the scan
  // goes on to "from". The third line fails as well, because two blanks stand before its "to".
  encp_ScanKeys("from=a@b.to\nto=c@d\n  to=e\n", anchored, kEncpDelimitersA, 0,
                [&](int k, const char* v) { got[anchored[k]] += std::string(v) + ";"; });
  EXPECT_EQ(got["^to"], "c@d;");
  EXPECT_EQ(got["from"], "a@b.to;");
}

TEST(EncpText, KeyScanOptions) {
  const char* keys[] = {"NAME=", "LEVEL="};
  std::vector<std::string> seen;
  auto collect = [&](int k, const char* v) { seen.push_back(std::string(keys[k]) + v); };

  // With the skip flag the "#NAME=old" line reports nothing. Both LEVEL lines are reported, so a
  // callback that simply assigns ends up with the last one, "m".
  encp_ScanKeys("#NAME=old\nNAME=\"cam\"\nLEVEL=h\nLEVEL=m\n", keys, kEncpDelimitersA, kEncpScanSkipComments, collect);
  EXPECT_EQ(seen, (std::vector<std::string>{"NAME=cam", "LEVEL=h", "LEVEL=m"}));

  seen.clear();
  // Without the flag "NAME=" is found behind the "#", so a commented-out setting is reported like
  // a live one. The last line needs no line end to be read.
  encp_ScanKeys("#NAME=old\nNAME=x", keys, kEncpDelimitersC, 0, collect);
  EXPECT_EQ(seen, (std::vector<std::string>{"NAME=old", "NAME=x"}));

  seen.clear();
  // The dropped character is the line end here, so the value stays whole. The next scan has no
  // line end and loses the "c" of "abc" instead.
  encp_ScanKeys("NAME=abc\n", keys, kEncpDelimitersC, kEncpScanDropLast, collect);
  EXPECT_EQ(seen, (std::vector<std::string>{"NAME=abc"}));
  seen.clear();
  encp_ScanKeys("NAME=abc", keys, kEncpDelimitersC, kEncpScanDropLast, collect);
  EXPECT_EQ(seen, (std::vector<std::string>{"NAME=ab"}));

  seen.clear();
  // The long value is cut and still reported. The expected size is the 5 characters of "NAME="
  // that collect puts in front, plus 63.
  encp_ScanKeys("NAME=" + std::string(300, 'v') + "\n", keys, kEncpDelimitersC, 0, collect);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size(), 5u + 63);  // a value is at most 63 characters
}

// The whole word must match, in the same case, and the result is its index in the table. An
// unknown word gives -1, which must be ruled out before the result is used as an index.
TEST(EncpText, MatchWord) {
  const char* words[] = {"l", "m", "h"};
  EXPECT_EQ(encp_MatchWord("m", words), 1);
  EXPECT_EQ(encp_MatchWord("M", words), -1);
  EXPECT_EQ(encp_MatchWord("hh", words), -1);
}

// Formatting pads hour and minute to two digits, and parsing reads the parts around the colon
// separately. A part that is missing or no number becomes 0, so "12" is 12:00 and ":30" is 00:30.
TEST(EncpText, TimesOfDay) {
  EXPECT_EQ(encp_FormatTimeOfDay(7, 5), "07:05");
  EXPECT_EQ(encp_FormatTimeOfDay(10, 30), "10:30");
  EXPECT_EQ(encp_FormatTimeOfDay(0, 9), "00:09");
  struct Case {
    const char* text;
    int hour, minute;
  } cases[] = {{"07:05", 7, 5}, {"23:59", 23, 59}, {"12", 12, 0}, {"ab:cd", 0, 0}, {":30", 0, 30}};
  for (const Case& c : cases) {
    // Starting at -1 proves that both outputs are written even when the text has no colon or no
    // digits.
    int h = -1, m = -1;
    encp_ParseTimeOfDay(c.text, &h, &m);
    EXPECT_EQ(h, c.hour) << c.text;
    EXPECT_EQ(m, c.minute) << c.text;
  }
}

TEST(EncpText, Weekdays) {
  const uint8_t days[7] = {1, 0, 1, 0, 1, 1, 0};
  EXPECT_EQ(encp_FormatWeekdays(days), "1010110");
  uint8_t read[7];
  // The "x" reads as 0 but still uses up its place, so the days after it keep their positions.
  encp_ParseWeekdays("1x10110", read);
  EXPECT_EQ(0, std::memcmp(read, (const uint8_t[7]){1, 0, 1, 0, 1, 1, 0}, 7));
  encp_ParseWeekdays("11", read);  // a short text: the missing days are 0
  EXPECT_EQ(0, std::memcmp(read, (const uint8_t[7]){1, 1, 0, 0, 0, 0, 0}, 7));
}

TEST(EncpText, PortList) {
  int web = -1, av1 = -1, av2 = -1, conf = -1;
  encp_ParsePortConfig(&web, &av1, &av2, &conf, "webport=80\nav1port=5000\nav2port=5001\nconfport=4000\n");
  EXPECT_EQ(web, 80);
  EXPECT_EQ(av1, 5000);
  EXPECT_EQ(av2, 5001);
  EXPECT_EQ(conf, 4000);
  // Reset so that an output whose key is not in the text can be told from one that was read.
  web = av1 = av2 = conf = -1;
  // The text's last character is dropped: a last line without line end loses its last digit.
  encp_ParsePortConfig(&web, &av1, &av2, &conf, "junk\nwebport=8080");
  EXPECT_EQ(web, 808);
  // No line names av1port, so the caller's value stays. A caller must set its defaults before the
  // call.
  EXPECT_EQ(av1, -1);
}

// Owns one entry list and frees it in the destructor, so a test that leaves early through a failed
// ASSERT still releases its entries. Entries() collects pointers into the list, not copies; they
// are valid only until the list is freed.
class EncpEntries : public ::testing::Test {
 protected:
  ~EncpEntries() override { encp_FreeEntries(&list); }
  // The text is taken by value, so the parser works on a copy and the test's own text stays whole
  // for comparison.
  void Parse(std::string text, const char* quote) { encp_ParseEntries(&list, text, quote); }
  std::vector<const ENCPENTRY*> Entries() const {
    std::vector<const ENCPENTRY*> out;
    for (const ENCPENTRY* e = list.first; e; e = e->next) out.push_back(e);
    return out;
  }
  // Value-initialised, so the destructor finds null pointers and a zero count even if nothing was
  // parsed.
  ENCPENTRYLIST list{};
};

// Parsing and formatting must give the same text back. The quote characters are stripped from the
// value, remembered per entry, and put round it again on output.
TEST_F(EncpEntries, QuotedSectionRoundTrip) {
  const std::string text = "[A]\nx=\"1\"\n# a comment\n";
  Parse(text, "\"");
  auto e = Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(list.count, 3);
  EXPECT_STREQ(list.quote, "\"");
  // Kind 2 is a line kept verbatim in its line field, such as a section head or a comment. Kind 1
  // is a setting split into key and value.
  EXPECT_EQ(e[0]->kind, 2);
  EXPECT_STREQ(e[0]->line, "[A]");
  EXPECT_EQ(e[1]->kind, 1);
  EXPECT_STREQ(e[1]->key, "x");
  EXPECT_STREQ(e[1]->value, "1");
  EXPECT_STREQ(e[1]->section, "A");
  EXPECT_STREQ(e[1]->quote, "\"");
  EXPECT_EQ(e[2]->kind, 2);
  EXPECT_STREQ(e[2]->line, "# a comment");
  // The first entry's previous pointer leads to itself, not to null. A backward walk has to stop
  // at list.first or it won't end.
  EXPECT_EQ(e[0]->previous, e[0]);
  EXPECT_EQ(e[2]->previous, e[1]);
  EXPECT_EQ(list.last, e[2]);

  // Formatting appends to the string, so whatever the caller already put there stays in front.
  std::string out = "kept\n";
  encp_FormatEntries(&list, &out);
  EXPECT_EQ(out, "kept\n" + text);
}

TEST_F(EncpEntries, LineKinds) {
  Parse("a=b=c\n=lead\n#k=v\nplain\n\nempty=\n[S2]\nk=v", "");
  auto e = Entries();
  // The blank line counts as an entry of its own; without it the text could not be written back
  // line for line.
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[0]->kind, 1);
  EXPECT_STREQ(e[0]->key, "a=b");  // up to the last "="
  EXPECT_STREQ(e[0]->value, "c");
  EXPECT_EQ(e[1]->kind, 2);  // "=" only as the first character
  EXPECT_EQ(e[2]->kind, 2);  // comment
  EXPECT_EQ(e[3]->kind, 2);
  EXPECT_EQ(e[4]->kind, 2);
  EXPECT_STREQ(e[4]->line, "");
  EXPECT_EQ(e[5]->kind, 1);
  EXPECT_STREQ(e[5]->value, "");
  // No section head comes before this entry, so its section is empty. The last entry takes "S2"
  // from the head above it.
  EXPECT_STREQ(e[5]->section, "");
  EXPECT_STREQ(e[7]->section, "S2");
  EXPECT_STREQ(e[7]->value, "v");
  EXPECT_STREQ(e[7]->quote, "");

  std::string out;
  encp_FormatEntries(&list, &out);
  // The only difference from the parsed text is the line end added after the last "k=v".
  EXPECT_EQ(out, "a=b=c\n=lead\n#k=v\nplain\n\nempty=\n[S2]\nk=v\n");
}

// Each field is cut on its own: the 302-character head keeps 255 characters as a line, while the
// section name taken from it keeps 127.
TEST_F(EncpEntries, OverlongFieldsAreCut) {
  std::string key(100, 'k'), value(100, 'v'), section(300, 's'), line(400, 'l');
  Parse("[" + section + "]\n" + key + "=" + value + "\n" + line + "\n", "");
  auto e = Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(std::strlen(e[0]->line), 255u);
  EXPECT_EQ(std::strlen(e[1]->key), 63u);
  EXPECT_EQ(std::strlen(e[1]->value), 63u);
  EXPECT_EQ(std::strlen(e[1]->section), 127u);
  EXPECT_EQ(std::strlen(e[2]->line), 255u);
}

// Setters return 1 when the key is found and 0 when it is not, and a missing key is not added.
// "Name2" and the commented "#Name" stay as they are, and "name" fails because case counts.
TEST_F(EncpEntries, SetValuesOfExactKeysOnly) {
  Parse("Name=old\nName2=keep\n#Name=comment\nRate=5\n", "");
  EXPECT_EQ(encp_SetEntryText(&list, "Name", "new"), 1);
  EXPECT_EQ(encp_SetEntryNumber(&list, "Rate", 30), 1);
  EXPECT_EQ(encp_SetEntryText(&list, "Missing", "x"), 0);
  EXPECT_EQ(encp_SetEntryText(&list, "name", "x"), 0);
  std::string out;
  encp_FormatEntries(&list, &out);
  EXPECT_EQ(out, "Name=new\nName2=keep\n#Name=comment\nRate=30\n");
}

// Freeing must also reset the pointers and the count, because the fixture's destructor frees the
// same list again and would otherwise walk released entries.
TEST_F(EncpEntries, FreeEmptiesTheList) {
  Parse("a=1\nb=2\n", "");
  encp_FreeEntries(&list);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(list.count, 0);
}

}  // namespace

// The account readers over truncated, oversized and malformed files: every name and password
// stays terminated inside its field, lines that are no account are skipped.
TEST(EncpAccountText, MalformedFilesGiveOnlyWholeAccounts) {
  const std::string hex(64, 'A');
  // Variant 0 reads lines of six fields split by "/": name, password block and four numbers.
  // Variant 1 reads a "[name]" head with a Password line below it. A head alone, or an empty
  // password, still makes an account, but "[root]" is not counted among the users.
  struct Case {
    int variant;
    std::string text;
    size_t users;
    std::string firstName;
  } cases[] = {
      {0, "", 0, ""},
      {0, "a/" + hex + "/1/0/0", 0, ""},                  // five fields
      {0, "a/" + hex + "/1/0/0/x\n", 0, ""},              // a flag that is no number
      {0, "/" + hex + "/1/0/0/0\n", 0, ""},               // no name
      {0, "a/" + hex.substr(0, 7) + "/1/0/0/0", 1, "a"},  // a short password block, no line end
      {0, std::string(300, 'n') + "/" + std::string(500, 'f') + "/1/1/1/1\n", 1, std::string(300, 'n')},
      {1, "[", 0, ""},
      {1, "[]\nPassword=x\n", 0, ""},
      {1, "[u1\nPassword=x\n", 0, ""},
      {1, "[u1]", 1, "u1"},
      {1, "[" + std::string(400, 'u') + "]\nPassword=" + std::string(400, 'p') + "\n", 1, std::string(400, 'u')},
      {1, "[root]\nPassword=r\n[u2]\nPassword=\n", 1, "u2"},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters go into a failure message, since some texts run to hundreds.
    SCOPED_TRACE(c.text.substr(0, 40));
    std::vector<ENCPUSER> users;
    std::string kept;
    encp_ParseAccounts(c.variant, c.text, &users, &kept);
    ASSERT_EQ(users.size(), c.users);
    for (const ENCPUSER& u : users) {
      // memchr stays within the field, where strlen would run on past a missing terminator. The
      // ASSERT also stops the test before a string is built from such a name.
      ASSERT_NE(memchr(u.name, 0, sizeof u.name), nullptr);
      ASSERT_NE(memchr(u.password, 0, sizeof u.password), nullptr);
    }
    if (!users.empty()) {
      // The expected name is cut by the field's own size, so the check still holds if the width of
      // the field changes.
      EXPECT_EQ(std::string(users[0].name), c.firstName.substr(0, sizeof users[0].name - 1));
    }
  }
}
