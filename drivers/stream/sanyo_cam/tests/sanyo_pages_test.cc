// The readers of what SANYO cameras send: the session cookie, the settings page's model, the
// discovery datagrams, the network and codec pages and the I/O poll answer, with bad inputs.
#include "sanyo_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sanyo::SessionCookie;

// State and text are checked together, so a refused cookie must also come back empty. The rows
// with a bad byte have more than 40 characters after the marker, which means the byte causes the
// refusal and not the length. Their literals are split after the hex escape because the digits
// that follow would otherwise become part of it.
TEST(SanyoCookie, TakesFortyPrintableCharacters) {
  // 8 characters of "NOBSESS=" and 32 of value make exactly the 40 that the reader takes.
  const std::string good = "NOBSESS=0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string reply;
    SessionCookie::State state;
    std::string text;
  } cases[] = {
      {"found", "HTTP/1.1 200 OK\r\nSet-Cookie: " + good + "; path=/\r\n\r\n", SessionCookie::State::kFound,
       good},
      {"exactly at the end", "Set-Cookie: " + good, SessionCookie::State::kFound, good},
      {"absent", "HTTP/1.1 200 OK\r\n\r\n", SessionCookie::State::kAbsent, ""},
      {"truncated", "Set-Cookie: NOBSESS=0123", SessionCookie::State::kRefused, ""},
      {"CR LF inside", "Set-Cookie: NOBSESS=0123\r\nX-Injected: 1\r\n456789abcdef0123456789",
       SessionCookie::State::kRefused, ""},
      {"blank inside", "Set-Cookie: NOBSESS=0123 456789abcdef0123456789abcdef",
       SessionCookie::State::kRefused, ""},
      {"control byte",
       "Set-Cookie: NOBSESS=0123\x01"
       "456789abcdef0123456789abcdef",
       SessionCookie::State::kRefused, ""},
      {"high byte",
       "Set-Cookie: NOBSESS=0123\xff"
       "456789abcdef0123456789abcdef",
       SessionCookie::State::kRefused, ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const SessionCookie got = sanyo::ParseSessionCookie(c.reply);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.text, c.text);
  }
}

