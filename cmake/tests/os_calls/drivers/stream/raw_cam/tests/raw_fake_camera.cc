// Tests are outside the rule: a fake camera opens its sockets itself.
#include <sys/socket.h>
int OpenFake() { return ::socket(AF_INET, SOCK_STREAM, 0); }
