// rtsp_clientEx2.so: the IRTSPClientEx2 generation.
#include <new>

#include "client_impl.h"

namespace rtsp_client {
namespace {

class CRtspClientEx2 final : public ClientWithFormats<IRTSPClientEx2> {
 public:
  // The extra profile token parameter keeps WithOpen from fitting here; the token itself is
  // ignored.
  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
           int transport, const char* /*profileToken*/) override {
    return m_session.Open(ctx, cameraId, httpPort, url, user, password, transport);
  }
  int SetStreamURI(const char* uri, int transport) override {
    // A negative transport stops here, before SetUrl, to which the first generation passes -1 for
    // having none to give.
    if (transport < 0) return -NETDEV_STATUS_RTSP_ERROR;
    return m_session.SetUrl(uri, transport);
  }
  // Points into the vector Info() refers to, not a copy; null when it refers to none.
  BYTE* GetAudioExtraData() override { return ExtraData(m_session.Info().audio.extra); }
  int GetAudioExtraDataSize() override { return ExtraSize(m_session.Info().audio.extra); }
};

}  // namespace
}  // namespace rtsp_client

extern "C" NETDEV_EXPORT void* CreateRTSPClientFunc() {
  return static_cast<IRTSPClientEx2*>(new (std::nothrow) rtsp_client::CRtspClientEx2);
}
