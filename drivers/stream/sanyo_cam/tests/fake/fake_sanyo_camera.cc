/*
 * Builds the fake camera's canned answers: a one-part multipart picture reply, and the language
 * page that the constructor registers so a client can fetch the session cookie.
 */
#include "fake_sanyo_camera.h"

namespace fakes {

std::string SanyoPictureAnswer(const std::string& picture, int status) {
  return SanyoReply("--MJPEG\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(picture.size()) + "\r\n\r\n" + picture,
                    "Content-Type: multipart/x-mixed-replace; boundary=MJPEG\r\n", status);
}

SanyoCamera::SanyoCamera() {
  Set("/cgi-bin/lang.cgi",
      SanyoReply("<html>lang</html>", std::string("Set-Cookie: ") + kSanyoCookie + "; path=/\r\n"));
}

}  // namespace fakes
