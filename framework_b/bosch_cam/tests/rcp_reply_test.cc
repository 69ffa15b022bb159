// The value cut of RCP replies: where the value is found, and what bad replies give.
#include <gtest/gtest.h>

#include <string>

#include "bosch_device.h"

namespace {

using bosch::rcp::ParseReply;

// value is read only when found is true; a null there marks the row whose long result is checked
// by length and content instead of by text.
struct Case {
  const char* name;
  std::string reply;
  const char* tag;
  bool found;
  const char* value;
};

TEST(RcpReply, Table) {
  // 1100 characters put sessionid past the 1023 that are searched. The row with 1010 characters
  // ends closer: 1010 + 9 for sessionid + 4 for the tag makes 1023, so the '>' falls outside and
  // nothing is found.
  const std::string pad(1100, 'x');
  const Case cases[] = {
      {"dec after sessionid", "<sessionid>0</sessionid><dec>42</dec>", "<dec", true, "42"},
      {"dec before sessionid skipped", "<dec>7</dec><sessionid>0</sessionid><dec>9</dec>", "<dec", true, "9"},
      {"blank kept", "sessionid<dec> 128</dec>", "<dec", true, " 128"},
      {"model with blanks", "sessionid<str>NBN 832 HD</str>", "<str", true, "NBN 832 HD"},
      {"no sessionid", "<dec>5</dec>", "<dec", false, ""},
      {"no tag after sessionid", "<dec>5</dec><sessionid>0</sessionid>", "<dec", false, ""},
      {"no '>' after the tag", "sessionid<dec", "<dec", false, ""},
      {"no '<' after the value: first word", "sessionid<str> ab cd", "<str", true, "ab"},
      {"empty value", "sessionid<dec></dec>", "<dec", true, ""},
      {"empty reply", "", "<dec", false, ""},
      {"beyond the first 1023 characters", pad + "sessionid<dec>1</dec>", "<dec", false, ""},
      {"tag cut by the limit", std::string(1010, 'y') + "sessionid<de" + "c>1<", "<dec", false, ""},
      {"long value cut to 1023", "sessionid<str>" + std::string(1500, 'v'), "<str", true, nullptr},
  };
  for (const Case& c : cases) {
    // The filler shows whether the output was written: a failed cut must leave it alone, while an
    // empty value must replace it.
    std::string value = "untouched";
    EXPECT_EQ(ParseReply(c.reply, c.tag, &value), c.found) << c.name;
    if (!c.found) {
      EXPECT_EQ(value, "untouched") << c.name;
    } else if (c.value) {
      EXPECT_EQ(value, c.value) << c.name;
    } else {
      EXPECT_LE(value.size(), 1023u) << c.name;
      EXPECT_EQ(value, std::string(value.size(), 'v')) << c.name;
    }
  }
}

// A leading blank and a sign are accepted, and text without a number gives 0, the same as a real
// 0.
TEST(RcpReply, DecimalValue) {
  EXPECT_EQ(bosch::rcp::DecimalValue(" 128"), 128);
  EXPECT_EQ(bosch::rcp::DecimalValue("-5"), -5);
  EXPECT_EQ(bosch::rcp::DecimalValue("0"), 0);
  EXPECT_EQ(bosch::rcp::DecimalValue("abc"), 0);
}

TEST(RcpReply, RequestTexts) {
  // The camera parses these exactly; a changed byte is another command.
  EXPECT_STREQ(bosch::rcp::kRtspPort,
               "rcp.xml?command=0x0a63&type=T_DWORD&direction=READ&num=1&idstring=selRTSP");
  // The %d stands in the constant itself, so this compares the format before a number is put in.
  EXPECT_STREQ(bosch::rcp::kWriteSaturation,
               "rcp.xml?command=0x092c&type=T_OCTET&direction=WRITE&num=1&idstring=input_saturation&payload=%d");
}

}  // namespace
