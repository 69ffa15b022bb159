// The readers of lilin_cam_v2: the model cut of a UPnP description, the I/O page's inputs and
// states (bad input included), and the talk-back request's head.
#include <gtest/gtest.h>

#include <string>

#include "lilin_replies.h"

namespace {

TEST(LilinReplies, CutModelAtNumber) {
  struct Case {
    const char* model;
    const char* number;
    const char* want;
  } cases[] = {
      {"IPR-1052", "1052", "IPR"},
      {"IPR1052", "1052", "IPR"},
      {"IPR-1052HD", "1052", "IPR"},
      // Only after the first character: a name that starts with the number stays whole.
      {"1052", "1052", "1052"},
      {"1052-1052", "1052", "1052"},
      {"IPR-1052", "", "IPR-1052"},
      {"IPR-1052", "9999", "IPR-1052"},
      {"", "1052", ""},
      {"X", "X", "X"},
      // The '-' counts only right before the number.
      {"A-B1052", "1052", "A-B"},
      {"-1052", "1052", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lilin::CutModelAtNumber(c.model, c.number), c.want) << c.model;
}

TEST(LilinReplies, InputsOfTheIoPage) {
  struct Case {
    const char* name;
    std::string reply;
    int count;
    int first, second;  // -1: no state
  } cases[] = {
      {"two inputs", "input1=0\ninput2=1\n", 2, 0, 1},
      {"carriage returns", "input1=1\r\ninput2=0\r\n", 2, 1, 0},
      {"one input", "input1=1\n", 1, 1, -1},
      {"a gap ends the count", "input1=1\ninput3=1\n", 1, 1, -1},
      {"no first input", "input2=1\n", 0, -1, 1},
      {"empty", "", 0, -1, -1},
      {"a longer key is another input", "input12=1\n", 0, -1, -1},
      {"truncated after the key", "input1", 1, -1, -1},
      {"truncated after the sign", "input1=", 1, 0, -1},
      {"no line end", "input1=1", 1, 1, -1},
      {"not a number", "input1=on\n", 1, 0, -1},
      {"NUL inside", std::string("input1=1\n\0input2=1\n", 19), 2, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lilin::CountInputs(c.reply), c.count) << c.name;
    const auto first = lilin::InputState(c.reply, 0), second = lilin::InputState(c.reply, 1);
    EXPECT_EQ(first.value_or(-1), c.first) << c.name;
    EXPECT_EQ(second.value_or(-1), c.second) << c.name;
  }
  EXPECT_FALSE(lilin::InputState("input1=1\n", -1));
  EXPECT_FALSE(lilin::InputState("input1=1\n", lilin::kMaxInputs));
  // An oversized page names at most the cap.
  std::string many;
  for (int i = 1; i <= lilin::kMaxInputs + 5; ++i) many += "input" + std::to_string(i) + "=1\n";
  EXPECT_EQ(lilin::CountInputs(many), lilin::kMaxInputs);
}

TEST(LilinReplies, TalkBackHeadHasNoLengthAndTakesLongFieldsWhole) {
  EXPECT_EQ(lilin::TalkBackHead("10.0.0.5", "YWRtaW46cGFzcw=="),
            "POST /sendaudio HTTP/1.1\r\nUser-Agent: KorvelVision\r\nHost: 10.0.0.5\r\nContent-Type: audio/basic\r\n"
            "Cache-Control: no-cache\r\nConnection: Keep-Alive\r\nAuthorization: Basic YWRtaW46cGFzcw==\r\n\r\n");
  const std::string host(300, 'h'), auth(700, 'a');
  const std::string head = lilin::TalkBackHead(host, auth);
  EXPECT_NE(head.find("Host: " + host + "\r\n"), std::string::npos);
  EXPECT_NE(head.find("Authorization: Basic " + auth + "\r\n\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
}

}  // namespace
