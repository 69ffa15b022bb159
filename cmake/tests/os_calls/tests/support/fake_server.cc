// The shared fakes are outside the rule.
#include <sys/socket.h>
int Listen(int fd) { return listen(fd, 4); }
int Answer(int fd, const char* text, unsigned long size) { return static_cast<int>((::write)(fd, text, size)); }
