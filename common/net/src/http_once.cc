#include "common/http_once.h"

#include <algorithm>
#include <vector>

#include "common/sock_helper.h"

namespace netdev {

int HttpRequestOnce(platform::SocketSet* sockets, const HttpLogin& to, const std::string& request, size_t replySize,
                    int waitMs, std::string* reply) {
  CSockHelper http(sockets);
  std::string host = to.address;
  if (!http.Connect(host.data(), to.port, to.user.c_str(), to.password.c_str()) ||
      !http.SendHttpRequest(request.c_str(), 1))
    return 0;
  // One byte more than is read, so the text always ends inside the buffer.
  std::vector<char> buffer(replySize + 1, '\0');
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, buffer.data(), static_cast<unsigned>(replySize), waitMs);
  if (reply) reply->assign(buffer.data(), std::min<size_t>(received, replySize > 0 ? replySize - 1 : 0));
  return status;
}

}  // namespace netdev
