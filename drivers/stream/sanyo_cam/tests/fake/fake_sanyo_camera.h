// A fake SANYO camera on 127.0.0.1: a path camera (one request per connection, answered by its
// path and closed, as the cameras do) whose language page hands out the session cookie.
#pragma once

#include <string>

#include "netdev_test/path_camera.h"

namespace fakes {

// A 40-character cookie as the cameras send it.
inline constexpr const char* kSanyoCookie = "NOBSESS=0123456789abcdef0123456789abcdef";

inline std::string SanyoReply(const std::string& body, const std::string& headers = "", int status = 200) {
  return netdev_test::RawReply(body, headers, status);
}
// liveimg.cgi's answer: the status line, then one part announcing picture with Content-Length.
std::string SanyoPictureAnswer(const std::string& picture, int status = 200);

class SanyoCamera : public netdev_test::PathCamera {
 public:
  SanyoCamera();
};

}  // namespace fakes