// Covers each identification row and the order between them. The 9600 and VA-80LAN pages share the
// x30 option and differ in G.711 and the closing tag, so swapping those tests in the reader fails
// here. The page with its options before "MODEL</TD>" must fall through to the default model. The
// 5000-character name checks the cut to 45, with no suffix because no marker matches.
TEST(SanyoIdentify, MarkerTable) {
  struct Case {
    const char* name;
    std::string page;
    bool recognised;
    std::string model;
    int modelClass;  // -1: not set by the page
  } cases[] = {
      {"no marker", "<html>nothing</html>", true, "VA-50LAN", -1},
      {"empty", "", true, "VA-50LAN", -1},
      {"VCC-400N", "<TD>MODEL</TD> selected>NO selected>G.711 selected>x2.6</OPTION>", true, "VCC-400N(JPEG)",
       -1},
      {"VCC-400N markers before MODEL", " selected>NO selected>G.711 selected>x2.6</OPTION> MODEL</TD>", true,
       "VA-50LAN", -1},
      {"9600", "MODEL_AUDIO selected>G.711 selected>x30 PTZ</OPTION>", true, "VCC-9600+VA82LAN(JPEG)", -1},
      {"9800", "MODEL_AUDIO selected>G.711 selected>x36 PTZ</OPTION>", true, "VCC-9800+VA82LAN(JPEG)", -1},
      {"ZM600 H264", "MODEL_AUDIO selected>ZOOM selected>JPEG & H264", true, "VCC-ZM600N(JPEG)", -1},
      {"ZM600 H.264", "MODEL_AUDIO selected>ZOOM selected>JPEG & H.264", true, "VCC-ZM600N(JPEG)", -1},
      {"VA-80LAN", "MODEL_AUDIO selected>x30 PTZ", true, "VA-80LAN(JPEG)", -1},
      {"P450", "MODEL_AUDIO selected>ZOOM", true, "VCC-P450NA/470NA", -1},
      {"MODEL_AUDIO unknown", "MODEL_AUDIO selected>G.711", false, "", -1},
      {"HD5600", "var x = 'model_name:(VCC-HD5600)';", true, "VCC-HD5600(Stream1)", 1},
      {"HD2100", "model_name:(VCC-HD2100)", true, "VCC-HD2100(H.264)", 2},
      {"HD3300", "model_name:(VDC-HD3300P)", true, "VDC-HD3300P(H.264)", 2},
      {"HD2500", "model_name:(VCC-HD2500)", true, "VCC-HD2500(Stream1)", 1},
      {"other name", "model_name:(VCC-XP600)", true, "VCC-XP600", 2},
      {"empty name", "model_name:()", true, "VCC-PT490NA/500NA", -1},
      {"name without close", "model_name:(VCC-HD2100", true, "VCC-HD2100(H.264)", 2},
      {"oversized name", "model_name:(" + std::string(5000, 'A') + ")", true, std::string(45, 'A'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = sanyo::IdentifyModelPage(c.page);
    // Stops the whole test on a mismatch, because the lines below dereference the result. The
    // expected nullopt row leaves through the continue.
    ASSERT_EQ(got.has_value(), c.recognised);
    if (!got) continue;
    EXPECT_EQ(got->model, c.model);
    // The reader sets only 1 or 2, so -1 can stand for an unset class without hiding a wrong one.
    EXPECT_EQ(got->modelClass.value_or(-1), c.modelClass);
  }
}

// The class and the stream index are read independently: "X(Stream9)" has class 0 and still yields
// an index. The number with fourteen digits is past the int range, so it counts as unreadable and
// gives index 0, as does the text that ends right after "(Stream".
TEST(SanyoModelText, ClassAndStreamIndex) {
  struct Case {
    const char* text;
    int modelClass;
    int index;  // -1: no "(Stream"
  } cases[] = {
      {"SANYO - VCC-HD5600(Stream1)", 1, 0},
      {"SANYO - VCC-HD5600(Stream3)", 1, 2},
      {"SANYO - VDC-HD3500(Stream", 1, 0},
      {"SANYO - VCC-HD2100(H.264)", 2, -1},
      {"SANYO - VDC-HD3300", 2, -1},
      {"SANYO - VA-50LAN", 0, -1},
      {"SANYO - X(Stream9)", 0, 0},
      {"SANYO - X(Stream-2)", 0, 0},
      {"SANYO - X(Stream99999999999999)", 0, 0},
      {"", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanyo::ModelClassOfText(c.text), c.modelClass);
    // A real index is 0 or more, so -1 cannot be confused with one.
    EXPECT_EQ(sanyo::StreamIndexOfText(c.text).value_or(-1), c.index);
  }
}

// Builds a datagram with the layout that ParseDiscoveryReply walks, with n and m as the lengths of
// the two blocks before the name. A negative nameLength stands for the name's size plus one for
// its NUL; any other value is written as given, so a row can announce a length that does not match
// the name.
std::vector<uint8_t> Reply(int port, size_t n, size_t m, const std::string& name, size_t size = 512,
                           int nameLength = -1) {
  std::vector<uint8_t> d(size, 0);
  auto put16 = [&](size_t at, size_t v) {
    // Writes past the end are dropped, which lets a row announce blocks that leave the datagram.
    // With n = 460 the second length would go to 515 and is simply not written.
    if (at + 1 < d.size()) {
      d[at] = static_cast<uint8_t>(v >> 8);
      d[at + 1] = static_cast<uint8_t>(v);
    }
  };
  // 8080 is 0x1F90, so byte 51 becomes 0x1F and byte 52 0x90.
  put16(51, static_cast<size_t>(port));
  put16(53, n);
  put16(55 + n, m);
  put16(57 + n + m, nameLength < 0 ? name.size() + 1 : static_cast<size_t>(nameLength));
  // Stops at the end of the datagram for the same reason as put16, whatever the block lengths are.
  for (size_t i = 0; i < name.size() && 59 + n + m + i < d.size(); ++i)
    d[59 + n + m + i] = static_cast<uint8_t>(name[i]);
  return d;
}

TEST(SanyoDiscovery, RequestBytes) {
  const auto r = sanyo::DiscoveryRequest();
  const uint8_t head[] = {0x40, 0x31, 0x0D, 0xF0, 0xAD, 0xBA, 0x0D, 0xF0, 0, 1, 0, 2, 0, 1, 0, 1};
  for (size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(r[i], head[i]) << i;
  // Together with the loop above this pins all 512 bytes: after the head, only byte 33 is not
  // zero.
  for (size_t i = 16; i < 512; ++i) EXPECT_EQ(r[i], (i == 33) ? 1 : 0) << i;
}

// The limits are tested on both sides. With empty blocks the name starts at 59, so a length of 453
// ends exactly at 512 and is accepted, then cut to 55 characters, while 454 is refused. The 511
// and 513 byte rows are otherwise well formed and fail on size alone. A block of 460 pushes the
// next length field past the end, whether it is the first or the second.
TEST(SanyoDiscovery, ReplyTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool listed;
    int port;
    std::string model;
  } cases[] = {
      {"good", Reply(8080, 6, 4, "VCC-HD2100"), true, 8080, "VCC-HD2100"},
      {"empty blocks", Reply(80, 0, 0, "VA-50LAN"), true, 80, "VA-50LAN"},
      {"name without NUL up to the end", Reply(80, 0, 0, std::string(453, 'B'), 512, 453), true, 80,
       std::string(55, 'B')},
      {"511 bytes", Reply(80, 6, 4, "X", 511), false, 0, ""},
      {"513 bytes", Reply(80, 6, 4, "X", 513), false, 0, ""},
      {"empty", {}, false, 0, ""},
      {"first block past the end", Reply(80, 460, 0, "X"), false, 0, ""},
      {"second block past the end", Reply(80, 0, 460, "X"), false, 0, ""},
      {"name length past the end", Reply(80, 0, 0, "X", 512, 454), false, 0, ""},
      {"huge first length", Reply(80, 0xFFFF, 0, "X"), false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = sanyo::ParseDiscoveryReply(c.datagram);
    // Has to hold before the result is dereferenced; refused rows then skip the port and model
    // checks.
    ASSERT_EQ(got.has_value(), c.listed);
    if (!got) continue;
    EXPECT_EQ(got->httpPort, c.port);
    EXPECT_EQ(got->model, c.model);
  }
}

// The page mixes accepted and refused names, so the test shows that one bad name neither stops the
// list nor affects the other name of its stream.
TEST(SanyoPages, NetworkPageStreams) {
  const std::string page =
      "<input name=\"rtsp_port\" value=\"8554\">"
      "<TD>STREAM 1</TD><input name=\"j_stream1\" value=\"jpeg/one\"><input name=\"h_stream1\" "
      "value=\"h264/one\">"
      "<TD>STREAM 2</TD><input name=\"j_stream2\" value=\"bad path\"><input name=\"h_stream2\" "
      "value=\"h264/two\">"
      "<TD>STREAM 4</TD>";
  EXPECT_EQ(sanyo::RtspPortOfPage(page).value_or(0), 8554);
  // An empty value is rejected by the quote reader, and the "x" below by the number reader; both
  // must give nullopt and not 0.
  EXPECT_FALSE(sanyo::RtspPortOfPage("name=\"rtsp_port\" value=\"\"").has_value());
  EXPECT_FALSE(sanyo::RtspPortOfPage("name=\"rtsp_port\" value=\"x\"").has_value());
  sanyo::StreamNames names = sanyo::DefaultStreamNames();
  // Starts from the defaults so that a refused name can be recognised by the default still in its
  // slot.
  sanyo::ReadStreamNames(page, 1, &names);
  EXPECT_EQ(names.count, 2);  // STREAM 3 is missing: the list ends there
  EXPECT_EQ(names.jpeg[0], "jpeg/one");
  EXPECT_EQ(names.h264[0], "h264/one");
  EXPECT_EQ(names.jpeg[1], "VideoInput/1/jpeg/2");  // a name with a blank is not taken
  EXPECT_EQ(names.h264[1], "h264/two");

  std::string six;
  // Eight streams are offered and six are counted. The page has no name fields, so this tests the
  // limit alone.
  for (int i = 1; i <= 8; ++i) six += "STREAM " + std::to_string(i) + "</TD>";
  sanyo::StreamNames many = sanyo::DefaultStreamNames();
  sanyo::ReadStreamNames(six, 1, &many);
  EXPECT_EQ(many.count, 6);

  sanyo::StreamNames two = sanyo::DefaultStreamNames();
  // Class 2 matches the whole start of the tag, including the capital INPUT and its type
  // attribute, unlike the class 1 keys above.
  sanyo::ReadStreamNames(
      "<INPUT type=\"text\" name=\"j_stream1\" value=\"j1\"><INPUT type=\"text\" name=\"h_stream1\" "
      "value=\"h1\r\nX: y\">",
      2, &two);
  EXPECT_EQ(two.jpeg[0], "j1");
  EXPECT_EQ(two.h264[0], "VideoInput/1/h264/1");  // CR LF in a path is refused
}

// The sample follows the line positions the reader depends on: the stream's cell, three filler
// lines and the codec make five lines, and the size cell is the sixth. Adding or removing a filler
// line would shift both results.
TEST(SanyoPages, CodecStreamPage) {
  const std::string page =
      "document.getElementById(\"STY2\").style.display=\"block\";\r\n"
      "<TD align=\"\" style=\"width:120px\" bgcolor=\"#6FAAD5\">&nbsp;STREAM 2</TD>\r\n"
      "a\r\nb\r\nc\r\nH.264 High\r\n"
      "\t\t\t<TD align=\"\" style=\"width:110px\">&nbsp;1280x720</TD>\r\n";
  // Index 1 selects the texts numbered 2, "STY2" and "STREAM 2".
  auto f = sanyo::ReadCodecStreamPage(page, 1);
  ASSERT_TRUE(f.codec.has_value());
  EXPECT_EQ(*f.codec, CODEC_H264);
  EXPECT_EQ(f.width.value_or(0), 1280);
  EXPECT_EQ(f.height.value_or(0), 720);
  // Index 0 needs "STY1", which this page does not show, so not even a codec is reported.
  EXPECT_FALSE(sanyo::ReadCodecStreamPage(page, 0).codec.has_value());
  // Truncated after the stream's cell: the codec from what was read, no size.
  const std::string cut = page.substr(0, page.find("a\r\n"));
  // Only the cell's own line is left, and without "H.264" in it the codec reads as MJPEG.
  f = sanyo::ReadCodecStreamPage(cut, 1);
  // CODEC_UNKNOWN as the fallback makes an unset codec fail here instead of passing as MJPEG.
  EXPECT_EQ(f.codec.value_or(CODEC_UNKNOWN), CODEC_MJPEG);
  EXPECT_FALSE(f.width.has_value());
}

TEST(SanyoPages, OlderModelPages) {
  auto r = sanyo::ReadRecordSetPage("RECORD <option selected>640x480</option>");
  EXPECT_EQ(r.width.value_or(0), 640);
  EXPECT_EQ(r.height.value_or(0), 480);
  // The option is well formed but no "RECORD" comes before it.
  EXPECT_FALSE(sanyo::ReadRecordSetPage("selected>640x480").width.has_value());
  // A lone number gives no width either, because a size is taken whole or not at all.
  EXPECT_FALSE(sanyo::ReadRecordSetPage("RECORD selected>640").width.has_value());

  // Both size keys are on one page with different sizes, so the width shows which key was used:
  // 704 for H.264 and 320 for JPEG.
  const std::string page =
      "jpeg_resol <option selected>320x240</option> h264_resol <option selected>704x480</option>"
      " name=\"uni_port\" VALUE=\"5000\" h264_protocol <option selected>UDP(Unicast) </OPTION>";
  auto p = sanyo::ReadH264ProtocolPage(page, CODEC_H264, true);
  EXPECT_TRUE(p.keyFound);
  EXPECT_EQ(p.width.value_or(0), 704);
  EXPECT_EQ(p.unicastPort.value_or(0), 5000);
  EXPECT_TRUE(p.udp.value_or(false));
  // The page still holds port 5000; with udpFlag off it must stay unread.
  p = sanyo::ReadH264ProtocolPage(page, CODEC_MJPEG, false);
  EXPECT_EQ(p.width.value_or(0), 320);
  EXPECT_FALSE(p.unicastPort.has_value());
  EXPECT_FALSE(sanyo::ReadH264ProtocolPage("nothing", CODEC_H264, true).keyFound);
  p = sanyo::ReadH264ProtocolPage("h264_resol selected>1x1 h264_protocol selected>TCP </OPTION>", CODEC_H264,
                                  false);
  // The fallback is true, so the check passes only if the reader really stored false for TCP.
  EXPECT_FALSE(p.udp.value_or(true));
}

TEST(SanyoPoll, OutputsAndInputs) {
  struct Case {
    int outputsByte;
    std::array<int, 2> outputs;
  } cases[] = {{0, {0, 0}}, {1, {1, 0}}, {2, {0, 1}}, {3, {1, 1}}, {7, {1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputsByte);
    sanyo::IoState s;
    // Starting with both outputs on shows that 0 clears them and that the unknown value 7 leaves
    // them as they were.
    s.outputs = {1, 1};
    std::vector<uint8_t> reply(40, 'x');
    reply[32] = static_cast<uint8_t>(c.outputsByte);
    // 0xA5 is 1010 0101 in binary. Read from bit 0 upwards that is 1, 0, 1, 0, 0, 1, 0, 1, and
    // since the pattern is not symmetric under inversion of single bits, a wrong bit shows.
    reply[33] = 0xA5;
    sanyo::ApplyPollAnswer(reply, &s);
    EXPECT_EQ(s.outputs, c.outputs);
    EXPECT_EQ(s.inputs, (std::array<int, 8>{1, 0, 1, 0, 0, 1, 0, 1}));
  }
  sanyo::IoState s;
  s.inputs[0] = 1;
  // 33 bytes reach index 32 and no further, and the value 2 there turns on the second output only.
  sanyo::ApplyPollAnswer(std::vector<uint8_t>(33, 2), &s);  // byte 33 missing: the inputs stay
  EXPECT_EQ(s.outputs, (std::array<int, 2>{0, 1}));
  EXPECT_EQ(s.inputs[0], 1);
  // An empty reply must keep the outputs set by the call before it.
  sanyo::ApplyPollAnswer({}, &s);
  EXPECT_EQ(s.outputs, (std::array<int, 2>{0, 1}));
}

}  // namespace
