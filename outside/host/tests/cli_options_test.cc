// netdev-host's options: what they read, and what they refuse with the option and value named.
#include "cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts the two options a run cannot do without in front, so a case spells out only what it is
// about. Cases that lack --driver or --address write their whole list by hand instead.
std::vector<std::string> RunArgs(std::vector<std::string> extra) {
  std::vector<std::string> args{"--driver", "d.so", "--address", "127.0.0.1"};
  // The extra words must come last: RunArgs({"--out"}) then ends in --out, with nothing behind it
  // that could be read as its value.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The numbers all differ from each other (8080, 3, 2, 4, 1, 5, 7), and so do the texts, so a value
// stored in the wrong field shows up.
TEST(HostCliOptions, ReadsEveryRunOption) {
  std::string error;
  const auto o = host::ParseRunOptions(
      RunArgs({"--port", "8080", "--user", "u", "--password", "p", "--model", "M(S)", "--camera-id", "3", "--stream", "2",
           "--codec", "4", "--rtsp-client", "c.so", "--rtsp-command", "rtsp://h/p", "--transport", "1", "--audio",
           "--duration", "5", "--first-frame-wait", "7", "--out", "x", "--host-dir", "dir"}),
      &error);
  // ASSERT, not EXPECT: the lines below dereference o, which is empty after a refusal.
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->driver, "d.so");
  EXPECT_EQ(o->address, "127.0.0.1");
  EXPECT_EQ(o->port, 8080);
  EXPECT_EQ(o->user, "u");
  EXPECT_EQ(o->password, "p");
  EXPECT_EQ(o->model, "M(S)");
  EXPECT_EQ(o->cameraId, 3);
  EXPECT_EQ(o->stream, 2);
  EXPECT_EQ(o->codec, 4);
  EXPECT_EQ(o->rtspClient, "c.so");
  EXPECT_EQ(o->rtspCommand, "rtsp://h/p");
  EXPECT_TRUE(o->rtspCommandGiven);
  EXPECT_EQ(o->transport, 1);
  EXPECT_TRUE(o->audio);
  EXPECT_EQ(o->duration, 5);
  EXPECT_EQ(o->firstFrameWait, 7);
  EXPECT_EQ(o->out, "x");
  EXPECT_EQ(o->hostDir, "dir");
}

TEST(HostCliOptions, DefaultsLeaveTheDriverItsOwnChoices) {
  std::string error;
  const auto o = host::ParseRunOptions(RunArgs({}), &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->port, 80);
  // -1 lies outside the 0 to 2 that --transport accepts, so a typed value cannot be mistaken for
  // "not given".
  EXPECT_EQ(o->transport, -1);  // SetRTSPTransport is not called
  EXPECT_FALSE(o->rtspCommandGiven);
  EXPECT_EQ(o->duration, 10);
  EXPECT_EQ(o->firstFrameWait, 0);
  // An empty command is a command too: the host passes it.
  const auto empty = host::ParseRunOptions(RunArgs({"--rtsp-command", ""}), &error);
  ASSERT_TRUE(empty) << error;
  // The flag is what tells an empty command from no command; the text alone is empty in this case
  // and could not show that the option was there.
  EXPECT_TRUE(empty->rtspCommandGiven);
}

