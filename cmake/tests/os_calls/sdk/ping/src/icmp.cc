// The allow-list names this file.
#include <sys/socket.h>
int OpenIcmp() { return socket(AF_INET, SOCK_DGRAM, 1); }
