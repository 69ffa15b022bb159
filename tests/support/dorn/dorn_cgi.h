// The CGI of the group's two camera families as the fake camera serves it: reply bodies of family B
// ("key=value<br>") and family A ("key= value" lines), family A's fixed-column status text and the
// reply that carries it, and whole cameras of each family that stream to the library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fake_dorn_camera.h"

namespace fakes {

using DornPairs = std::vector<std::pair<std::string, std::string>>;
// "k1=v1<br>k2=v2<br>..." in the order given.
std::string DornTagBody(const DornPairs& pairs);
// "k1= v1\nk2= v2\n..." in the order given.
std::string DornLineBody(const DornPairs& pairs);

// Family A's 82-character status text: image values (three digits, 0-255), the resolution and
// compression code characters and the motion rectangle (four digits, 0-9999); other columns '0'.
struct DornStatusColumns {
  int brightness = 128, contrast = 128, saturation = 128, hue = 128;
  char resolutionCode = '1', compressionCode = '2';
  int rect[4] = {0, 0, 9999, 9999};
};
std::string DornStatusText(const DornStatusColumns& columns);
// A whole GetStatus.cgi (or GetMyself.cgi, GetUser.cgi) reply whose body starts 37 characters after
// the start of its "Expires" header, as these cameras lay it out.
std::string DornExpiresReply(const std::string& body);

// A family B camera of the type code (0x129: model 41, video and audio on the HTTP port) whose record
// stream runs on its own port; its clock is clockOffset seconds off the machine's. talkByte goes into
// every video record (0x10: a talk channel is free).
void ServeFamilyB(FakeDornCamera& cam, uint32_t typeCode = 0x129, int64_t clockOffset = 0,
                  const std::string& extraNetwork = "", uint8_t talkByte = 0);
// A camera of the HTTP record stream (type 297, no ports of its own, so a proxy in front of its HTTP
// port carries the stream too) whose video stream repeats one MPEG-4 key frame of the size given
// every 40 ms, with the GetMultimedia.cgi body given.
void ServeHttpRecordStream(FakeDornCamera& cam, int width, int height, const std::string& multimedia);
// A family A camera (no GetCameraType.cgi or GetNetwork.cgi) streaming data-stream pictures, with
// the status text given.
void ServeFamilyA(FakeDornCamera& cam, const std::string& statusText);

}  // namespace fakes
