/*
 * Calls recv directly on a descriptor that the caller owns and keeps open.
 */
#include <sys/socket.h>
// The zero length lets the buffer be null, as no byte is stored; a failed call gives -1.
int Generated(int fd) { return ::recv(fd, nullptr, 0, 0); }
