// A driver that writes its log, asks its device and starts its thread itself: the calls the check
// must name beside the lookalikes it must not.
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

void RawLog(int fd, const char* text, size_t size, std::ifstream& file, char* buf) {
  auto write = [&](const char* t) { return t != nullptr; };
  write("a local lambda named write");
  file.read(buf, 4);
  (file.read)(buf, 4);
  pthread_t t;
  (void)::write(fd, text, size);
  (void)ioctl(fd, FIONREAD, &size);
  (void)pthread_create(&t, nullptr, nullptr, nullptr);
  (void)(::sendto)(fd, text, size, 0, nullptr, 0);
  (void)::read(fd, buf, 4);
}
