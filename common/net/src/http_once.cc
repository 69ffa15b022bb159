#include "common/http_once.h"

#include <algorithm>
#include <vector>

#include "common/sock_helper.h"

namespace netdev {

int HttpRequestOnce(platform::SocketSet* sockets, const HttpLogin& to, const std::string& request, size_t replySize,
                    int waitMs, std::string* reply) {
  return HttpRequestOnce(sockets, to, request, replySize, waitMs, reply, platform::Deadline::Never());
}

int HttpRequestOnce(platform::SocketSet* sockets, const HttpLogin& to, const std::string& request, size_t replySize,
                    int waitMs, std::string* reply, const platform::Deadline& by) {
  CSockHelper http(sockets);
  std::string host = to.address;
  if (!http.Connect(host.data(), to.port, to.user.c_str(), to.password.c_str(), by) ||
      !http.SendHttpRequest(request.c_str(), 1))
    return 0;
  // The reply's wait ends at the deadline too, and lasts a millisecond at least (the helper takes 0
  // for its default).
  if (!by.IsNever()) {
    const uint32_t own = waitMs > 0 ? static_cast<uint32_t>(waitMs) : kDefaultSockTimeoutMs;
    waitMs = static_cast<int>(std::max<uint32_t>(1, std::min(own, by.RemainingMs())));
  }
  // One byte more than is read, so the text always ends inside the buffer.
  std::vector<char> buffer(replySize + 1, '\0');
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, buffer.data(), static_cast<unsigned>(replySize), waitMs);
  if (reply) reply->assign(buffer.data(), std::min<size_t>(received, replySize > 0 ? replySize - 1 : 0));
  return status;
}

}  // namespace netdev
