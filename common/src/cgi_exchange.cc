/*
 * Runs one request and reply with a device over a fresh connection, and interprets the outcome.
 * CgiGet and CgiSendRaw differ only in how they write the request; Exchange connects, calls that
 * writer, reads the reply and closes the socket. The connected and sent flags of the answer show
 * how far it got, and ChangeResult turns the answer into an HRESULT. ReadImageKeys picks numbers
 * out of a reply into a cache.
 */
#include "common/cgi_exchange.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "common/sock_helper.h"
#include "platform/text.h"
#include "platform/win_types.h"

namespace netdev {

// A key absent from the reply leaves its cache entry alone and is no failure. A key found without
// a number makes the result false, but the remaining keys are still read, so the cache may be
// partly updated.
bool ReadImageKeys(std::string_view reply, std::span<const ImageKey> keys, int* cache) {
  bool ok = true;
  for (const ImageKey& k : keys) {
    const size_t at = reply.find(k.key);
    if (at == std::string_view::npos) continue;
    const std::string_view here = reply.substr(at);
    std::optional<int> v = LeadingNumber(here.substr(k.key.size()));
    // The quoted form must begin where the key was found. With key x= and quoted form x=" a reply
    // of x="50" is read from the 5 on.
    if (!v && !k.quoted.empty() && here.substr(0, k.quoted.size()) == k.quoted) v = LeadingNumber(here.substr(k.quoted.size()));
    if (v)
      cache[k.cacheIndex] = *v;
    else
      ok = false;
  }
  return ok;
}

HRESULT ChangeResult(const CgiAnswer& answer) {
  if (!answer.sent) return E_FAIL;
  if (answer.Ok()) return S_OK;
  return answer.status == 401 ? E_ACCESSDENIED : E_FAIL;
}

// Maps 0, 1, 2, 3 to 1, 0, 3, 2. Anything else gives -1, which must be checked before it is used
// as an index.
int ImageCacheIndex(long property) {
  static constexpr int kIndex[] = {1, 0, 3, 2};
  return property >= 0 && property < 4 ? kIndex[property] : -1;
}

namespace {

// The exchange both request forms share; writeRequest writes the request on the connected helper.
template <typename Send>
CgiAnswer Exchange(const CgiTarget& target, size_t replySize, int waitMs, platform::SocketSet* sockets,
                   Send writeRequest) {
  CgiAnswer a;
  CSockHelper sock(sockets);
  char host[256] = {};
  // At most 255 bytes are copied into the zeroed array, so a terminator remains.
  target.address.copy(host, sizeof host - 1);
  if (!sock.Connect(host, target.port, target.user.c_str(), target.password.c_str())) return a;
  a.connected = true;
  if (!writeRequest(sock)) {
    sock.CloseSocket();
    return a;
  }
  a.sent = true;
  // At least two bytes, so that one character and its terminator fit even when replySize is 0.
  std::vector<char> buffer(replySize < 2 ? 2 : replySize, '\0');
  unsigned received = 0;
  sock.GetHttpResponse(&received, &a.status, buffer.data(), static_cast<unsigned>(buffer.size()), waitMs);
  sock.CloseSocket();
  a.reply.assign(buffer.data(), std::min<size_t>(received, buffer.size() - 1));
  // Cuts the reply at its first NUL, so binary content after one is lost.
  a.reply.resize(std::strlen(a.reply.c_str()));
  return a;
}

}  // namespace

CgiAnswer CgiGet(const CgiTarget& target, std::string_view request, size_t replySize, int waitMs,
                 platform::SocketSet* sockets) {
  // A string_view need not end in NUL, and SendHttpRequest is given a C string.
  const std::string text(request);
  return Exchange(target, replySize, waitMs, sockets,
                  [&](CSockHelper& sock) { return sock.SendHttpRequest(text.c_str(), 1) != 0; });
}

CgiAnswer CgiSendRaw(const CgiTarget& target, std::string_view bytes, size_t replySize, int waitMs,
                     platform::SocketSet* sockets) {
  return Exchange(target, replySize, waitMs, sockets, [&](CSockHelper& sock) {
    // A partial send counts as not sent, although the device may have received some of the bytes.
    return SockSend(sock.Socket(), bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
  });
}

}  // namespace netdev
