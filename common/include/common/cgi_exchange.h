// The one CGI exchange of the drivers that ask their cameras by plain HTTP requests (the RTSP
// drivers' identification, image and digital-I/O requests, and the stream and SDK drivers that
// ask the same cameras), and the image readers of its "key=value" replies (over common/reply_readers.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/reply_readers.h"
#include "platform/socket_set.h"
#include "platform/win_types.h"

namespace netdev {

// Where a CGI request goes.
struct CgiTarget {
  std::string address;
  int port = 80;
  std::string user, password;
};
struct CgiAnswer {
  bool sent = false;  // connected and the whole request sent
  int status = 0;     // of the status line; 0 when none came
  std::string reply;  // at most replySize - 1 bytes
  bool connected = false;  // the connection was made (the request may still have failed to go out)
  // The cameras' test of success: " 200 " anywhere in the reply.
  bool Ok() const { return reply.find(" 200 ") != std::string::npos; }
};
// request (request line and headers, without the empty line) on a connection of its own, with
// the Basic authorization line of the target's login, the reply read for at most waitMs in all.
// The connection joins sockets while it is open, so its owner can cut it from any thread.
CgiAnswer CgiGet(const CgiTarget& target, std::string_view request, size_t replySize, int waitMs,
                 platform::SocketSet* sockets);
// The same for a request whose bytes are complete as they stand (a POST with its own header).
CgiAnswer CgiSendRaw(const CgiTarget& target, std::string_view bytes, size_t replySize, int waitMs,
                     platform::SocketSet* sockets);

// The answer of a request that changes a setting: S_OK for 200, E_ACCESSDENIED for 401, E_FAIL for
// any other answer or none.
HRESULT ChangeResult(const CgiAnswer& answer);

// One image value of a reply: found at key, read as "<key>%d" or else as "<quoted>%d" at the same
// place (the cameras that answer name='5'), into cache[cacheIndex].
struct ImageKey {
  std::string_view key, quoted;
  int cacheIndex;
};
// Reads every key present; false when one present read neither way (the others are still read).
bool ReadImageKeys(std::string_view reply, std::span<const ImageKey> keys, int* cache);
// The cache index (0 contrast, 1 brightness, 2 saturation, 3 hue) of the image property these
// drivers number 0 brightness, 1 contrast, 2 hue, 3 saturation; -1 for any other.
int ImageCacheIndex(long property);

}  // namespace netdev
