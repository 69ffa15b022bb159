/*
 * Sets up the replies of a fake IQeye camera: fixed ones for the title page and set.oid, and a
 * push whose parts each test supplies.
 */
#include "fake_iqeye_camera.h"

namespace fakes {

// The announced length covers the picture alone, not the line break after it.
std::string IqeyePart(const std::string& picture) {
  return "--ImageSeparator\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
         "\r\n\r\n" + picture + "\r\n";
}

IqeyeCamera::IqeyeCamera() {
  Set("/iqeyevid.html", netdev_test::RawReply("<html><head><title>IQeye3 Megapixel</title></head></html>"));
  Set("/set.oid", netdev_test::RawReply("OK"));
}

void IqeyeCamera::SetStream(std::vector<std::string> parts, bool repeat, int status) {
  SetPush("/now.jpg",
          netdev_test::RawReply("", "Content-Type: multipart/x-mixed-replace; boundary=--ImageSeparator\r\n",
                                status),
          std::move(parts), repeat);
}

}  // namespace fakes
