// The platform layer is where the calls live.
#include <poll.h>
int WaitReadable(int fd) { pollfd p{fd, POLLIN, 0}; return ::poll(&p, 1, 0); }
int Append(int fd, const char* text, unsigned long size) { return static_cast<int>(::write(fd, text, size)); }
