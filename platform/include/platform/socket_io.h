// The one wait-and-receive, send and connect on a stream socket that every driver's reader uses,
// with one convention for signals and time-outs.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "platform/deadline.h"

namespace platform {

enum class RecvStatus {
  kData,      // count bytes (at least one) were received
  kTimedOut,  // nothing arrived before the deadline
  kClosed,    // the peer ended the stream (or it was shut down here)
  kFailed,    // a receive error, a bad descriptor, or a zero-sized buffer
};

struct RecvResult {
  RecvStatus status;
  size_t count;   // 0 unless status is kData
  int error = 0;  // the system's error number of kFailed (EBADF for a bad descriptor or buffer)
  bool Ok() const { return status == RecvStatus::kData; }
};

// Waits for events (POLLIN, POLLOUT) on fd until the deadline: 1 ready, with what the system
// reported in *revents (a hang-up or an error counts as ready), 0 once the deadline passed, -1 on
// failure with errno set (EBADF for a bad descriptor). Signals neither shorten nor lengthen it.
int WaitForEvents(int fd, short events, const Deadline& deadline, short* revents);

// Waits until fd has data or the deadline passes, then receives what has arrived, at most size
// bytes. A signal neither ends the wait early nor lengthens it: the wait resumes with the time
// left and an interrupted receive is repeated. A deadline that has already passed still takes
// bytes that are waiting. Callers that bound a whole exchange pass the same deadline to each call.
RecvResult RecvSome(int fd, void* buffer, size_t size, const Deadline& deadline);
// The same, but the bytes stay queued: a reader that must take no more than a header looks first
// and then takes the header's bytes with RecvSome, which finds them waiting.
RecvResult PeekSome(int fd, void* buffer, size_t size, const Deadline& deadline);

enum class SendStatus {
  kSent,      // all the bytes were handed to the system
  kTimedOut,  // the deadline passed before there was room for all of them
  kFailed,    // a send error (the peer reset or closed), or a bad descriptor
};

struct SendResult {
  SendStatus status;
  size_t count;   // bytes sent, all of them for kSent
  int error = 0;  // the system's error number of kFailed
  bool Ok() const { return status == SendStatus::kSent; }
};

// Sends all size bytes, waiting for room until the deadline; never raises SIGPIPE. Signals are
// handled as by RecvSome. Nothing to send is kSent at once.
SendResult SendAll(int fd, const void* data, size_t size, const Deadline& deadline);

// Starts connecting the non-blocking stream socket fd to `to` without waiting: 0 when connected at
// once, EINPROGRESS while the attempt is under way (its end shows as POLLOUT, its outcome in
// PendingError), else the error of the attempt. For callers whose wait for the end is their own
// (an event loop, a state machine polled by its owner).
int BeginConnect(int fd, const sockaddr_in& to);
// The error of the socket's last asynchronous failure (a connect that was refused, say), which
// this read clears; 0 for none, or errno when it cannot be read.
int PendingError(int fd);

// Connects the stream socket fd to `to`, waiting until the deadline; the socket's blocking mode
// is as before. 0 when connected, ETIMEDOUT when the deadline passed first, else the error of the
// attempt (ECONNREFUSED, say). After ETIMEDOUT the attempt goes on: a caller that waits in
// rounds (to look at a cancel flag between them) calls again with the same address.
int ConnectWithin(int fd, const sockaddr_in& to, const Deadline& deadline);

// The TCP connections this thread has begun through BeginConnect and ConnectWithin since it
// started (a call that goes on waiting for an attempt already under way begins none): a loop reads
// it around an attempt to learn how many connections the attempt made.
unsigned ConnectsBegun();

// Shuts a socket down (both directions), which ends a wait or receive blocked on it in another
// thread; the descriptor stays open. Nothing for -1.
void ShutdownSocket(int fd);

// An IPv4 TCP socket, close-on-exec; -1 with errno on failure.
int OpenStreamSocket();
// A socket of the family, type and protocol a library names (libcurl's open-socket callback, say),
// close-on-exec; -1 with errno on failure.
int OpenSocketOf(int family, int type, int protocol);
// The kernel's time limits of blocking receives and sends (SO_RCVTIMEO, SO_SNDTIMEO); 0 none.
// False with errno on failure.
bool SetReceiveTimeout(int fd, uint32_t ms);
bool SetSendTimeout(int fd, uint32_t ms);
// SO_REUSEADDR, SO_RCVBUF and TCP_NODELAY. False with errno on failure.
bool SetReuseAddress(int fd);
bool SetReceiveBuffer(int fd, int bytes);
bool SetNoDelay(int fd);
// TCP keep-alive: the first probe after idleS seconds of silence, then one every intervalS.
bool SetKeepAlive(int fd, int idleS, int intervalS);
// TCP keep-alive at the system's own times.
bool SetKeepAlive(int fd);
// A close that resets the connection at once (SO_LINGER of zero seconds) instead of sending what
// is still queued.
bool SetResetOnClose(int fd);

// RecvSome for a stream read part by part: waits at most waitMs and never past the part's end;
// once the part's time is up the result is kTimedOut without a receive, so bytes that keep
// trickling in cannot hold the part open.
RecvResult RecvPart(int fd, void* buffer, size_t size, const PartDeadline& part, uint32_t waitMs);

}  // namespace platform
