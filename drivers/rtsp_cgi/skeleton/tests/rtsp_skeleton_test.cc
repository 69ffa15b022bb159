// The skeleton's pure pieces: the stream number of a model text, the stream flag of a status, the
// UPnP search's rule and URL reader, and the host's model list.
#include "rtsp_skeleton/rtsp_device.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework_a/model_names.h"
#include "rtsp_skeleton/rtsp_search.h"

namespace {

using rtsp_cgi::StreamMarker;

struct MarkerCase {
  const char* model;  // nullptr: no model text
  StreamMarker marker;
  // The number in force before the text is read; it comes back unchanged when the text selects
  // none.
  int current;
  int expected;
};

// The three marker forms differ in what a missing number does. Under kStream the bare word resets
// to 1, so "Stream" with 3 in force gives 1, while kParenStream and kStreamDash keep the 3. A dash
// also reads differently: under kStream it is the sign, so "Stream-4" gives -4, but under
// kStreamDash it belongs to the marker, so "Stream-2" gives 2. No range is applied: 0 and negative
// numbers come back as read.
TEST(StreamNumberFromModel, EachMarkerReadsItsForm) {
  const MarkerCase cases[] = {
      {"X(Stream2)", StreamMarker::kStream, 1, 2},
      {"Stream", StreamMarker::kStream, 3, 1},        // the word alone selects 1
      {"CAM-100 Stream3", StreamMarker::kStream, 1, 3},
      {"StreamX", StreamMarker::kStream, 2, 1},
      {"CAM-100", StreamMarker::kStream, 2, 2},       // no marker keeps the last
      {"", StreamMarker::kStream, 2, 2},
      {nullptr, StreamMarker::kStream, 2, 2},
      {"stream2", StreamMarker::kStream, 4, 4},       // the marker is matched as written
      {"X(Stream2)", StreamMarker::kParenStream, 1, 2},
      {"X(Stream)", StreamMarker::kParenStream, 3, 3},  // without a number the number stays
      {"X Stream2", StreamMarker::kParenStream, 1, 1},
      {nullptr, StreamMarker::kParenStream, 5, 5},
      {"X(Stream2)", StreamMarker::kNone, 1, 1},
      {"Stream0", StreamMarker::kStream, 1, 0},
      {"Stream-4", StreamMarker::kStream, 1, -4},
      {"IP540 Stream-2", StreamMarker::kStreamDash, 1, 2},
      {"IP540 Stream-", StreamMarker::kStreamDash, 3, 3},  // without a number the number stays
      {"IP540 Stream2", StreamMarker::kStreamDash, 1, 1},
      {nullptr, StreamMarker::kStreamDash, 4, 4},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.model ? c.model : "(null)");
    EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(c.model, c.marker, c.current), c.expected);
  }
}

// Model texts are the host's; the reader stays inside them whatever they hold.
TEST(StreamNumberFromModel, OversizedAndOverflowingTexts) {
  // The marker sits behind 100000 characters, the last of them an 'S' directly before "Stream7",
  // so the search has to recover from a false start one character before the real match.
  const std::string longText = std::string(100000, 'S') + "Stream7";
  EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(longText.c_str(), StreamMarker::kStream, 1), 7);
  // Twenty digits fit neither an int nor a 64-bit integer; the result stops at INT_MAX instead of
  // wrapping.
  const std::string huge = "Stream99999999999999999999";
  EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(huge.c_str(), StreamMarker::kStream, 1), INT_MAX);
  // The text ends right where the digits would begin, so the reader has to stop at the terminator
  // and keep the 6.
  const std::string truncated = "(Stream";
  EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(truncated.c_str(), StreamMarker::kParenStream, 6), 6);
}

// The codes that turn the flag off are a list, not a range: 81, 83, 84, 87 and 90 lie between them
// and leave it on. Codes outside the list, such as -1 or INT_MAX, count as delivering too, so a
// new loss code has to be added to the function before it stops the flag.
TEST(StreamDeliversAfterStatus, LossCodesTurnTheFlagOff) {
  for (int code : {80, 82, 85, 86, 91, 92, 93, 94, 95, 96}) EXPECT_FALSE(rtsp_cgi::StreamDeliversAfterStatus(code)) << code;
  for (int code : {0, 1, 81, 83, 84, 87, 90, 97, -1, INT_MAX}) EXPECT_TRUE(rtsp_cgi::StreamDeliversAfterStatus(code)) << code;
}

}  // namespace

