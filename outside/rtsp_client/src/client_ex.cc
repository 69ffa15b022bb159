// rtsp_clientEx.so: the IRTSPClientEx generation.
#include <new>

#include "client_impl.h"

namespace rtsp_client {
namespace {

class CRtspClientEx final : public WithOpen<ClientWithFormats<IRTSPClientEx>> {};

}  // namespace
}  // namespace rtsp_client

extern "C" NETDEV_EXPORT void* CreateRTSPClientFunc() {
  // The cast comes before the conversion to void*, so the pointer is the interface's own; a failed
  // allocation returns null.
  return static_cast<IRTSPClientEx*>(new (std::nothrow) rtsp_client::CRtspClientEx);
}
