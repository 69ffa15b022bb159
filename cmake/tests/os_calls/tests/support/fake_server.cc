// The shared fakes are outside the rule.
#include <sys/socket.h>
int Listen(int fd) { return listen(fd, 4); }
