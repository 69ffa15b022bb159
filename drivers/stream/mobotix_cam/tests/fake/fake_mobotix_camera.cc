/*
 * Builds the camera's replies as byte strings and registers them by path on the PathCamera base.
 * The constructor sets answers that let a driver identify the camera and read its settings; a test
 * then replaces them or adds a push through SetStream, usually from parts made by MobotixPart.
 */
#include "fake_mobotix_camera.h"

namespace fakes {

std::string MobotixStreamHead(int status) {
  return netdev_test::RawReply(
      "", "Content-Type: multipart/x-mixed-replace;boundary=MOBOTIX_Fast_Serverpush\r\n", status);
}

std::string MobotixPart(const std::string& picture) {
  return "--MOBOTIX_Fast_Serverpush\r\nContent-Type: image/jpeg\r\nContent-Length: " +
         std::to_string(picture.size()) + "\r\n\r\n" + picture + "\r\n";
}

std::string MobotixConfigReply(const std::string& word) {
  // The blank after the word ends it for the reader. The text starts at byte 22 of the picture,
  // after 6 marker and length bytes and 16 dots, so a reader that skips 20 bytes still sees all of
  // it.
  const std::string text = "MOBOTIX camera configuration\nCFL=" + word + " rest\n";
  std::string comment = "\xff\xd8\xff\xfe";
  comment += static_cast<char>((text.size() + 2) >> 8);
  comment += static_cast<char>((text.size() + 2) & 0xFF);
  // The configuration text lies 20 bytes or more after the JPEG start.
  return netdev_test::RawReply(comment + std::string(16, '.') + text + std::string(1, '\0') + "\xff\xd9",
                               "Content-Type: image/jpeg\r\n");
}

std::string WithMobotixAudio(const std::string& picture, const std::string& audio) {
  return picture + "\xff\xed" + std::string(14, '\x01') + audio;
}

std::string MobotixDeltaPicture(size_t size) {
  std::string p = "\xff\xd8\xff\xda";
  // Four start bytes and two end bytes are taken off, so 201 gives 195 filler bytes. A size below
  // 6 still yields those 6 bytes instead of wrapping around.
  p += std::string(size > 6 ? size - 6 : 0, '\x11');
  p += "\xff\xd9";
  return p;
}

MobotixCamera::MobotixCamera() {
  Set("/cgi-bin/image.jpg", MobotixConfigReply("M22"));
  Set("/control/control", netdev_test::RawReply("size=320x240\nframerate100=1000\n"));
}

void MobotixCamera::SetStream(std::vector<std::string> parts, bool repeat, std::string head) {
  SetPush("/control/faststream.jpg", std::move(head), std::move(parts), repeat);
}

}  // namespace fakes
