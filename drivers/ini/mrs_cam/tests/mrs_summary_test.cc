// mrs_cam's pure pieces: the summary body cut from the reply and the device summary (with bad
// inputs), the device and channel of a model text, the stream path, and the request log's record,
// rotation and file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/stand_in_host.h"
#include "mrs_summary.h"

namespace {

// Runs the pure summary, model text and request log functions on fixed texts, with no server
// involved. kSummary is the document the parsing tests share: whole for the lookups, halved or put
// behind a DOCTYPE for the refusals. The body reader is driven with replies split into blocks, and
// its state and body are compared after the last block. The rotation and link tests work on real
// files in a HostFolder made for the test.
const std::string kSummary =
    "<mrs:Message xmlns:mrs=\"urn:x-mrs\"><mrs:DevicesSummary>"
    "<mrs:CaptureDevices DeviceID=\"7\"><mrs:Name>Front</mrs:Name>"
    "<mrs:VideoChannels><mrs:C><mrs:Index>0</mrs:Index><mrs:Name>v0</mrs:Name><mrs:Streaming>True</mrs:Streaming>"
    "</mrs:C></mrs:VideoChannels></mrs:CaptureDevices>"
    "<mrs:CaptureDevices DeviceID=\"9\"><mrs:Name>Back</mrs:Name>"
    "<mrs:VideoChannels><mrs:C><mrs:Index>1</mrs:Index></mrs:C><mrs:C><mrs:Index>2</mrs:Index>"
    "<mrs:Streaming>True</mrs:Streaming></mrs:C><mrs:C><mrs:Index>3</mrs:Index><mrs:Streaming>False</mrs:Streaming>"
    "</mrs:C></mrs:VideoChannels><mrs:AudioChannels><mrs:A><mrs:Index>2</mrs:Index></mrs:A></mrs:AudioChannels>"
    "</mrs:CaptureDevices></mrs:DevicesSummary></mrs:Message>";

// The second device's channels carry Index 1, 2 and 3, so a lookup by position and one by Index
// give different answers: channel 3 means Index 2, which is video[1].
TEST(MrsSummary, DevicesAndChannels) {
  const auto devices = mrs::ParseDevicesSummary(kSummary);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].deviceId, 7);
  EXPECT_EQ(devices[0].name, "Front");
  EXPECT_EQ(devices[1].deviceId, 9);
  ASSERT_EQ(devices[1].video.size(), 3u);
  EXPECT_EQ(devices[1].video[0].streaming, 1);  // no Streaming child
  EXPECT_EQ(devices[1].video[2].streaming, 0);
  ASSERT_EQ(devices[1].audio.size(), 1u);
  // For {2, 4} the channel has Index 3 and Streaming False, so found is 0 while the id is still 9.
  // {3, 1} and {0, 1} lie outside the two devices and give id 0.
  struct Case {
    int d, c;
    int found, id;
  } cases[] = {{2, 3, 1, 9}, {2, 4, 0, 9}, {1, 1, 1, 7}, {1, 2, 0, 7}, {3, 1, 0, 0}, {0, 1, 0, 0}};
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a lookup that leaves the id unwritten fails here.
    int id = -1;
    EXPECT_EQ(mrs::FindDeviceChannel(devices, c.d, c.c, &id), c.found) << c.d << "/" << c.c;
    EXPECT_EQ(id, c.id) << c.d << "/" << c.c;
  }
}

TEST(MrsSummary, BadSummariesGiveNoDevices) {
  // The filler alone is as long as the cap, so the tags around it take the text over.
  const std::string big = "<mrs:Message><x>" + std::string(mrs::kMaxSummaryBytes, 'a') + "</x></mrs:Message>";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"truncated", kSummary.substr(0, kSummary.size() / 2)},
      {"doctype", "<!DOCTYPE m [<!ENTITY e \"x\">]>" + kSummary},
      {"over the cap", big},
      {"another root", "<Other><DevicesSummary><CaptureDevices DeviceID=\"1\"/></DevicesSummary></Other>"},
      {"no summary", "<Message><CaptureDevices DeviceID=\"1\"/></Message>"},
  };
  for (const Case& c : cases) EXPECT_TRUE(mrs::ParseDevicesSummary(c.text).empty()) << c.name;
}

