// Socket chores shared by the fake peers.
#pragma once

namespace netdev_test::detail {

// A socket of type (SOCK_STREAM or SOCK_DGRAM) bound to 127.0.0.1 at an ephemeral port, listening
// when it is a stream socket. Returns the descriptor and stores the port, or -1.
int BindLoopback(int type, int* port);
// The same at a given IPv4 address (host order) and port (0: ephemeral); SO_REUSEADDR on.
int BindIpv4(int type, unsigned address, int port, int* boundPort);
// Makes a poll() on the eventfd return (the stop signal of the peers' threads).
void SignalEventFd(int fd);

}  // namespace netdev_test::detail
