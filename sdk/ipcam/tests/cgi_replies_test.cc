// The pure readers of the CGI replies beyond single keys: recorder events and record times, the
// status text's columns, the user list and the point names, each over good and bad replies.
#include "cgi_replies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The number of events returned is the smaller of the announced total and the complete lines
// found: three announced with two listed gives 2, one announced with two listed gives 1. Reading
// stops at the first line short of eight numbers, so a good line after a seven-number one is not
// counted. A total that is missing, zero, negative or without digits gives an empty list whatever
// follows it.
TEST(CgiReplies, Events) {
  struct Case {
    const char* name;
    std::string reply;
    size_t count;
  } cases[] = {
      {"two lines", "EventTotalNumber=2<br>24 1 2 3 4 5 6 7<br>24 1 2 3 4 6 8 9<br>", 2},
      {"three announced, two listed", "EventTotalNumber=3<br>24 1 2 3 4 5 6 7<br>24 1 2 3 4 6 8 9<br>", 2},
      {"more listed than announced", "EventTotalNumber=1<br>24 1 2 3 4 5 6 7<br>24 1 2 3 4 6 8 9<br>", 1},
      {"no total", "<br>24 1 2 3 4 5 6 7<br>", 0},
      {"total zero", "EventTotalNumber=0<br>24 1 2 3 4 5 6 7<br>", 0},
      {"negative total", "EventTotalNumber=-4<br>24 1 2 3 4 5 6 7<br>", 0},
      {"total without digits", "EventTotalNumber=x<br>24 1 2 3 4 5 6 7<br>", 0},
      {"seven numbers end the list", "EventTotalNumber=2<br>24 1 2 3 4 5 6<br>24 1 2 3 4 5 6 7<br>", 0},
      {"cut inside the first line", "EventTotalNumber=2<br>24 1 2 3", 0},
      {"huge total, no lines", "EventTotalNumber=99999999999999999999<br>", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseEventReply(c.reply).size(), c.count) << c.name;
  // One line with a different value in each place, so that swapped fields would show: 24 becomes
  // the year 2024, then come month 12, day 31, 23:59:58, and the last two numbers go to seventh
  // and eighth.
  const auto e = ParseEventReply("EventTotalNumber=1<br>24 12 31 23 59 58 -3 99999999999<br>");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].time.wYear, 2024);
  EXPECT_EQ(e[0].time.wMonth, 12);
  EXPECT_EQ(e[0].time.wDay, 31);
  EXPECT_EQ(e[0].time.wSecond, 58);
  // The weekday is left at 0 rather than worked out: 31 December 2024 was a Tuesday, which would
  // be 2.
  EXPECT_EQ(e[0].time.wDayOfWeek, 0);
  EXPECT_EQ(e[0].seventh, -3);
  EXPECT_EQ(e[0].eighth, 2147483647);  // cut to the int range
}

// The text counts seconds since the start of 1970 in UTC, so 951782400 is 11016 whole days and
// lands on 29 February 2000. Empty, non-numeric and negative texts all give the start of 1970, and
// a count too large for a four-digit year stops at the last second of 9999.
TEST(CgiReplies, RecordTimes) {
  struct Case {
    std::string text;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"1700000000", 2023, 11, 14, 22, 13, 20},
      {"0", 1970, 1, 1, 0, 0, 0},
      {"", 1970, 1, 1, 0, 0, 0},
      {"abc", 1970, 1, 1, 0, 0, 0},
      {"-5", 1970, 1, 1, 0, 0, 0},
      {"999999999999999", 9999, 12, 31, 23, 59, 59},
      {"951782400", 2000, 2, 29, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const SYSTEMTIME t = RecordTimeOf(c.text);
    EXPECT_EQ(t.wYear, c.year) << c.text;
    EXPECT_EQ(t.wMonth, c.month) << c.text;
    EXPECT_EQ(t.wDay, c.day) << c.text;
    EXPECT_EQ(t.wHour, c.hour) << c.text;
    EXPECT_EQ(t.wMinute, c.minute) << c.text;
    EXPECT_EQ(t.wSecond, c.second) << c.text;
    EXPECT_EQ(t.wDayOfWeek, 0) << c.text;
    EXPECT_EQ(t.wMilliseconds, 0) << c.text;
  }
}

