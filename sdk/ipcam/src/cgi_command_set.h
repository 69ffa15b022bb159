// The CGI command sets of the two camera families (B answers GetCameraType.cgi, A GetMyself.cgi):
// dispatch of command records by id, the family probes, and the reply and query rules both use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cam_http_client.h"
#include "cam_record.h"
#include "cgi_records.h"

// Results the command sets add to those of the HTTP client.
enum CgiResult : int {
  kCgiNoExpires = -1,
  kCgiNoCameraType = -3,
  kCgiBadValue = -4,
  kCgiNoPtz = -16,
  kCgiNullDestination = -17,
  kCgiKeyMissing = -18,
  kCgiNoDvr = -98,
  kCgiUnknownCommand = -99,
};

// Family B records of the requests the camera threads send.
struct CgiVersionRecord {  // 4101 GetVer.cgi
  int32_t id;
  char version[kCgiLastFieldWidth];
};
struct CgiMultimediaRecord {  // 4108 GetMultimedia.cgi?CH=<channel>
  int32_t id;
  char vbr[10], bitrate[10], resolution[10], fps[10], gopSelect[10], audio[10], mode[10], format[10],
      compressionType[10], jpegQuality[10];
};
struct CgiUserListRecord {  // 4124 GetUser.cgi
  int32_t id;
  char gap[4], check[4], admin[20], users[20][20];
};
// Family A records.
struct CgiStatusTextRecord {  // 8194 GetStatus.cgi: the fixed-column status text
  int32_t id;
  char text[82];
};
struct CgiStatusFlagRecord {  // 8217 GetStatus.cgi: "1" when data requests need the Basic header
  int32_t id;
  char flag[2];
};

// Family B (tag replies, "key=value<br>"): the value after the "=" that follows the first key,
// up to the next "<" or the end, cut to width - 1 and terminated. 1; -18 without the key (dst
// empty); -17 for a null destination or width 0.
int ParseTagValue(std::string_view reply, std::string_view key, char* dst, size_t width);
// Family A (line replies, "key= value\n"): the value from two characters after the "=" that
// follows the first key up to the next line feed. 0; -18 without the key; -17 as above.
int ParseLineValue(std::string_view reply, std::string_view key, char* dst, size_t width);
// The query of a setter: "key=value" for each pair with a non-empty value, in the order given,
// joined by "&"; every value percent-encoded. nullopt when a key or value holds CR or LF.
std::optional<std::string> BuildQuery(std::span<const std::pair<std::string_view, std::string_view>> pairs);
// The 82-character status text of a GetStatus.cgi reply: from 37 characters after the first
// "Expires", as far as the reply goes (the rest zero). -1 without "Expires" or when the reply ends
// before the text starts.
int StatusTextOf(std::string_view reply, char (&text)[82]);
// The flag character of a GetStatus.cgi reply: '1' when position 294 exists and holds '1'.
char StatusFlagOf(std::string_view reply);

// Makes the family's command set (the manager's factory entries).
CCgiCommandSet* MakeCommandSetA();
CCgiCommandSet* MakeCommandSetB();

// The family probes the protocol choice runs while the camera kind is 0: 0 (kind set), or a code.
int ProbeCgiFamilyB(CCamRecord* camera);
int ProbeCgiFamilyA(CCamRecord* camera);
// The camera's user query (family B 4124): its result (-15 when the camera refuses our login).
int QueryCameraUsers(CCamRecord* camera);
// Readies the camera before a path opens (phase 0 video, 1 audio): 0, or -16 when the camera
// refuses what the path needs.
int PrepareCameraForPath(CCamRecord* camera, int type, int phase);

// A client on the camera's working address, HTTP port and credentials.
void SetUpClient(CCamRecord* camera, CCamHttpClient& client);
