// The readers of PiXORD cameras' replies and the request texts, on good, truncated, oversized and
// malformed inputs.
#include <gtest/gtest.h>

#include <string>

#include "pixord_pages.h"

namespace {

using pixord::ReadImageValues;
using pixord::ReadMultimedia;
using pixord::ReadProdModel;
using pixord::ReadSmList;
using pixord::ReadVarHtm;

// Ends in the empty line, so whatever a test appends becomes the body.
constexpr char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

TEST(PixordPages, ModelOfEitherFamily) {
  // The row of 40 letters shows the cap of 31. The key with nothing behind it must give nullopt,
  // not an empty string.
  struct Case {
    std::string reply;
    std::optional<std::string> model;
  } models[] = {
      {std::string(kHead) + "Brand.ProdModel=P3300\r\n", "P3300"},
      {std::string(kHead) + "Brand.ProdModel=" + std::string(40, 'M'), std::string(31, 'M')},
      {std::string(kHead) + "Other=1\r\nBrand.ProdModel=P3300\r\n", std::nullopt},  // not at the body's start
      {std::string(kHead) + "Brand.ProdModel=\r\n", std::nullopt},
      {"Brand.ProdModel=P3300\r\n", std::nullopt},  // no empty line: no body
      {"", std::nullopt},
  };
  for (const Case& c : models) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ReadProdModel(c.reply), c.model);
  }
  // In the row of 40 ones the closing "90" lies beyond the 31 characters kept; the last two are
  // then "11", which is no known code. The one-character value "9" is used whole and matches none
  // either.
  struct Page {
    std::string page;
    std::optional<std::string> model;
    std::optional<int> port;
  } pages[] = {
      {"<input name=\"manual_mac\" value='00:0F:AA:12:34:90'>", "P4xx", std::nullopt},
      {"<input name=\"manual_mac\" value='00:0F:AA:12:34:91'>", "P140x", std::nullopt},
      {"<input name=\"manual_mac\" value='00:0F:AA:12:34:7F'>", "Unknow model", std::nullopt},
      {"\"manual_mac\" value='9'", "Unknow model", std::nullopt},
      {"\"manual_mac\" value='00:0F:AA:12:34:90", "P4xx", std::nullopt},  // no closing quote: to the end
      {"\"manual_mac\" value='" + std::string(40, '1') + "90'", "Unknow model", std::nullopt},  // cut to 31
      {"\"manual_mac\" value=''", std::nullopt, std::nullopt},
      {"\"manual_mac\" value='00:90' \"manual_rtspport\" value='8554'", "P4xx", 8554},
      {"\"manual_rtspport\" value='x'", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.page);
    const pixord::VarHtmPage v = ReadVarHtm(p.page);
    EXPECT_EQ(v.model, p.model);
    EXPECT_EQ(v.rtspPort, p.port);
  }
  // The number must stand right behind "(Stream ", so an empty pair and a text without the marker
  // both give nullopt.
  EXPECT_EQ(pixord::StreamOfModel("PiXORD - P3300 (Stream 2)"), 2);
  EXPECT_EQ(pixord::StreamOfModel("PiXORD - P3300 (Stream )"), std::nullopt);
  EXPECT_EQ(pixord::StreamOfModel("PiXORD - P3300"), std::nullopt);
}

TEST(PixordPages, MultimediaSizesRatesAndModes) {
  using Size = std::optional<std::pair<int, int>>;
  // The sizes cover both columns: "cif" with NTSC is 352x240, with PAL 352x288, and "qcif" without
  // any tv_standard takes the column used for PAL. "huge" is in no row and falls back to 720x480
  // under NTSC. Rates of 0 and -3 must come back as nullopt, and an empty resolution must leave
  // the size unset without disturbing the rate after it.
  struct Case {
    const char* reply;
    Size size;
    std::optional<int> fps;
    std::optional<CODEC_TYPE> codec;
  } cases[] = {
      {"tv_standard=NTSC&resolution=cif&fps=15&mode=mpeg4", Size({352, 240}), 15, static_cast<CODEC_TYPE>(1)},
      {"tv_standard=PAL&resolution=cif&fps=25&mode=mjpeg", Size({352, 288}), 25, static_cast<CODEC_TYPE>(2)},
      {"tv_standard=NTSC&resolution=huge&fps=0", Size({720, 480}), std::nullopt, std::nullopt},
      {"resolution=qcif", Size({176, 144}), std::nullopt, std::nullopt},
      {"tv_standard=NTSC&resolution=qcif&mode=mpeg4x", Size({176, 112}), std::nullopt, static_cast<CODEC_TYPE>(1)},
      {"tv_standard=NTSC&resolution=qqvga&fps=-3", Size({160, 120}), std::nullopt, std::nullopt},
      {"resolution=qvga1234", Size({720, 576}), std::nullopt, std::nullopt},  // cut to 7: no token of the table
      {"resolution=&fps=30", std::nullopt, 30, std::nullopt},
      {"fps=30&mode=mpeg4", std::nullopt, 30, static_cast<CODEC_TYPE>(1)},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const pixord::MultimediaSettings m = ReadMultimedia(c.reply);
    EXPECT_EQ(m.size, c.size);
    EXPECT_EQ(m.fps, c.fps);
    EXPECT_EQ(m.codec, c.codec);
  }
}

