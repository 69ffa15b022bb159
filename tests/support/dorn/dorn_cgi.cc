/*
 * Formats CGI reply texts and sets up a FakeDornCamera to act as a whole camera. Each Serve
 * function stores CGI replies first and then registers one stream, whose repeated chunk comes from
 * the builders in dorn_records. Chunks and replies are built once, when the function is called, so
 * the record times and the clock reply stand still while the stream runs. No state is kept here;
 * everything set lives in the camera object.
 */
#include "dorn_cgi.h"

#include <cstdio>
#include <ctime>

#include "dorn_records.h"

namespace fakes {

std::string DornTagBody(const DornPairs& pairs) {
  std::string body;
  for (const auto& [key, value] : pairs) body += key + "=" + value + "<br>";
  return body;
}

std::string DornLineBody(const DornPairs& pairs) {
  std::string body;
  for (const auto& [key, value] : pairs) body += key + "= " + value + "\n";
  return body;
}

std::string DornStatusText(const DornStatusColumns& c) {
  std::string text(82, '0');
  // Overwrites exactly as many characters as the field has, so the text keeps its 82 columns: a
  // hue of 7 becomes "007" in columns 66 to 68. A value with too many digits loses its last ones.
  auto put = [&text](size_t at, int value, int digits) {
    char d[8];
    std::snprintf(d, sizeof d, "%0*d", digits, value);
    text.replace(at, static_cast<size_t>(digits), d, static_cast<size_t>(digits));
  };
  put(15, c.brightness, 3);
  put(18, c.contrast, 3);
  put(57, c.saturation, 3);
  put(66, c.hue, 3);
  text[29] = c.resolutionCode;
  text[30] = c.compressionCode;
  // The four values fill columns 40 to 55 without a gap; rect[2] starts at 40 + 4 * 2 = 48.
  for (int i = 0; i < 4; ++i) put(40 + 4 * static_cast<size_t>(i), c.rect[i], 4);
  return text;
}

std::string DornExpiresReply(const std::string& body) {
  // "Expires: 0\r\n" (12) + "X-Pad: " (7) + 14 + "\r\n\r\n" (4): the body starts 37 after "Expires".
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nExpires: 0\r\nX-Pad: " + std::string(14, '-') + "\r\n\r\n" + body;
}

namespace {

// A key frame record as a camera of the group streams it, followed by the next record's marker.
std::string KeyRecord(uint32_t seconds, uint8_t talkByte) {
  // The marker moves from the front of the record to its end. After the stream body "DORN", each
  // repeat is 24 header bytes, 7 payload bytes and the marker that opens the next record.
  DornVideoHeader h;
  h.width = 176, h.height = 144, h.seconds = seconds;
  h.talkByte = talkByte;
  // A VOP start code is all the readers look at in a first-generation record.
  return DornVideoRecord(h, std::string("\x00\x00\x01\xB6\x10\x20\x30", 7)).substr(4) + "DORN";
}

}  // namespace

void ServeFamilyB(FakeDornCamera& cam, uint32_t typeCode, int64_t clockOffset,
                  const std::string& extraNetwork, uint8_t talkByte) {
  cam.SetCgi("GetCameraType.cgi", "CameraType=" + std::to_string(typeCode) + "<br>");
  cam.SetCgi("GetVer.cgi", "Version=V2.10<br>");
  const std::string port = std::to_string(cam.Port());
  cam.SetCgi("GetNetwork.cgi",
             "Video_Port=" + port + "<br>Audio_Port=" + port + "<br>Path_3GPP=live.3gp<br>" + extraNetwork);
  cam.SetCgi("GetTime.cgi",
             "Localtime=" + std::to_string(static_cast<int64_t>(std::time(nullptr)) + clockOffset) + "<br>");
  DornStream s;
  s.body = "DORN";
  s.repeat = KeyRecord(1700000000, talkByte);
  s.repeatMs = 40;
  cam.SetStream("GetStream.cgi?Video=", s);
}

void ServeFamilyA(FakeDornCamera& cam, const std::string& statusText) {
  cam.SetCgi("GetMyself.cgi", "CameraName= old\n");
  // SetCgi would put its own headers in front of this text, which already has them.
  cam.SetReply("GetStatus.cgi", DornExpiresReply(statusText));
  const uint8_t status[6] = {1, 1, 1, 1, 1, 1};
  DornStream s;
  // Each repeat is a complete picture of 6 + 9 + 82 = 97 bytes, so the stream needs no opening
  // body.
  s.repeat = DataStreamPicture(std::string("\xFF\xD8\x01\x02\xFF\xD9", 6), 1, status);
  s.repeatMs = 40;
  cam.SetStream("GetData.cgi", s);
}

void ServeHttpRecordStream(FakeDornCamera& cam, int width, int height, const std::string& multimedia) {
  cam.SetCgi("GetCameraType.cgi", "CameraType=297<br>");
  cam.SetCgi("GetVer.cgi", "Version=V2.10<br>");
  cam.SetCgi("GetNetwork.cgi", "Path_3GPP=live.3gp<br>");
  cam.SetCgi("GetTime.cgi", "Localtime=" + std::to_string(static_cast<long long>(std::time(nullptr))) + "<br>");
  cam.SetCgi("GetMultimedia.cgi", multimedia);
  DornVideoHeader h;
  // The record keeps 12 bits of each size, so values up to 4095 arrive unchanged.
  h.width = width, h.height = height;
  DornStream s;
  s.body = "DORN";
  // A key frame (a VOP start code is all the readers look at) and the next record's marker.
  s.repeat = DornVideoRecord(h, std::string("\x00\x00\x01\xB6\x10\x20\x30", 7)).substr(4) + "DORN";
  s.repeatMs = 40;
  cam.SetStream("GetStream.cgi?Video=", s);
}

}  // namespace fakes