// ---- search and model list ----

namespace {

using rtsp_cgi::UpnpFinding;
using rtsp_cgi::UpnpSearchRule;

// In rows with found false, host and port are placeholders; the loop moves on before comparing
// them.
struct UrlCase {
  const char* url;
  bool found;
  const char* host;
  int port;
};

TEST(ReadPresentationUrl, HostUpToColonSlashOrEnd) {
  const UrlCase cases[] = {
      {"http://10.1.1.5:8080/", true, "10.1.1.5", 8080},
      {"http://10.1.1.5/", true, "10.1.1.5", 80},
      {"http://10.1.1.5", true, "10.1.1.5", 80},  // no closing "/": no character of the host is lost
      {"http://10.1.1.5/index.html", true, "10.1.1.5", 80},
      {"HTTP://Cam.Local:81/x", true, "cam.local", 81},
      {"http://10.1.1.5:/", true, "10.1.1.5", 80},       // no number after the colon
      {"http://10.1.1.5:abc/", true, "10.1.1.5", 80},
      {"http://10.1.1.5:0/", true, "10.1.1.5", 80},      // no port in range
      {"http://10.1.1.5:70000/", true, "10.1.1.5", 80},
      {"http://10.1.1.5:-5/", true, "10.1.1.5", 80},
      {"http://10.1.1.5:99999999999999999999/", true, "10.1.1.5", 80},
      {"see http://10.0.0.9:82/", true, "10.0.0.9", 82},  // the scheme anywhere in the text
      {"https://10.1.1.5/", false, "", 80},
      {"10.1.1.5:8080", false, "", 80},
      {"http://", false, "", 80},
      {"http:///x", false, "", 80},
      {"http://:80/", false, "", 80},
      {"", false, "", 80},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = rtsp_cgi::ReadPresentationUrl(c.url);
    ASSERT_EQ(got.has_value(), c.found);
    if (!got) continue;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

// The URL reader sets no limit of its own on the host and still finds the port behind 5000
// characters. The cut to 63 belongs to UpnpSearchEntry, tested below.
TEST(ReadPresentationUrl, OversizedHostIsReadWhole) {
  const std::string host(5000, 'h');
  const auto got = rtsp_cgi::ReadPresentationUrl("http://" + host + ":81/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->host, host);
  EXPECT_EQ(got->port, 81);
}

// Filled by position, so the order of the rule's leading members matters here. The true makes the
// maker word match in either case, anywhere in the manufacturer text: "brickcom corp." passes.
constexpr UpnpSearchRule kBrickcomRule{"Brickcom", true, rtsp_cgi::UpnpModelField::kModelName, "Brickcom"};
// With case respected, "BENESTON Inc" passes and "beneston" does not.
constexpr UpnpSearchRule kBenestonRule{"BENESTON", false, rtsp_cgi::UpnpModelField::kModelName, "BENESTON"};
// With a modelWord set, the entry shows the word that follows it in the model text instead of the
// whole text: "Compro IP530 Camera" becomes "IP530".
constexpr UpnpSearchRule kComproRule{.makerWord = "compro", .caseInsensitive = true, .entryPrefix = "COMPRO", .modelWord = "Compro", .noneFoundIsOk = true};
// Makers whose manufacturer text must be the word itself (or its second spelling).
constexpr UpnpSearchRule kWholeRule{.makerWord = "iTX", .entryPrefix = "iTX", .wholeText = true, .otherMakerWord = "ITX"};

struct EntryCase {
  const char* name;
  const UpnpSearchRule* rule;
  UpnpFinding finding;
  const char* text;  // nullptr: not added
  const char* host;
  int port;
};

// An entry is the rule's prefix, " - " and the model. Manufacturer, model and URL must each have
// been read, or there is no entry; a model that was read but is empty still gives one, "Brickcom -
// ". In the same way a model text without the rule's model word, or with no blank after it, leaves
// the model part empty and does not drop the device.
TEST(UpnpSearchEntry, MakerWordModelAndUrl) {
  // Both texts are longer than what an entry keeps: 40 characters against 31 for the model, 80
  // against 63 for the host.
  const std::string longModel(40, 'M');
  const std::string longHost(80, 'a');
  const EntryCase cases[] = {
      {"brickcom corp. by the lower-case rule", &kBrickcomRule, {"brickcom corp.", "WCB-100", "http://10.1.1.5:8080/"},
       "Brickcom - WCB-100", "10.1.1.5", 8080},
      {"BENESTON as written", &kBenestonRule, {"BENESTON Inc", "VCC-1", "http://10.1.1.6/"}, "BENESTON - VCC-1",
       "10.1.1.6", 80},
      {"beneston in lower case is another maker", &kBenestonRule, {"beneston", "VCC-1", "http://10.1.1.6/"}, nullptr,
       "", 0},
      {"other maker", &kBrickcomRule, {"Other", "WCB-100", "http://10.1.1.5/"}, nullptr, "", 0},
      {"manufacturer not read", &kBrickcomRule, {std::nullopt, "WCB-100", "http://10.1.1.5/"}, nullptr, "", 0},
      {"model not read", &kBrickcomRule, {"Brickcom", std::nullopt, "http://10.1.1.5/"}, nullptr, "", 0},
      {"URL not read", &kBrickcomRule, {"Brickcom", "WCB-100", std::nullopt}, nullptr, "", 0},
      {"URL without http://", &kBrickcomRule, {"Brickcom", "WCB-100", "ftp://10.1.1.5/"}, nullptr, "", 0},
      {"empty model", &kBrickcomRule, {"Brickcom", "", "http://10.1.1.5/"}, "Brickcom - ", "10.1.1.5", 80},
      {"model cut to 31", &kBrickcomRule, {"Brickcom", longModel, "http://10.1.1.5/"},
       "Brickcom - MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", "10.1.1.5", 80},
      {"model word: the word after it", &kComproRule, {"COMPRO Technology", "Compro IP530 Camera", "http://10.1.1.7/"},
       "COMPRO - IP530", "10.1.1.7", 80},
      {"model word cut to 31", &kComproRule, {"compro", "Compro " + longModel, "http://10.1.1.7/"},
       "COMPRO - MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", "10.1.1.7", 80},
      {"model without the word", &kComproRule, {"compro", "IP530", "http://10.1.1.7/"}, "COMPRO - ", "10.1.1.7", 80},
      {"model word without its blank", &kComproRule, {"compro", "ComproIP530", "http://10.1.1.7/"}, "COMPRO - ",
       "10.1.1.7", 80},
      {"host cut to 63", &kBrickcomRule, {"Brickcom", "X", "http://" + longHost + "/"}, "Brickcom - X",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 80},
      {"whole text: the first word", &kWholeRule, {"iTX", "IPC", "http://10.1.1.7/"}, "iTX - IPC", "10.1.1.7", 80},
      {"whole text: the second word", &kWholeRule, {"ITX", "IPC", "http://10.1.1.7/"}, "iTX - IPC", "10.1.1.7", 80},
      {"whole text: another case", &kWholeRule, {"itx", "IPC", "http://10.1.1.7/"}, nullptr, "", 0},
      {"whole text: a longer text", &kWholeRule, {"iTX Corp", "IPC", "http://10.1.1.7/"}, nullptr, "", 0},
      {"whole text: empty", &kWholeRule, {"", "IPC", "http://10.1.1.7/"}, nullptr, "", 0},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = rtsp_cgi::UpnpSearchEntry(*c.rule, c.finding);
    ASSERT_EQ(got.has_value(), c.text != nullptr);
    if (!got) continue;
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
  // The finding is complete, so the refusal comes from the rule alone: one left at its defaults
  // matches no maker.
  EXPECT_FALSE(rtsp_cgi::UpnpSearchEntry(UpnpSearchRule{}, {"Brickcom", "X", "http://a/"}));
}

// Gives each test an empty folder for the model list. The process id keeps test processes running
// side by side apart; tests within one process reuse the same path one after another.
class ModelListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing "/" is needed because Write appends the file name directly.
    folder = ::testing::TempDir() + "rtsp_model_list_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(folder);
  }
  // Without this a list left by one test would still be there for the next, and the check that a
  // missing file lists nothing would read it.
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Each call replaces the whole file. The temporary stream closes at the end of the statement, so
  // the text is on disk before the list is read.
  void Write(const std::string& text) { std::ofstream(folder + kModelListFileName) << text; }
  std::string folder;
};

// Model0 holds two names, "ABC-123" and "XYZ": "/" separates them and "(" ends a name. Comparing
// over the shorter length lets either side be the longer one: "ABC-123S" matches on 7 characters,
// "XY" on 2, and an empty model on none, so it counts as listed. "ABD-123" fails at its third
// character. Section names match in either case, and entries of another section do not count.
TEST_F(ModelListTest, EntriesMatchOverTheShorterLengthBeforeTheParenthesis) {
  Write("[Brickcom]\nModelNum=2\nModel0=ABC-123(PoE)/XYZ\nModel1=QQ-7\n[Other]\nModelNum=1\nModel0=WCB\n");
  struct Case {
    const char* section;
    const char* model;
    int expected;
  } cases[] = {
      {"Brickcom", "ABC-123", 1},  {"Brickcom", "ABC-123S", 1}, {"Brickcom", "XYZ", 1},
      {"Brickcom", "XY", 1},       {"Brickcom", "QQ-7", 1},     {"Brickcom", "ABD-123", 0},
      {"Brickcom", "", 1},         {"brickcom", "QQ-7", 1},     {"Brickcom", "WCB", 0},
      {"Other", "WCB-100", 1},     {"Missing", "ABC-123", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.model);
    EXPECT_EQ(generic::IsModelInConfigList(folder.c_str(), c.section, c.model), c.expected);
  }
}

TEST_F(ModelListTest, NoFileOrNoCountIsNotListed) {
  // Has to come before the first Write, while the folder is still empty.
  EXPECT_EQ(generic::IsModelInConfigList(folder.c_str(), "Brickcom", "ABC-123"), 0);
  Write("[Brickcom]\nModel0=ABC-123\n");  // no ModelNum
  EXPECT_EQ(generic::IsModelInConfigList(folder.c_str(), "Brickcom", "ABC-123"), 0);
  Write("[Brickcom]\nModelNum=x\nModel0=ABC-123\n");
  EXPECT_EQ(generic::IsModelInConfigList(folder.c_str(), "Brickcom", "ABC-123"), 0);
  // A count past the entries reads the missing ones as empty, which match any model.
  Write("[Brickcom]\nModelNum=2\nModel0=ZZZ\n");
  // "ZZZ" does not match, so the 1 can only come from the absent Model1.
  EXPECT_EQ(generic::IsModelInConfigList(folder.c_str(), "Brickcom", "ABC-123"), 1);
}

TEST_F(ModelListTest, OversizedEntryIsReadTo2047Characters) {
  // In Model1 "DEF" begins after 2050 characters and a "/", beyond the 2047 that are read, while
  // "ABC" opens Model0 and survives the cut.
  Write("[S]\nModelNum=2\nModel0=ABC/" + std::string(3000, 'f') + "\nModel1=" + std::string(2050, 'g') + "/DEF\n");
  EXPECT_EQ(generic::IsModelInConfigList(folder.c_str(), "S", "ABC"), 1);  // before the cut
  EXPECT_EQ(generic::IsModelInConfigList(folder.c_str(), "S", "DEF"), 0);  // past it
}

}  // namespace

// ---- reply readers ----

namespace {

// Both readers return an empty optional when nothing usable follows the key, which keeps a missing
// number apart from a real 0. Blanks before the value are skipped. A number ends at the first
// character that is not a digit, so " -12x" gives -12, and overflow stops at INT_MAX or INT_MIN. A
// word ends at white space: "  XY 100" gives "XY".
TEST(ReplyReaders, NumbersAndWordsAfterTheirKeys) {
  struct NumberCase {
    const char* reply;
    const char* key;
    std::optional<int> expected;
  } numbers[] = {
      {"rtsp.port=8554\r\n", "rtsp.port=", 8554},
      {"rtsp.port=\r\n", "rtsp.port=", std::nullopt},  // no number after the key
      {"rtsp.port= -12x", "rtsp.port=", -12},
      {"rtsp.port=99999999999999999999", "rtsp.port=", INT_MAX},
      {"rtsp.port=-99999999999999999999", "rtsp.port=", INT_MIN},
      {"a=1 a=2", "a=", 1},  // the first place
      {"rtsp.port", "rtsp.port=", std::nullopt},
      {"", "x=", std::nullopt},
      {"x=+", "x=", std::nullopt},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(rtsp_cgi::NumberAfter(c.reply, c.key), c.expected);
  }
  const std::string longWord(100, 'w');
  struct WordCase {
    std::string reply;
    std::optional<std::string> expected;
  } words[] = {
      {"productName=XY-100\r\nx=1", "XY-100"},
      {"productName=  XY 100", "XY"},
      {"productName=", std::nullopt},
      {"productName=\r\n", std::nullopt},
      {"productName=" + longWord, std::string(63, 'w')},
      {"nothing", std::nullopt},
  };
  for (const auto& c : words) {
    SCOPED_TRACE(c.reply);
    // The 63 is the longest word returned; the 100-character one is cut to it, not refused.
    EXPECT_EQ(rtsp_cgi::WordAfter(c.reply, "productName=", 63), c.expected);
  }
}

// The last member of a key is the cache position it writes, used as it stands: brightness=3,
// hue=-2 and contrast=7 land in 1, 3 and 0, giving {7, 3, 9, -2}. The plain key also occurs in a
// quoted reply, so "brightness='4'" has to be read by its quoted form to yield 4. An absent key is
// no failure. An unreadable value is, but the remaining keys are still read and stored, so a false
// result can leave the cache partly updated.
TEST(ReplyReaders, ImageKeysPlainQuotedAndUnreadable) {
  static constexpr rtsp_cgi::ImageKey kKeys[] = {
      {"brightness=", "brightness='", 1}, {"hue=", "hue='", 3}, {"contrast=", "contrast='", 0}};
  struct Case {
    const char* reply;
    bool ok;
    int cache[4];
  } cases[] = {
      {"brightness=3\nhue=-2\ncontrast=7", true, {7, 3, 9, -2}},
      {"image_c0_brightness='4'\nimage_c0_hue='1'", true, {9, 4, 9, 1}},  // absent contrast keeps its entry
      {"brightness=x\nhue=5", false, {9, 9, 9, 5}},
      {"brightness=", false, {9, 9, 9, 9}},
      {"", true, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Refilled for each case, so a 9 afterwards marks an entry the reader did not touch.
    int cache[4] = {9, 9, 9, 9};
    EXPECT_EQ(rtsp_cgi::ReadImageKeys(c.reply, kKeys, cache), c.ok);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cache[i], c.cache[i]) << i;
  }
  // The mapping swaps neighbours, 0 with 1 and 2 with 3. Any other number tested gives -1, which
  // must be checked before it is used as an index.
  EXPECT_EQ(rtsp_cgi::ImageCacheIndex(0), 1);
  EXPECT_EQ(rtsp_cgi::ImageCacheIndex(1), 0);
  EXPECT_EQ(rtsp_cgi::ImageCacheIndex(2), 3);
  EXPECT_EQ(rtsp_cgi::ImageCacheIndex(3), 2);
  EXPECT_EQ(rtsp_cgi::ImageCacheIndex(4), -1);
  EXPECT_EQ(rtsp_cgi::ImageCacheIndex(-1), -1);
}

// A 401 has its own result, so a caller can tell a refused login from other failures; the other
// rows without status 200 end in E_FAIL.
TEST(ReplyReaders, ChangeResultByStatus) {
  struct Case {
    rtsp_cgi::CgiAnswer answer;
    HRESULT expected;
  } cases[] = {
      {{true, 200, "HTTP/1.1 200 OK\r\n"}, S_OK},
      {{true, 401, "HTTP/1.1 401 Unauthorized\r\n"}, E_ACCESSDENIED},
      {{true, 500, "HTTP/1.1 500 Error\r\n"}, E_FAIL},
      {{true, 0, ""}, E_FAIL},
      {{false, 0, ""}, E_FAIL},
  };
  // The reply text labels a failure; the last two rows both have an empty one and look alike in
  // the output.
  for (const Case& c : cases) EXPECT_EQ(rtsp_cgi::ChangeResult(c.answer), c.expected) << c.answer.reply;
}

}  // namespace
