// CBrickcomDevice: Brickcom cameras. Video and audio from the RTSP stream tunnelled in HTTP (the
// skeleton's Ex form with forwarding callbacks), identification, image values, one digital input
// and output through the camera's CGI, talk-back audio posted to the camera, the UPnP search and
// the digital-I/O state thread. No PTZ.
#pragma once

#include <mutex>
#include <string>

#include "common/talk_switch.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace brickcom {

// The request texts, pure, for the tests and the fuzz target.
// The POST the camera's setting pages take: User-Agent, Host, the body's length, Basic credentials.
std::string SettingPost(const char* page, const std::string& host, const std::string& basicAuth,
                        const std::string& body);
// The talk-back request's header, for a body of kAudioOutRequestBytes.
std::string TalkbackHeader(const std::string& host, const std::string& basicAuth);
inline constexpr long long kAudioOutRequestBytes = 100000000;

// The image keys of camera.cgi's reply.
std::span<const rtsp_cgi::ImageKey> ImageKeys();
// The identification reply: the product name after productName= (63 characters at most), when
// the reply names the maker too.
std::optional<std::string> ProductOfReply(std::string_view reply);

class CBrickcomDevice : public rtsp_cgi::CRtspDeviceEx, public IQVNetDevAudioOut {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .marker = rtsp_cgi::StreamMarker::kStream,
      .callbacks = rtsp_cgi::ClientCallbacks::kForwarding,
      .openTransport = 2,  // RTSP tunnelled in HTTP
      .stopUnderLock = false,
      .queryStreamMask = 2,
      .afterConnectAnswersOpen = true,
      .srcCtrlSlots = 15,
      .upnp = {"Brickcom", true, rtsp_cgi::UpnpModelField::kModelName, "Brickcom"},
      .dioPorts = true,
      .dioStateThread = true};

  static constexpr const char* kBrandNames[] = {"Brickcom"};
  static constexpr const char* kDriverName = "Brickcom";
  static constexpr GUID kDriverId = platform::Guid("{751B7A79-B0F3-460D-80BA-A16923A8B403}");
  static constexpr int kDriverVersion = 2011070600;

  CBrickcomDevice();
  ~CBrickcomDevice() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IDVRCreateIPCam
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;

  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // IQVNetDevDioCtrl (InitDioCtrl, DeinitDioCtrl and the counts are the skeleton's)
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG interval) override;

  // IQVNetDevAudioOut: the host's audio thread; one talk-back connection at a time.
  HRESULT EnableAudioOut(BOOL on) override;
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // The talk-back socket is one of the object's exchange sockets, so a release cuts it at once;
  // it is closed once the threads are joined.
  void StopObjectThreads() override;

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  HRESULT ReadGpio(const char* key, int* state);
  HRESULT PostGpio(const std::string& body);
  HRESULT OpenAudioOut();
  void CloseAudioOut();

  // A switch-on's connect runs without m_audioLock, so a switch-off on another thread returns at once.
  netdev::CTalkSwitch m_talkSwitch;
  std::mutex m_audioLock;  // the talk-back socket and its count
  SOCKET m_sockAudioOut = -1;
  long long m_nAudioOutSent = 0;
  AM_MEDIA_TYPE m_AudioOutFormat{};
  WAVEFORMATEX m_audioOutWave{};
};

}  // namespace brickcom
