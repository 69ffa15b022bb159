/*
 * Builds the HTTP request line for a camera head action, sends it, and looks up picture sizes by
 * resolution code. SendComPtzCommand relies on ComPtzRequest to refuse unknown actions before any
 * connection is opened, and passes back only whether the request went out.
 */
#include "com_ptz/com_ptz.h"

namespace com_ptz {

std::optional<std::string> ComPtzRequest(int action, int value) {
  // The queries of actions 0 to 14; action 6 has a request of its own.
  static constexpr const char* kQueries[] = {
      "move=left", "move=right", "move=up",  "move=down", "rZoomIn=5", "rZoomOut=-5", nullptr, nullptr,
      "riris=5",   "riris=-5",   nullptr,    "rfocus=-5", "rfocus=5",  nullptr,       "move=home"};
  // The bound also guards the index into kQueries, which has one entry per action from 0 to 14.
  if (action < 0 || action > kComHome) return std::nullopt;
  std::string query;
  switch (action) {
    case kComSetPreset: return "GET /com/ptzconfig.cgi?setserverpresetno=" + std::to_string(value) + " HTTP/1.1";
    case kComGotoPreset: query = "gotoserverpresetno=" + std::to_string(value); break;
    case kComAutoIris: query = std::string("autoiris=") + (value == 1 ? "on" : "off"); break;
    case kComAutoFocus: query = std::string("autofocus=") + (value == 1 ? "on" : "off"); break;
    // The null entries are exactly actions 6, 7, 10 and 13, which have cases above, so no null
    // pointer reaches the string.
    default: query = kQueries[action]; break;
  }
  return "GET /com/ptz.cgi?" + query + " HTTP/1.1";
}

bool SendComPtzCommand(const netdev::CgiTarget& target, int action, int value, platform::SocketSet* sockets) {
  const std::optional<std::string> request = ComPtzRequest(action, value);
  if (!request) return false;
  return netdev::CgiGet(target, *request, 256, 3000, sockets).sent;
}

bool ResolutionCodeToSize(int code, int* width, int* height) {
  struct Size {
    int width, height;
  };
  // Code 1 has no size of its own.
  static constexpr Size kSizes[] = {{1280, 1024}, {0, 0}, {704, 576}, {640, 480}, {352, 288}, {320, 240},
                                    {176, 144},   {160, 128}};
  // A zero width marks a code without a size; the range tests come first because they guard the
  // index.
  if (code < 0 || code > 7 || kSizes[code].width == 0) return false;
  *width = kSizes[code].width;
  *height = kSizes[code].height;
  return true;
}

}  // namespace com_ptz
