// The socket primitives every protocol of the library stands on: connect, polled send and
// receive, header reader and close. IPv4 only; sends never raise SIGPIPE.
//
// Every wait is a poll of at most 100 ms on the one socket, timeoutMs / 100 + 1 of them per
// operation. Between two waits the calling thread's cancel flag (ScopedSocketCancel) is looked
// at, so a camera's teardown ends every wait of its threads within about 100 ms.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win_types.h"

inline constexpr int kPollRoundMs = 100;
// Number of 100 ms waits a time-out allows.
constexpr int PollRounds(int timeoutMs) { return timeoutMs / kPollRoundMs + 1; }

// While one lives, the socket waits of this thread end early once *flag (or *also, when given) is
// true.
class ScopedSocketCancel {
 public:
  explicit ScopedSocketCancel(const std::atomic<bool>* flag, const std::atomic<bool>* also = nullptr);
  ~ScopedSocketCancel();
  ScopedSocketCancel(const ScopedSocketCancel&) = delete;
  ScopedSocketCancel& operator=(const ScopedSocketCancel&) = delete;

 private:
  const std::atomic<bool>* m_previous;
  const std::atomic<bool>* m_previousAlso;
};
// True when this thread's cancel flag is set.
bool SocketWaitCancelled();

enum class PollOutcome { Ready, TimedOut, Failed, Cancelled };
// One wait of at most waitMs for events (POLLIN or POLLOUT); Failed when the socket shows an
// error condition and watchErrors is set.
PollOutcome PollOnce(SOCKET s, short events, int waitMs, bool watchErrors);

// Closes *slot when open, makes a TCP socket with the current receive and send time-outs and
// connects to address:port (dotted IPv4) within the send time-out. False (slot -1) on failure.
bool OpenTcp(SOCKET* slot, const char* address, int port);
// Shuts down both directions, closes, sets *slot to -1. 0; -1 for a null pointer.
int CloseTcp(SOCKET* slot);

// One receive of what is waiting, at most size bytes, without waiting: the count, 0 when nothing
// is there, -1 on close or failure.
int RecvNow(SOCKET s, void* buffer, int size);
// Reads size bytes: size when all came, the count when the peer closed after some, -1 when it
// closed before any or the socket failed, 0 when the time-out passed (also after part of it).
// timeoutMs 0 waits without limit. size 0 gives 0 at once.
int RecvExact(SOCKET s, void* buffer, int size, int timeoutMs);
// One receive of at most size bytes once the socket is readable: the count, 0 after the
// time-out, -1 on close or failure.
int RecvSome(SOCKET s, void* buffer, int size, int timeoutMs);
// Reads up to and including the end of a header ("\r\n\r\n" or "\n\n") or size bytes, never past
// it: the length, 0 after the time-out before either, -1 on close or failure.
int RecvHeader(SOCKET s, char* buffer, int size, int timeoutMs);
// Sends all bytes: the count, -9 after the time-out, -11 on a send error, -1 when the socket
// shows an error condition.
int SendAll(SOCKET s, const void* data, int length, int timeoutMs);
// Receives and drops count bytes: what RecvExact gives (0 for count 0).
int SkipBytes(SOCKET s, int count, int timeoutMs);

// The end of a header in text: one past "\r\n\r\n" or "\n\n", whichever comes first; 0 if none.
size_t HeaderEnd(std::string_view text);
