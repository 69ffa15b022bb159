// TCP socket functions and CSockHelper, the one-connection HTTP client with Basic authorization.
// IPv4 only. Every wait is a poll() with a limit; sends never raise SIGPIPE.
#pragma once

#include <sys/time.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/socket_set.h"
#include "platform/win_types.h"

// Default of every millisecond time-out given as 0.
inline constexpr unsigned kDefaultSockTimeoutMs = 7000;
// Limit of the connect step of SockConnect.
inline constexpr unsigned kSockConnectLimitMs = 5000;
// Limit of the connect step of CSockHelper::Connect.
inline constexpr unsigned kHelperConnectLimitMs = 7000;
// Tests lengthen that limit far beyond any scheduler delay, so a connect that Disconnect cuts
// cannot pass for one that gave up by itself; 0 restores kHelperConnectLimitMs. Process-wide.
void SetHelperConnectLimitForTesting(unsigned ms);
// Limit of a name lookup (the system's resolver may otherwise try for half a minute and more).
inline constexpr unsigned kSockLookupLimitMs = 7000;

// 0 means the default of 7000 ms.
constexpr unsigned EffectiveTimeoutMs(unsigned ms) { return ms ? ms : kDefaultSockTimeoutMs; }

// Nothing to start on this platform; kept for the drivers that call it.
void SockStartup();
// ipOut (at least 16 bytes) is emptied, then receives the dotted IPv4 address of host: host is
// taken up to 127 characters, lower-cased, a leading "http://" dropped; a dotted address is copied
// as it is, otherwise the first IPv4 address of a name lookup answered within kSockLookupLimitMs;
// a failed or unanswered lookup leaves ipOut empty.
void SockResolveHost(const char* host, char* ipOut);
// type 1 stream, 2 datagram; SO_REUSEADDR on, SO_RCVBUF = rcvBufSize when nonzero; -1 on failure.
SOCKET SockCreate(int type, int rcvBufSize);
// Waits for readability (limit NULL waits for ever): 1 readable, 0 on time-out or error.
int SockWaitReadable(SOCKET s, timeval* limit);
// Connects with 5 s for the connect step and sets 7000 ms send and receive time-outs. 1 connected;
// on failure the socket is closed (the caller's copy of it must be dropped) and -1 returned.
int SockConnect(SOCKET s, const char* host, int port);
// As SockConnect but leaves the socket open on failure, for callers that share the descriptor with
// a thread that may shut it down and therefore close it under their own lock.
int SockTryConnect(SOCKET s, const char* host, int port);
// Reads the header of an HTTP reply, up to the empty line (CR LF CR LF, or CR CR or LF LF) and
// not a byte further, within 7000 ms for the whole header however slowly it comes; leading CR and
// LF bytes are dropped.
// Returns the header's length; the buffer holds it NUL-terminated (a header that fills the buffer
// loses its last byte to the NUL).
int SockRecvHttpHeader(SOCKET* s, char* buffer, int size);
// Receives into *buffer until size bytes, the peer closes, a receive fails or timeoutMs (0 = 7000)
// has passed since the call, however slowly the bytes come. Returns the count (0 when nothing came
// in time, -1 for socket -1).
int SockRecv(SOCKET s, char** buffer, int size, unsigned timeoutMs);
// Sends all of data (length 0 sends the text's length). Returns the total sent, or -1 on an error
// or when it could not all be handed to the system within 7.1 s (71 waits of 100 ms for room).
int SockSend(SOCKET s, const char* data, unsigned length);
// Shuts down both directions and closes; *s becomes -1. Nothing for -1.
void SockClose(SOCKET* s);

// The status of an HTTP reply read from its status line "HTTP/<version> <three digits>" followed by
// a space, CR, LF or the end; 0 for any other text.
int HttpStatusOfReply(std::string_view reply);

class CSockHelper {
 public:
  explicit CSockHelper(unsigned short version = 0x0202);
  // Every connection of this helper joins sockets (when not NULL) for as long as it is open, so its
  // owner can shut it down from another thread; a Connect after sockets->ShutdownAll fails until
  // sockets->Reset. The set outlives the helper's connections.
  explicit CSockHelper(platform::SocketSet* sockets);
  virtual ~CSockHelper();
  CSockHelper(const CSockHelper&) = delete;
  CSockHelper& operator=(const CSockHelper&) = delete;

  // Closes the old connection and connects to host (changed in place as GetHostbyName does) within
  // 7 s. When user or password is not NULL the Basic credentials are replaced first. 1 connected.
  // 0 without connecting while the attached socket set is shut down.
  int Connect(char* host, int port, const char* user, const char* password);
  // The same, the connect step also ending by `by` (an exchange's overall deadline).
  int Connect(char* host, int port, const char* user, const char* password, const platform::Deadline& by);
  // SockResolveHost on the caller's text in place; nothing when either pointer is NULL.
  void GetHostbyName(char* host, char* ipOut);
  // Sends request (request line and headers without the final empty line), then optionally
  // "Authorization: Basic <credentials>", then the empty line. 1 when all of it was sent.
  int SendHttpRequest(const char* request, int withAuth);
  // Reads the reply until the peer closes, the buffer is full or timeoutMs (0 = 7000) has passed
  // since the call: the limit bounds the whole reply, so a peer that trickles bytes cannot stretch
  // it. The text is NUL-terminated (in place of the last byte of a full buffer). Not connected: 0
  // with received and status untouched. Otherwise status is that of the status line (0 when there
  // is none, and 0 when the attached socket set was shut down meanwhile: a reply cut short is no
  // answer) and the result 1 for status 200.
  int GetHttpResponse(unsigned* received, int* status, char* buffer, unsigned size, int timeoutMs);
  // s NULL = its own socket. Result of close(), -1 when it was already closed.
  int CloseSocket(SOCKET* s = nullptr);
  // Wakes a thread blocked on this connection (shutdown) without closing the descriptor; safe from
  // any thread. The owner closes it afterwards.
  void Abort();
  // Sets the socket set of later connections (see the constructor); NULL for none. Not while a
  // connection is open.
  void Attach(platform::SocketSet* sockets) { m_sockets = sockets; }
  int WaitForRead(timeval* limit);
  // -1 when not connected; else the error code of the option call (0 on success).
  int SetRecvTimeout(int ms);
  int SetSendTimeout(int ms);
  // Base64 of length bytes into target (4 x ceil(length / 3) + 1 bytes), NUL-terminated.
  static void Base64Encode(const unsigned char* source, char* target, int length);
  static void Base64EncodeCredentials(const char* user, const char* password, char* out);

  SOCKET Socket() const { return m_socket; }
  int IsConnected() const { return m_connected; }
  const char* Credentials() const { return m_credentials.c_str(); }

 protected:
  // Replaces m_socket under m_socketLock, so Abort never shuts down a reused descriptor.
  void SetSocket(SOCKET s);

  std::string m_credentials;  // Base64 of user, ":" and password
  std::string m_peer;         // "address:port" of the last connection, for the log
  SOCKET m_socket;
  int m_connected;
  int m_initialised;
  std::mutex m_socketLock;
  platform::SocketSet* m_sockets = nullptr;
};