TEST(CgiReplies, StatusColumnsAreReadWithinWhatCame) {
  // The status text starts 37 characters after the start of "Expires": the 7 letters of the word
  // and 30 more that are skipped.
  const std::string head = "Expires" + std::string(30, '-');
  std::string text(82, '0');
  text.replace(15, 3, "255");
  text[29] = '3';
  // The four characters of "tail" lie beyond column 81 and must not count towards the length.
  const auto whole = StatusTextOfReply(head + text + "tail");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->length, 82u);
  EXPECT_EQ(StatusNumber(*whole, 15, 3), 255);
  EXPECT_EQ(StatusChar(*whole, 29), '3');
  // Columns 79 to 81 are the last three, so this is the highest start at which a three-digit
  // number still fits.
  EXPECT_EQ(StatusNumber(*whole, 79, 3), 0);
  EXPECT_EQ(StatusNumber(*whole, 80, 3), std::nullopt);  // past the text's 82 columns

  const auto cut = StatusTextOfReply(head + text.substr(0, 30));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->length, 30u);
  EXPECT_EQ(StatusChar(*cut, 29), '3');
  EXPECT_EQ(StatusChar(*cut, 30), std::nullopt);
  // Columns 28 and 29 did arrive, but column 30 did not: a number that is only partly there gives
  // no value instead of a shortened one.
  EXPECT_EQ(StatusNumber(*cut, 28, 3), std::nullopt);
  EXPECT_EQ(StatusNumber(*cut, 40, 4), std::nullopt);

  EXPECT_FALSE(StatusTextOfReply(std::string(100, 'x')));
  // With 36 characters the reply ends one short of where the text would start, which counts as no
  // status text. One more character, as in the next reply, gives a text of length 0, whose columns
  // all read as absent.
  EXPECT_FALSE(StatusTextOfReply("Expires" + std::string(29, '-')));
  const auto empty = StatusTextOfReply("Expires" + std::string(30, '-'));
  ASSERT_TRUE(empty);
  EXPECT_EQ(StatusChar(*empty, 0), std::nullopt);
  // Non-digits end a number early.
  std::string odd(82, '0');
  odd.replace(15, 3, "1x9");
  EXPECT_EQ(StatusNumber(*StatusTextOfReply(head + odd), 15, 3), 1);
}

TEST(CgiReplies, UserLines) {
  const std::string head = "Expires" + std::string(30, '-');
  using Users = std::vector<std::pair<std::string, std::string>>;
  std::string many;
  for (int i = 0; i < 25; ++i) many += "u" + std::to_string(i) + "\nadmin\n";
  struct Case {
    const char* name;
    std::string reply;
    // With show set, lines are taken in pairs of name and privilege; without it each line is a
    // name and the privilege stays empty.
    bool show;
    // No value means the list's start was never reached, while an empty list means it was reached
    // and held nobody.
    std::optional<Users> users;
  } cases[] = {
      {"names and privileges", head + "alice\nadmin\nbob\nuser\n", true,
       Users{{"alice", "admin"}, {"bob", "user"}}},
      {"names only", head + "alice\nbob\n", false, Users{{"alice", ""}, {"bob", ""}}},
      {"privilege line missing", head + "alice\nadmin\nbob", true, Users{{"alice", "admin"}, {"bob", ""}}},
      {"empty line ends the list", head + "alice\n\nbob\n", false, Users{{"alice", ""}}},
      {"long texts cut to their blocks", head + std::string(60, 'n') + "\n" + std::string(30, 'p') + "\n",
       true, Users{{std::string(39, 'n'), std::string(19, 'p')}}},
      {"nothing after the head", head, true, Users{}},
      {"no Expires", "alice\nadmin\n", true, std::nullopt},
      {"reply ends before the list", "Expires" + std::string(10, '-'), true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUserLines(c.reply, c.show), c.users) << c.name;
  const auto capped = ParseUserLines(head + many, true);
  ASSERT_TRUE(capped);
  // The 25 complete pairs are cut to the first 20 without the reply being treated as bad.
  EXPECT_EQ(capped->size(), 20u);
}

TEST(CgiReplies, PointNames) {
  struct Case {
    const char* name;
    std::string reply;
    int named;  // slots before the first 0xFF
  } cases[] = {
      {"two names", "PName00=a<br>PName01=b<br>", 2},
      {"a gap ends the names", "PName00=a<br>PName02=c<br>", 1},
      {"none", "Other=1<br>", 0},
      {"empty reply", "", 0},
  };
  for (const Case& c : cases) {
    char names[32][40];
    // Filling the slots with another byte first makes sure that a 0xFF found later was written by
    // ReadPointNames.
    std::memset(names, 'x', sizeof names);
    ReadPointNames(c.reply, names);
    for (int i = 0; i < 32; ++i) {
      if (i < c.named)
        EXPECT_NE(names[i][0], '\xFF') << c.name << " " << i;
      else
        EXPECT_STREQ(names[i], "\xFF") << c.name << " " << i;
    }
  }
  std::string all;
  for (int i = 0; i < 32; ++i)
    all += "PName" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=" + std::string(50, 'z') + "<br>";
  char names[32][40];
  ReadPointNames(all, names);
  // The last of the 32 slots is the one checked: its 50 characters are cut to 39, which leaves the
  // fortieth byte for the terminator.
  EXPECT_EQ(std::string(names[31]), std::string(39, 'z'));
}

}  // namespace
