// A fake MOBOTIX camera on 127.0.0.1: the configuration picture of image.jpg?config (a JPEG whose
// comment holds "CFL=<word>"), the control CGI's settings, and the faststream.jpg push of
// "--MOBOTIX_Fast_Serverpush" parts.
#pragma once

#include <string>
#include <vector>

#include "netdev_test/path_camera.h"

namespace fakes {

// The push's reply head, up to its empty line.
std::string MobotixStreamHead(int status = 200);
// One part: the boundary, its header lines and the picture.
std::string MobotixPart(const std::string& picture);
// image.jpg?config's reply: a JPEG start, then a comment with the configuration text.
std::string MobotixConfigReply(const std::string& word);
// A picture with an audio segment at its end: FF ED, the segment's 14 further header bytes, audio.
std::string WithMobotixAudio(const std::string& picture, const std::string& audio);
// A delta picture: a JPEG start without a frame header.
std::string MobotixDeltaPicture(size_t size);

class MobotixCamera : public netdev_test::PathCamera {
 public:
  // Answers image.jpg?config with the word "M22" and the general settings with 320x240.
  MobotixCamera();
  // faststream.jpg: head, then the parts in order; with repeat the parts again every 10 ms until
  // the connection is dropped, else the connection closes after them.
  void SetStream(std::vector<std::string> parts, bool repeat, std::string head = MobotixStreamHead());
};

}  // namespace fakes
