// Readers of the recorder's brace-delimited key-value texts ({"status":"ok","nPort":19117,...}),
// its plain CGI answers and its media descriptions. Each takes the text as received and answers a
// value, or nothing when the text does not carry one; none reads past the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dvr {

// The number after the first `key` (the key with its quotes and colon, `"nPort":`), read as
// scanf's %d reads it (white space, a sign, digits); nothing when the key is missing, no digit
// follows or the number does not fit an int.
std::optional<int> ReadIntAfter(std::string_view text, std::string_view key);
// The characters after the first `key` up to `stop` (or the end of the text), as %[^<stop>] reads
// them, but width-limited: nothing when the key is missing or the value is longer than maxLen.
// An empty value is an empty text.
std::optional<std::string> ReadTextAfter(std::string_view text, std::string_view key, char stop, size_t maxLen);

// The longest user name and password taken from a device answer (the host's fields hold 64 bytes).
inline constexpr size_t kMaxCredentialLength = 63;
// The longest flag value ("true", "false") taken from a web server answer.
inline constexpr size_t kMaxFlagLength = 15;

// The event server answer: the port when it says "status":"ok" and names an "nPort" above 0.
std::optional<int> ParseEventPort(std::string_view reply);

// The RTSP server answer: fields the answer carries replace the given ones (port only above 0,
// user name and password only within kMaxCredentialLength). False, nothing changed, unless the
// answer says "status":"ok".
struct RtspServerInfo {
  int port = 19554;
  std::string user, password;
};
bool ParseRtspServerInfo(std::string_view reply, RtspServerInfo* info);

// The web server information a recorder answers on its event port (the text after the answer's
// first 4 bytes). Nothing unless it holds "bEnableWebServer":.
struct WebServerInfo {
  bool enabled = false;
  int webPort = 0;  // values below 1 give 0
  bool https = false;
  bool smartCam = false;
};
std::optional<WebServerInfo> ParseWebServerInfo(std::string_view text);

// "GetCameraCount=%d" of the camera count answer.
std::optional<int> ParseCameraCount(std::string_view reply);
// The camera count as the profiles use it: the answer's value when it is 1 to 256, else 16.
int UsableCameraCount(std::optional<int> count);
// The camera type of each camera index 0 to count - 1 of the camera type answer, stopping at the
// first index it does not name ("nCameraIndex":<i>,"nCameraType":<t>).
std::vector<int> ParseCameraTypes(std::string_view reply, int count);

// The number after "nCamera": of an event notification.
std::optional<int> ParseEventCamera(std::string_view text);

// The audio rate of an SDP text: a "PCMU/" rate of 11025, 16000, 22050, 32000 or 44100, else 8000.
int SampleRateFromSdp(std::string_view sdp);

// The text with the value of every key that names a password (`"strPassword":"..."`,
// "password=...") replaced by "***", for the log.
std::string RedactSecrets(std::string_view text);
// The text without its trailing white space.
std::string TrimRight(std::string_view text);

}  // namespace dvr
