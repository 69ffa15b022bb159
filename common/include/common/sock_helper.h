// TCP socket functions and CSockHelper, the one-connection HTTP client with Basic authorization.
#pragma once

#include <sys/time.h>

#include <string>

#include "platform/win_types.h"

// Default of every millisecond time-out given as 0.
inline constexpr unsigned kDefaultSockTimeoutMs = 7000;

void SockStartup();
// ipOut (64 bytes) receives the dotted IPv4 address of host, or stays empty.
void SockResolveHost(const char* host, char* ipOut);
// type 1 stream, 2 datagram; SO_REUSEADDR on, SO_RCVBUF = rcvBufSize when nonzero; -1 on failure.
SOCKET SockCreate(int type, int rcvBufSize);
// select for readability; 0 on time-out or error.
int SockWaitReadable(SOCKET s, timeval* limit);
// 1 connected; on failure the socket is closed (*s is not changed) and -1 returned.
int SockConnect(SOCKET s, const char* host, int port);
int SockRecvHttpHeader(SOCKET* s, char* buffer, int size);
int SockRecv(SOCKET s, char** buffer, int size, unsigned timeoutMs);
// Total bytes sent, or -1; length 0 sends the text's length.
int SockSend(SOCKET s, const char* data, unsigned length);
void SockClose(SOCKET* s);

class CSockHelper {
 public:
  explicit CSockHelper(WORD version = 0x0202);
  virtual ~CSockHelper();
  CSockHelper(const CSockHelper&) = delete;
  CSockHelper& operator=(const CSockHelper&) = delete;

  int Connect(char* host, int port, const char* user, const char* password);
  void GetHostbyName(char* host, char* ipOut);
  int SendHttpRequest(const char* request, int withAuth);
  int GetHttpResponse(unsigned* received, int* status, char* buffer, unsigned size, int timeoutMs);
  int CloseSocket(SOCKET* s = nullptr);
  int WaitForRead(timeval* limit);
  int SetRecvTimeout(int ms);
  int SetSendTimeout(int ms);
  static void Base64Encode(const unsigned char* source, char* target, int length);
  static void Base64EncodeCredentials(const char* user, const char* password, char* out);

  SOCKET Socket() const { return m_socket; }
  int IsConnected() const { return m_connected; }
  const char* Credentials() const { return m_credentials.c_str(); }

 protected:
  std::string m_credentials;  // Base64 of user, ":" and password
  SOCKET m_socket;
  int m_connected;
  int m_initialised;
};
