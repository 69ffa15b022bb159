// A fake IQeye camera on 127.0.0.1: the "/iqeyevid.html" page with its title, "set.oid" answered
// 200, and the "now.jpg?snap=spush" push of parts announced by Content-Length.
#pragma once

#include <string>
#include <vector>

#include "netdev_test/path_camera.h"

namespace fakes {

// One pushed part: a boundary line, its header lines and the picture.
std::string IqeyePart(const std::string& picture);

class IqeyeCamera : public netdev_test::PathCamera {
 public:
  // The title "IQeye3 Megapixel" and set.oid answered 200.
  IqeyeCamera();
  // now.jpg: the reply head (status), then the parts in order; with repeat again every 10 ms
  // until the connection is dropped, else the connection closes after them.
  void SetStream(std::vector<std::string> parts, bool repeat, int status = 200);
};

}  // namespace fakes
