/*
 * Drives a VIVOTEK_V2 camera through plain CGI requests and leaves the streaming to the skeleton
 * base class. CheckIPCamModel reads sysinfo.cgi once for two things: the model, which is judged
 * against the host's lists, and the RTSP port, which is kept in m_nRtspPort for BuildStreamUrl.
 * Image values are read in one reply and cached, while changes go out one property at a time. The
 * free functions hold the parsing, apart from any socket, so tests and the fuzz target can call
 * them directly.
 */
#include "vivotek_device.h"

#include <cstdio>
#include <cstring>

#include "common/driver_module.h"
#include "common/reply_readers.h"
#include "platform/number.h"
#include "platform/text.h"

namespace vivotek {
namespace {

// The wait for image reads and dido requests; identification and image changes use their own.
constexpr int kCgiWaitMs = 2000;
constexpr const char* kName = "VIVOTEK_V2";

// The last number is the slot in the image cache, not the host's property number: brightness is
// property 0 but slot 1. ImageCacheIndex translates between them, so the slots must keep agreeing
// with it.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"brightness=", "brightness='", 1},
    {"hue=", "hue='", 3},
    {"contrast=", "contrast='", 0},
    {"saturation=", "saturation='", 2},
};

}  // namespace

std::optional<std::string> ModelOfReply(std::string_view reply) {
  // Checked apart because value_or("") below would make a missing key look like an empty model.
  if (!netdev::ValueAfter(reply, "Model=")) return std::nullopt;
  const std::string word = rtsp_cgi::WordAfter(reply, "Model=", 63).value_or("");
  return word.substr(0, word.find('-'));
}

std::optional<int> DioStateOfReply(std::string_view reply) {
  // Only the body: the header's own "name=value" texts (a keep-alive's max=100) are no state.
  const size_t end = reply.find("\r\n\r\n");
  // A reply without the blank line has no body yet, so it yields no state rather than one read
  // from its header.
  const std::string_view body = end == std::string_view::npos ? std::string_view{} : reply.substr(end + 4);
  // The order decides when both appear: "di0=1 di1=0" gives 0.
  if (body.find("=0") != std::string_view::npos) return 0;
  if (body.find("=1") != std::string_view::npos) return 1;
  return std::nullopt;
}

std::span<const rtsp_cgi::ImageKey> ImageKeys() { return kImageKeys; }

std::string SupportedModelText(std::string_view entry) {
  const std::string prefix = std::string(kName) + " - ";
  std::string word;
  // Comparing through substr also handles an entry shorter than the prefix, which simply fails to
  // match and leaves the word empty.
  if (entry.substr(0, prefix.size()) == prefix) word = rtsp_cgi::WordAfter(entry, prefix, 127).value_or("");
  return rtsp_cgi::ModelText(kName, word, 128);
}

CVivotekV2Device::CVivotekV2Device() : CVivotekV2Device(netdev::LoadDefaultLogin()) {}

CVivotekV2Device::CVivotekV2Device(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDeviceEx(kName, login.user.c_str(), login.password.c_str(), kConfig) {}

HRESULT CVivotekV2Device::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 1);
}

// The base class fills a local entry first, so the caller's text, which needs room for 128
// characters, is written only on success and may be null.
HRESULT CVivotekV2Device::GetSupportedIPCamModel(int index, char* text) {
  char entry[128] = {};
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, entry);
  if (FAILED(hr)) return hr;
  if (text) platform::CopyText(text, 128, SupportedModelText(entry));
  return hr;
}