// The full error text is compared, so a change of wording or of a range in the parser has to be
// made in this table too.
TEST(HostCliOptions, RefusesWhatDoesNotReadNamingOptionAndValue) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  };
  // The port rows sit just outside both ends of 1 to 65535. "80x" and "+80" start in a way strtol
  // would accept, so they pin down that the whole text must be digits. "-1" has to be taken as the
  // value of --camera-id, not as another option, and 99999999999 does not fit a 32-bit int even
  // though the message names no upper limit. An empty --user counts as no user.
  const Case cases[] = {
      {"letters for a port", RunArgs({"--port", "abc"}), "--port \"abc\": not a number from 1 to 65535"},
      {"port 0", RunArgs({"--port", "0"}), "--port \"0\": not a number from 1 to 65535"},
      {"port past 65535", RunArgs({"--port", "65536"}), "--port \"65536\": not a number from 1 to 65535"},
      {"digits then letters", RunArgs({"--port", "80x"}), "--port \"80x\": not a number from 1 to 65535"},
      {"a sign", RunArgs({"--port", "+80"}), "--port \"+80\": not a number from 1 to 65535"},
      {"empty number", RunArgs({"--duration", ""}), "--duration \"\": not a number from 1 to 86400"},
      {"transport outside 0..2", RunArgs({"--transport", "x"}), "--transport \"x\": not a number from 0 to 2"},
      {"transport 3", RunArgs({"--transport", "3"}), "--transport \"3\": not a number from 0 to 2"},
      {"negative camera id", RunArgs({"--camera-id", "-1"}), "--camera-id \"-1\": not a number from 0 to any"},
      {"past int", RunArgs({"--stream", "99999999999"}), "--stream \"99999999999\": not a number from 0 to any"},
      {"duration 0", RunArgs({"--duration", "0"}), "--duration \"0\": not a number from 1 to 86400"},
      {"unknown option", RunArgs({"--prot", "80"}), "unknown option \"--prot\""},
      {"a stray word", RunArgs({"stray"}), "unexpected argument \"stray\""},
      {"a value missing", RunArgs({"--out"}), "--out needs a value"},
      {"a number missing", RunArgs({"--port"}), "--port needs a value"},
      {"no driver", {"--address", "a"}, "run needs --driver and --address"},
      {"no address", {"--driver", "d.so"}, "run needs --driver and --address"},
      {"password alone", RunArgs({"--password", "p"}),
       "--password needs --user (without a user name the driver logs in with its factory login)"},
      {"password with an empty user", RunArgs({"--user", "", "--password", "p"}),
       "--password needs --user (without a user name the driver logs in with its factory login)"},
  };
  for (const Case& c : cases) {
    // A new string for each row, so text left by an earlier refusal cannot satisfy the comparison.
    std::string error;
    EXPECT_FALSE(host::ParseRunOptions(c.args, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// The driver is a bare word here, not an option, and --seconds may stand on either side of it.
TEST(HostCliOptions, SearchTakesTheDriverAndItsTime) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    // Compared only when ok is true; the 0 in the refused rows is filler.
    int seconds;
    const char* error;
  };
  // Without --seconds the time is 3. Zero is accepted here, while a run's --duration starts at 1.
  const Case cases[] = {
      {"driver alone", {"d.so"}, true, 3, ""},
      {"time after", {"d.so", "--seconds", "5"}, true, 5, ""},
      {"time before", {"--seconds", "0", "d.so"}, true, 0, ""},
      {"no driver", {"--seconds", "5"}, false, 0, "search needs a driver library"},
      {"letters", {"d.so", "--seconds", "five"}, false, 0, "--seconds \"five\": not a number from 0 to 86400"},
      {"unknown", {"d.so", "--timeout", "5"}, false, 0, "unknown option \"--timeout\""},
      {"two drivers", {"d.so", "e.so"}, false, 0, "unexpected argument \"e.so\""},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = host::ParseSearchOptions(c.args, &error);
    // Stops the test on a mismatch, since the branch below reads through o whenever the row
    // expects success.
    ASSERT_EQ(o.has_value(), c.ok) << c.name << ": " << error;
    if (c.ok) {
      EXPECT_EQ(o->driver, "d.so") << c.name;
      EXPECT_EQ(o->seconds, c.seconds) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

}  // namespace

// profiles takes the camera's address, login, channel and model text, and refuses what only a
// run takes.
TEST(HostCliOptions, ProfilesTakesTheCamerasOptionsOnly) {
  std::string error;
  const auto o = host::ParseProfilesOptions(
      RunArgs({"--port", "8080", "--user", "u", "--password", "p", "--camera-id", "2", "--model", "M", "--host-dir", "h"}),
      &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->port, 8080);
  EXPECT_EQ(o->user, "u");
  EXPECT_EQ(o->password, "p");
  EXPECT_EQ(o->cameraId, 2);
  EXPECT_EQ(o->model, "M");
  EXPECT_EQ(o->hostDir, "h");
  const struct {
    std::vector<std::string> args;
    // Only the beginning of the expected message, unlike the tables above.
    std::string error;
  } refused[] = {
      {RunArgs({"--duration", "3"}), "unknown option \"--duration\""},
      {RunArgs({"--audio"}), "unknown option \"--audio\""},
      {RunArgs({"--port", "x"}), "--port \"x\": not a number from 1 to 65535"},
      {RunArgs({"--password", "p"}), "--password needs --user"},
      {{"--driver", "d.so"}, "profiles needs --driver and --address"},
  };
  for (const auto& r : refused) {
    // The same string serves the successful parse and all the rows, so it is emptied before each
    // one.
    error.clear();
    EXPECT_FALSE(host::ParseProfilesOptions(r.args, &error)) << r.error;
    // rfind with position 0 can match only at the start: it gives 0 when the message begins with
    // r.error and npos otherwise. So "--password needs --user" matches whatever explanation
    // follows it.
    EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
  }
}
