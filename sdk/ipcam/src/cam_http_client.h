// CCamHttpClient: the one-request-per-connection HTTP/1.1 client of the CGI command sets, the
// port query, the address probe and Dorn_Cam_Execute_CGI; and the pure reply rules it applies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

// Result codes of the library's protocol layers.
enum CamResult : int {
  kCamOk = 1,
  kCamNoPingReply = -5,
  kCamConnectFailed = -6,
  kCamNoPath = -7,
  kCamSendSocketError = -8,
  kCamSendTimeout = -9,
  kCamReceiveTimeout = -10,
  kCamSendError = -11,
  kCamNoResponse = -12,
  kCamBadStatus = -14,
  kCamUnauthorized = -15,
  kCamNotFound = -16,
  kCamModelNotServed = -18,
  kCamBadCredentials = -19,
};

// Room of a camera's host texts (the address and redirect host buffers).
inline constexpr size_t kCamHostTextSize = 128;

// The result of a reply text by its status line: -12 empty, -15 for 401, -16 for 404, 1 for 200
// and 204, -14 for any other status or a text that is no HTTP reply.
int ClassifyHttpResponse(std::string_view text);
// The value after "Content-Length: " (digits only), or nullopt without one.
std::optional<unsigned long long> ContentLengthOf(std::string_view text);

struct RedirectTarget {
  std::string host;
  std::optional<int> port;
};
// The host (and port) of a "Location: http://<host>[:<port>]/\r\n" line. Taken only when the host
// is 1 to 127 characters of a host name or IPv4 address (letters, digits, '.', '-') and a port is
// 1 to 65535; nullopt otherwise or when the line is incomplete.
std::optional<RedirectTarget> ParseRedirectLocation(std::string_view text);

// The Base64 Basic credentials of user ":" password into out (56 bytes). 0; -19 when either is
// null or the text would not fit in 55 characters (out then empty). An empty user or password
// gives empty credentials.
int BuildBasicCredentials(const char* user, const char* password, char (&out)[56]);

class CCamHttpClient {
 public:
  CCamHttpClient();

  // Stores host (dotted IPv4, at most 19 characters) and port; nothing for a null or longer host
  // or a negative port. 0 when stored, -1 otherwise.
  int SetHost(const char* host, int port);
  int SetCredentials(const char* user, const char* password);
  void SetFirmwareVersion(double version) { m_dFirmwareVersion = version; }
  double GetFirmwareVersion() const { return m_dFirmwareVersion; }

  // "GET /<path>": 1 when the reply is 200 or 204, else the first failure; the reply text is kept.
  int HttpGet(const char* path);
  // "GET /<path>?<query>"; for the paths that restart or drop the device no reply is read and 0
  // is the result once the request is sent.
  int HttpGetQuery(const char* path, const char* query);
  // "GET /<path>" into the caller's buffer of *size bytes (NUL-terminated); *size receives the
  // length on success. -7 for a null path, buffer or size pointer, or a size of 0.
  int HttpGetToBuffer(const char* path, char* buffer, unsigned* size);
  // Asks the stored host for "/" with host (kCamHostTextSize bytes) as Host header; a redirect
  // replaces host (and *port). The byte count received, or -6, -12, -14, -15.
  int ProbeRedirect(char* host, int* port);
  const char* GetResponse() const { return m_szResponse; }
  const char* Credentials() const { return m_szCredentials; }

 private:
  int Connect(SOCKET* s);
  int SendRequest(SOCKET s, std::string_view request);
  // Reads a reply into buffer (*size bytes of room; *size receives the length on success).
  int ReceiveResponse(SOCKET s, char* buffer, unsigned* size);
  int Request(std::string_view request, char* buffer, unsigned* size, bool readReply);

  char m_szCredentials[56];
  char m_szHost[20];
  int m_nPort;
  double m_dFirmwareVersion;
  char m_szResponse[8192];
};