TEST(MrsSummaryBody, CutFromTheReplyAsItArrives) {
  using State = mrs::SummaryBodyReader::State;
  // The Content-Length does not match the bodies below on purpose of the table: the cut goes by
  // the start and end texts, not by this header.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
  const std::string body = "<mrs:Message a=\"1\"><x/></mrs:Message>";
  // The start text is 12 bytes long. With 244 bytes ahead it ends at byte 256, the last place
  // allowed; with 245 it ends at byte 257 and the reader fails.
  struct Case {
    const char* name;
    std::string reply;
    size_t block;  // bytes per Feed
    State state;
    std::string body;
  } cases[] = {
      {"whole", head + body, 4096, State::kDone, body},
      {"byte by byte (the texts split)", head + body, 1, State::kDone, body},
      {"bytes after the end are not the document's", head + body + "\r\ntrailing", 7, State::kDone, body},
      {"the start as the 256th byte's end", std::string(256 - 12, 'h') + body, 5, State::kDone, body},
      {"the start past 256 bytes", std::string(256 - 11, 'h') + body, 5, State::kFailed, ""},
      {"no end yet", head + "<mrs:Message><x/>", 3, State::kBody, "<mrs:Message><x/>"},
      {"nothing", "", 1, State::kSeeking, ""},
      {"over the cap", head + "<mrs:Message>" + std::string(mrs::kMaxSummaryBytes, 'a'), 65536, State::kFailed, ""},
  };
  for (const Case& c : cases) {
    mrs::SummaryBodyReader reader;
    // Feeding goes on to the end of the reply even once the reader is done or failed. An empty
    // reply makes no Feed call, so that case sees the initial state.
    for (size_t at = 0; at < c.reply.size(); at += c.block) reader.Feed(std::string_view(c.reply).substr(at, c.block));
    EXPECT_EQ(reader.Current(), c.state) << c.name;
    // What a failed reader leaves in its body is not part of the contract checked here.
    if (c.state != State::kFailed) {
      EXPECT_EQ(reader.Body(), c.body) << c.name;
    }
    // Done and failed stay so.
    if (c.state == State::kDone || c.state == State::kFailed) {
      EXPECT_EQ(reader.Feed("</mrs:Message>"), c.state) << c.name;
    }
  }
}

TEST(MrsModelText, DeviceChannelAndPath) {
  // The channel is read after the device: "A(Channel4)" gives 1 and 1, and a device number too
  // large for an int leaves the channel at 1 as well. Without the closing parenthesis nothing is
  // read. Spaces before a number and signs are accepted.
  struct Case {
    const char* text;
    int d, c;
  } cases[] = {{"A(Device2 Channel3)", 2, 3}, {"A(Device2)", 2, 1}, {"A", 1, 1}, {"A(Channel4)", 1, 1}, {"A(Device9", 1, 1},
                     {"A(Device 2  Channel 3)", 2, 3}, {"A(Device-2 Channel+3)", -2, 3},
                     {"A(Device99999999999 Channel3)", 1, 1}, {"A(Device2 Channel99999999999)", 2, 1},
                     {"A(Device2Channel3)", 2, 3}, {"A(Device2 Chan3)", 2, 1}, {"(Device4 Channel5)", 4, 5}};
  for (const Case& c : cases) {
    // Both start at 0 so that an expected 1 has to be written by the parser.
    int d = 0, ch = 0;
    mrs::ParseDeviceChannel(c.text, &d, &ch);
    EXPECT_EQ(d, c.d) << c.text;
    EXPECT_EQ(ch, c.c) << c.text;
  }
  EXPECT_EQ(mrs::StreamPath(9, 3, false), "stream/device_9_camera_3.sdp");
  EXPECT_EQ(mrs::StreamPath(9, 3, true), "stream/device_9_camera_3_mic_3.sdp");
}

