/*
 * Runs one blocking GET through libcurl and reduces its outcome to 1 or 0. HttpGetCgi places an
 * Exchange on its stack and hands it to the libcurl callbacks, which collect the body, enter and
 * remove sockets in the caller's set and add the extra CA file. Another thread can therefore end
 * the transfer by shutting the set down.
 */
#include "cgi_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "driver_log.h"
#include "korvel_text.h"
#include "platform/socket_io.h"

namespace dvr {

namespace {

// Atomic, since a test may change it while other threads start exchanges.
std::atomic<long> g_cgiTimeoutMs{kCgiTimeoutMs};

// Borrowed pointers only; they stay valid because the transfer runs and the handle is cleaned up
// inside HttpGetCgi.
struct Exchange {
  std::string* response;
  platform::SocketSet* sockets;
  const std::string* caFile;
};

// The full count must be returned, or libcurl would take it for a write error and abort. With 2000
// bytes held and 100 arriving, 47 are appended and 100 returned.
size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const size_t room = kCgiResponseSize - 1 - std::min(x->response->size(), kCgiResponseSize - 1);
  x->response->append(data, std::min(n, room));
  return n;  // the rest of a long answer is read and left out
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* x = static_cast<Exchange*>(user);
  const int fd = platform::OpenSocketOf(address->family, address->socktype, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  // A refused socket was never handed to libcurl, so it has to be closed here.
  if (x->sockets && !x->sockets->Add(fd)) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  auto* x = static_cast<Exchange*>(user);
  // Removed before the close: afterwards the system may give the same number to another socket,
  // which a shutdown of the set would then hit.
  if (x->sockets) x->sockets->Remove(fd);
  return ::close(fd);
}

// The CA file of the settings joins the trust store libcurl loaded from the system.
CURLcode AddCaFile(CURL*, void* sslCtx, void* user) {
  auto* x = static_cast<Exchange*>(user);
  // The store belongs to the context and must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (!store || X509_STORE_load_locations(store, x->caFile->c_str(), nullptr) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

void SetCgiTimeoutForTesting(long ms) { g_cgiTimeoutMs = ms > 0 ? ms : kCgiTimeoutMs; }

int HttpGetCgi(const CgiRequest& request, std::string* response, platform::SocketSet* sockets, const std::string& caFile) {
  response->clear();
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  Exchange x{response, sockets, &caFile};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, g_cgiTimeoutMs.load());
  // Keeps libcurl from using signals for time-outs, which would disturb a multithreaded host.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &x);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &x);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (!request.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
  }
  if (::strncasecmp(request.url.c_str(), "https", 5) == 0) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddCaFile);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &x);
    }
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Must come while x is alive, because closing a connection calls CloseSocket with it.
  curl_easy_cleanup(curl);
  // The body is logged for failed statuses too, after secrets are blanked.
  if (request.log && !response->empty())
    DVR_LOG(request.cameraId, 2, "CGI response : %s.", RedactSecrets(TrimRight(*response)).c_str());
  if (rc == CURLE_OK && status == 200) return 1;
  if (request.log) {
    if (rc != CURLE_OK) {
      DVR_LOG(request.cameraId, 1, "CGI error : %s.", curl_easy_strerror(rc));
    } else {
      DVR_LOG(request.cameraId, 1, "CGI error : %ld.", status);
    }
  }
  return 0;
}

}  // namespace dvr
