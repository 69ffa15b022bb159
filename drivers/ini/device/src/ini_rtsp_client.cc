/*
 * Puts two generations of RTSP client behind the single IniRtspClient interface, so the device
 * code does not depend on which one is loaded. Create asks the library of the chosen generation
 * for a client and wraps it, and the calls then pass straight through to that client. The wrapper
 * owns the client until its own destruction.
 */
#include "ini_device/ini_rtsp_client.h"

#include <type_traits>

namespace ini {
namespace {

// The calls both generations share; Open differs in its last argument (a profile token the third
// generation does not use) and only the third can take a new URL.
template <class Client>
class ClientOf final : public IniRtspClient {
 public:
  explicit ClientOf(Client* client) : m_client(client) {}
  // The client was made by the library, so it is released through its own Destroy and not with
  // delete.
  ~ClientOf() override { m_client->Destroy(1); }
  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
           int transport) override {
    // The branch must be chosen at compile time: the two Open calls take different arguments, and
    // a plain if would not compile for either client.
    if constexpr (std::is_same_v<Client, IRTSPClientEx2>)
      return m_client->Open(ctx, cameraId, httpPort, url, user, password, transport, nullptr);
    else
      return m_client->Open(ctx, cameraId, httpPort, url, user, password, transport);
  }
  void Stop() override { m_client->Stop(); }
  int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override { return m_client->Start(data, status); }
  void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) override { m_client->SetExtDataCallback(ext); }
  int GetVideoFormat(_tagVideoParams* params, int* fps, int* width, int* height) override {
    return m_client->GetVideoFormat(params, fps, width, height);
  }
  int GetAudioFormat(_tagAudioParams* params, int* channelValue, int* bits, int* rate) override {
    return m_client->GetAudioFormat(params, channelValue, bits, rate);
  }
  void SetupAudio(BOOL enable) override { m_client->SetupAudio(enable); }
  BYTE* GetVideoExtraData() override { return m_client->GetVideoExtraData(); }
  int GetVideoExtraDataSize() override { return m_client->GetVideoExtraDataSize(); }
  BYTE GetVideoExtraFlag() override { return m_client->GetVideoExtraFlag(); }
  // The other generation answers -1 without touching the client, so the caller must be ready for a
  // refusal.
  int SetStreamURI(const char* uri, int transport) override {
    if constexpr (std::is_same_v<Client, IRTSPClientEx2>)
      return m_client->SetStreamURI(uri, transport);
    else
      return -1;
  }

 private:
  Client* const m_client;
};

template <class Client>
IniRtspClient* Wrap(Client* client) {
  // A failed creation stays null, which lets every wrapper call use m_client without a check.
  return client ? new ClientOf<Client>(client) : nullptr;
}

}  // namespace

IniRtspClient* IniRtspLibrary::Create() { return m_generation == 3 ? Wrap(m_ex2.Create()) : Wrap(m_ex.Create()); }

}  // namespace ini