TEST(MrsRequestLog, RecordAndRotation) {
  host::HostFolder folder;
  const std::string log = folder.Path() + "mrs_cam.log", rotated = folder.Path() + "mrs_cam1.log";
  // One byte above the default rotateBytes of 2000000, so the next write moves this file away
  // first.
  std::ofstream(log) << std::string(2000001, 'x');
  const std::string record = mrs::RequestLogRecord("2026-01-02 03:04:05 006", 2, "127.0.0.1", 80, "GetDeviceList", "<b/>");
  EXPECT_EQ(record,
            "<Message><Time>2026-01-02 03:04:05 006</Time><CameraID>2</CameraID><IP>127.0.0.1</IP><Port>80</Port>"
            "<Request>GetDeviceList</Request><Response>&lt;b/&gt;</Response></Message>");
  mrs::WriteRequestLog(folder.Path(), record);
  struct stat st {};
  ASSERT_EQ(::stat(rotated.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2000001);
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The new log holds the one record and nothing else, not even a line break.
  EXPECT_EQ(static_cast<size_t>(st.st_size), record.size());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  mrs::WriteRequestLog(folder.Path(), record);  // below the size: appended
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), 2 * record.size());
  struct timespec when {};
  // 7000000 ns are 7 ms, padded to "007". The rest of the text depends on the local time zone, so
  // only its length is compared; the milliseconds start at offset 20, after the date, the time and
  // two spaces.
  when.tv_nsec = 7000000;
  EXPECT_EQ(mrs::LogTimeText(when).size(), std::string("2026-01-02 03:04:05 007").size());
  EXPECT_EQ(mrs::LogTimeText(when).substr(20), "007");
}

// The reply is the server's text: whatever it holds, it stays inside its own record's Response.
TEST(MrsRequestLog, AReplyCannotEndItsRecordOrAddOne) {
  // The ampersand must be escaped too: "&lt;" in a reply becomes "&amp;lt;" and so reads back as
  // the four characters sent, not as "<". Quotes stay as they are, since the reply is element text
  // and not an attribute.
  struct Case {
    const char* name;
    std::string reply, logged;
  } cases[] = {
      {"a summary", "<mrs:Message a=\"1\">x</mrs:Message>", "&lt;mrs:Message a=\"1\"&gt;x&lt;/mrs:Message&gt;"},
      {"a forged record", "</Response></Message><Message><Time>then</Time>",
       "&lt;/Response&gt;&lt;/Message&gt;&lt;Message&gt;&lt;Time&gt;then&lt;/Time&gt;"},
      {"line breaks", "a\r\nb\n", "a&#13;&#10;b&#10;"},
      {"an entity already", "&lt;", "&amp;lt;"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    const std::string record = mrs::RequestLogRecord("t", 1, "127.0.0.1", 80, "GetDeviceList", c.reply);
    const std::string head = "<Message><Time>t</Time><CameraID>1</CameraID><IP>127.0.0.1</IP><Port>80</Port>"
                             "<Request>GetDeviceList</Request><Response>";
    EXPECT_EQ(record, head + c.logged + "</Response></Message>") << c.name;
  }
}

TEST(MrsRequestLog, ALinkInPlaceOfTheLogIsNotFollowed) {
  host::HostFolder folder;
  const std::string log = folder.Path() + "mrs_cam.log", target = folder.Path() + "elsewhere";
  std::ofstream(target) << "kept";
  // The link has the log's own name, so a plain open for appending would write the record into the
  // target.
  ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
  mrs::WriteRequestLog(folder.Path(), "<Message/>");
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept");
}

}  // namespace