TEST(PixordPages, SmListByStreamNumber) {
  // Each index shows another source of the session path: I00 has a SessionID, I01 only a
  // SessionPath, and I02 neither, so its path is made up as "v02".
  const std::string list =
      "AudioSource.A00.Encoder=g711a\r\n"
      "Image.I00.G00.Enabled=yes\r\nImage.I00.G00.Appearance.Resolution=1280x1024\r\n"
      "Image.I00.G00.Stream.Format=h264\r\nImage.I00.G00.Stream.FPS=30\r\n"
      "Image.I01.G00.Enabled=yes\r\nImage.I01.G00.Appearance.Resolution=640x480\r\n"
      "Image.I01.G00.Stream.Format=mpeg4\r\nImage.I01.G00.Stream.FPS=10\r\n"
      "Image.I02.G00.Enabled=no\r\nImage.I02.G00.Appearance.Resolution=320x240\r\n"
      "Network.RTSP.Port=8554\r\n"
      "Image.I00.G00.Stream.SessionID=live0\r\nImage.I01.G00.Stream.SessionPath=live1\r\n";
  // The defaults passed below, width 1, height 2 and codec 9, are values the list never gives for
  // these fields, so seeing them proves that nothing was read. Stream 12 looks for I11 keys:
  // without an Enabled key it is treated as enabled, yet finds nothing to replace the defaults.
  struct Case {
    int stream;
    int width, height;
    int codec;
    std::optional<int> fps;
  } cases[] = {
      {1, 1280, 1024, 4, 30}, {2, 640, 480, 1, 10},
      {3, 1, 2, 9, std::nullopt},   // disabled: the defaults
      {0, 1, 2, 9, std::nullopt},   // no stream number: no stream keys
      {12, 1, 2, 9, std::nullopt},  // keys of a stream the camera does not have
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    const pixord::SmStreamSettings s = ReadSmList(list, c.stream, 1, 2, static_cast<CODEC_TYPE>(9));
    // Audio codec, port and session paths do not depend on the stream number, so the same values
    // are expected in each row, even for streams 0 and 3.
    EXPECT_EQ(s.audioCodec, 0x600);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.codec, c.codec);
    EXPECT_EQ(s.fps, c.fps);
    EXPECT_EQ(s.rtspPort, 8554);
    EXPECT_EQ(s.sessionPaths[0], "live0");
    EXPECT_EQ(s.sessionPaths[1], "live1");
    EXPECT_EQ(s.sessionPaths[2], "v02");
  }
  // Malformed values keep the defaults; nothing at all gives the defaults and v00 to v02.
  const pixord::SmStreamSettings bad = ReadSmList(
      "AudioSource.A00.Encoder=opus\r\nImage.I00.G00.Appearance.Resolution=640-480\r\n"
      "Image.I00.G00.Stream.Format=vp8\r\nImage.I00.G00.Stream.FPS=0\r\nImage.I01.G00.Stream.SessionID=" +
          std::string(100, 'p'),
      1, 1, 2, static_cast<CODEC_TYPE>(9));
  // "opus" is none of the known encoder names, so the value the struct starts with remains.
  EXPECT_EQ(bad.audioCodec, 0x700);
  // "640-480" has no "x" after the width, and a width without a height is not stored.
  EXPECT_EQ(bad.width, 1);
  EXPECT_EQ(bad.codec, 9);
  EXPECT_EQ(bad.fps, std::nullopt);
  // The value is 100 letters long and runs to the end of the reply; 63 are kept.
  EXPECT_EQ(bad.sessionPaths[1], std::string(63, 'p'));
  // The smallest input: no key is found, and the path is built from the index alone.
  EXPECT_EQ(ReadSmList("", 1, 1, 2, CODEC_H264).sessionPaths[0], "v00");
}

