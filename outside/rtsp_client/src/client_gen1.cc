// rtsp_client.so: the IRTSPClient generation.
#include <new>

#include "client_impl.h"

namespace rtsp_client {
namespace {

class CRtspClient final : public WithOpen<ClientBase<IRTSPClient>> {
 public:
  // This call carries no transport, so -1 goes in its place.
  int SetURL(const char* url) override { return m_session.SetUrl(url, -1); }
};

}  // namespace
}  // namespace rtsp_client

extern "C" NETDEV_EXPORT void* CreateRTSPClientFunc() {
  // The caller releases the object through Destroy, which stops the session first.
  return static_cast<IRTSPClient*>(new (std::nothrow) rtsp_client::CRtspClient);
}