// Returns 0 for a model listed under VIVOTEK_V2, 1 for one listed nowhere or left empty, and
// E_FAIL otherwise. A caller testing with SUCCEEDED accepts both 0 and 1. The model buffer needs
// 64 characters and may be null.
HRESULT CVivotekV2Device::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiTarget target{ipAddress, port, user ? user : "", password ? password : ""};
  const std::string request = std::string("GET /cgi-bin/sysinfo.cgi HTTP/1.1\r\nUser-Agent: asynchttp\r\nHost: ") +
                              ipAddress + "\r\nCache-Control: no-cache";
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(target, request, 512, kDefaultSockTimeoutMs, ExchangeSockets());
  if (!a.Ok()) return E_FAIL;
  HRESULT result = E_FAIL;
  if (const auto found = ModelOfReply(a.reply)) {
    const std::string& text = *found;
    // The driver's own list is asked before VIVOTEK's, so a model listed in both is taken here.
    if (text.empty()) {
      if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText(kName, "Unknown"));
      result = 1;
    } else if (IsModelInConfigList(kName, text)) {
      if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText(kName, text));
      result = 0;
    } else if (!IsModelInConfigList("VIVOTEK", text)) {
      if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText(kName, text));
      result = 1;
    }
    // A model the host lists for VIVOTEK is the other driver's: E_FAIL, no model text.
  }
  // Runs even when the model was turned down. Without RTSPPort= the stored port stays; a number
  // that is no valid port becomes 554.
  if (const auto port = netdev::ValueAfter(a.reply, "RTSPPort="))
    m_nRtspPort = platform::PortNumber(netdev::LeadingNumber(*port)).value_or(554);
  return result;
}

// Needs the port that CheckIPCamModel stored. Stream 1 is live.sdp, without a digit; stream 3 is
// live3.sdp.
void CVivotekV2Device::BuildStreamUrl(char* url, size_t size) {
  if (m_nStreamNo == 1)
    std::snprintf(url, size, "rtsp://%s:%d/live.sdp", m_szIPAddr, m_nRtspPort);
  else
    std::snprintf(url, size, "rtsp://%s:%d/live%d.sdp", m_szIPAddr, m_nRtspPort, m_nStreamNo);
}

HRESULT CVivotekV2Device::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  *min = -5;
  *max = 5;
  *step = 1;
  *def = 0;
  return S_OK;
}

HRESULT CVivotekV2Device::GetVideoProcAmpImpl(LONG property, LONG* value) {
  // Asked for when the cached values are too old; one image_c0 reply serves all four properties.
  // Returning nullopt reports a failed read.
  return CachedImageValue(rtsp_cgi::ImageCacheIndex(property), value, 60, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(CameraTarget(), "GET /cgi-bin/admin/getparam.cgi?image_c0 HTTP/1.1",
                                                   2048, kCgiWaitMs, ExchangeSockets());
    if (!a.Ok()) return std::nullopt;
    return a.reply;
  }, kImageKeys);
}

HRESULT CVivotekV2Device::SetVideoProcAmpImpl(LONG property, LONG value) {
  // Indexed by property number, an order that differs from the cache slots in kImageKeys; the
  // range check must stay ahead of the lookup.
  static constexpr const char* kNames[] = {"brightness", "contrast", "hue", "saturation"};
  if (property < 0 || property > 3) return E_INVALIDARG;
  const std::string request = std::string("GET /cgi-bin/admin/setparam.cgi?image_c0_") + kNames[property] + "=" +
                              std::to_string(value) + " HTTP/1.1";
  return rtsp_cgi::ChangeResult(AdvRequest(request, 256, 5000));
}

// Writes state only after a body with a readable value; each failure leaves it unchanged.
HRESULT CVivotekV2Device::ReadDio(const char* page, int* state) {
  if (!state) return E_POINTER;
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet(DioTarget(), std::string("GET /cgi-bin/dido/") + page + " HTTP/1.1", 1024, kCgiWaitMs,
                       ExchangeSockets());
  if (!a.Ok()) return E_FAIL;
  const auto v = DioStateOfReply(a.reply);
  if (!v) return E_FAIL;
  *state = *v;
  return S_OK;
}

// The port number is ignored here and in the two methods below, as the driver handles a single
// input and output.
HRESULT CVivotekV2Device::GetDiStatus(int, int* state) { return ReadDio("getdi.cgi", state); }
HRESULT CVivotekV2Device::GetDoStatus(int, int* state) { return ReadDio("getdo.cgi", state); }

HRESULT CVivotekV2Device::SetDoStatus(int, int state) {
  const std::string request = "GET /cgi-bin/dido/setdo.cgi?do0=" + std::to_string(state) + " HTTP/1.1";
  return rtsp_cgi::ChangeResult(rtsp_cgi::CgiGet(DioTarget(), request, 256, kCgiWaitMs, ExchangeSockets()));
}

}  // namespace vivotek