TEST(PixordPages, ImageValuesAndDioStates) {
  // A value that is no number costs only its own field: after "x" the next three are still read.
  // The final "40" has no separator behind it and counts all the same, because a value is stored
  // before its separator is checked. Without an empty line there is no body, so numbers at the
  // start of the text are ignored.
  struct Case {
    std::string reply;
    std::optional<int> saturation, hue, contrast, brightness;
  } cases[] = {
      {std::string(kHead) + "10<BR>\n-20<BR>\n30<BR>\n40<BR>\n", 10, -20, 30, 40},
      {std::string(kHead) + "10<BR>\n20<BR>\n", 10, 20, std::nullopt, std::nullopt},
      {std::string(kHead) + "10<BR>", 10, std::nullopt, std::nullopt, std::nullopt},  // ends in the separator
      {std::string(kHead) + "x<BR>\n20<BR>\n30<BR>\n40", std::nullopt, 20, 30, 40},
      {std::string(kHead), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"10<BR>\n20<BR>\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // no body
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const pixord::ImageValues v = ReadImageValues(c.reply);
    EXPECT_EQ(v.saturation, c.saturation);
    EXPECT_EQ(v.hue, c.hue);
    EXPECT_EQ(v.contrast, c.contrast);
    EXPECT_EQ(v.brightness, c.brightness);
  }
  // Names 99 outputs to exceed the table, and gives O01 a state that is neither word.
  const std::string list =
      "Input.NbrOfInputs=2\r\nOutput.NbrOfOutputs=99\r\nInput.I00.Status=close\r\nInput.I01.Status=open\r\n"
      "Output.O00.Status=close\r\nOutput.O01.Status=half\r\n";
  const pixord::DioList counts = pixord::ReadDioCounts(list);
  EXPECT_EQ(counts.inputCount, 2);
  EXPECT_EQ(counts.outputCount, pixord::kMaxDioPorts);
  // A negative count is held to 0, while a missing one in the next check stays nullopt; callers
  // can tell the two apart.
  EXPECT_EQ(pixord::ReadDioCounts("Input.NbrOfInputs=-4").inputCount, 0);
  EXPECT_EQ(pixord::ReadDioCounts("").outputCount, std::nullopt);
  // 5 is a state the reader never writes, so an entry still holding 5 was left alone.
  int inputs[pixord::kMaxDioPorts] = {5, 5}, outputs[pixord::kMaxDioPorts] = {5, 5};
  // The count of 1000 goes far beyond the 16 entries of outputs; the clamp inside ReadDioStates
  // keeps the writes within the array.
  pixord::ReadDioStates(list, 2, 1000, inputs, outputs);
  EXPECT_EQ(inputs[0], 1);
  EXPECT_EQ(inputs[1], 0);
  EXPECT_EQ(outputs[0], 1);
  EXPECT_EQ(outputs[1], 5);  // a value neither open nor close keeps the state
}

TEST(PixordPages, RequestTexts) {
  // Protocol 7 and parity -1 lie outside the name tables and must fall back to the first entry.
  // Each expected text runs from the protocol to the HTTP version, so it also fixes the order of
  // the fields and the end of the line.
  struct Case {
    int protocol, parity;
    const char* expected;
  } serial[] = {
      {7, 0, "PTZ.C00.Protocol=Dynacolor&PTZ.C00.Serial.BaudRate=9600&PTZ.C00.Serial.Parity=None HTTP/1.1"},
      {1, 1, "PTZ.C00.Protocol=PelcoD&PTZ.C00.Serial.BaudRate=9600&PTZ.C00.Serial.Parity=Even HTTP/1.1"},
      {2, 2, "PTZ.C00.Protocol=PelcoP&PTZ.C00.Serial.BaudRate=9600&PTZ.C00.Serial.Parity=Odd HTTP/1.1"},
      {3, -1, "PTZ.C00.Protocol=Lilin&PTZ.C00.Serial.BaudRate=9600&PTZ.C00.Serial.Parity=None HTTP/1.1"},
  };
  for (const Case& c : serial) {
    const std::string r = pixord::SerialSetupRequest(c.protocol, 4, 9600, c.parity);
    // rfind at position 0 checks the beginning of the request; the next check finds the rest
    // anywhere in it. Together they cover the whole line.
    EXPECT_EQ(r.rfind("GET /cgi-bin/admin/param.cgi?actions=update&PTZ.C00.Enable=1&PTZ.C00.DeviceID=4&", 0), 0u) << r;
    EXPECT_NE(r.find(c.expected), std::string::npos) << r;
  }
  // Compared in full, since the spelling "Http/1.1", the header order and the missing line end
  // after the last header are all part of the text.
  EXPECT_EQ(pixord::SmPtzRequest("go_preset", 3, "10.0.0.2"),
            "GET /cgi-bin/admin/ptz.cgi?action=ptz_play&ch=0&cmd=go_preset&point=3 Http/1.1\r\n"
            "User-Agent: KorvelVision (http://www.korvelvision.example)\r\nHost: 10.0.0.2\r\nConnection: Close");
  // The first 64 characters reach from "GET" into the version, enough to show that no "&point="
  // follows the command when there is no point.
  EXPECT_EQ(pixord::SmPtzRequest("stop", std::nullopt, "h").substr(0, 64),
            "GET /cgi-bin/admin/ptz.cgi?action=ptz_play&ch=0&cmd=stop Http/1.");
  // The doubled "&" is expected: one comes from the request text and one from the parameter.
  EXPECT_EQ(pixord::VarHtmPtzRequest(2, "&rpan=-3"), "GET /control.cgi?ptz_model=2&&rpan=-3 HTTP/1.1");
}

}  // namespace
