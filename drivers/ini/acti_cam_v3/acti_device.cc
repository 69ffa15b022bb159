/*
 * Turns numbered PTZ messages into encoder CGI requests and sends them on behalf of the
 * settings-file base class. On the base's PTZ worker thread, BuildPTZCommand gets the path from
 * ActiPtzRequest, and SendPtzRequest wraps a path in raw GET bytes and exchanges them using the
 * address and login InitPTZCtrl stored. The two request builders are free functions that touch no
 * device state, so a request can be checked without a camera.
 */
#include "acti_device.h"

#include <cstring>

#include "common/base64.h"
#include "common/ptz_record.h"
#include "framework_a/cgi_request.h"

namespace acti {
namespace {

// The motions, focus with its automatic mode.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, PTZ_CAP_FOCUS, PTZ_CAP_FOCUS_AUTO}),
                                 .pan = {1, 5, 3},
                                 .tilt = {1, 5, 3},
                                 .presets = 32};

// Reply of a PTZ request.
constexpr int kPtzReplySize = 1024;

}  // namespace

std::optional<std::string> ActiPtzRequest(int message, int stop, int parameter, int panSpeed, int tiltSpeed,
                                          int presetOffset, const std::string& user, const std::string& password) {
  const std::string head =
      "cgi-bin/encoder?USER=" + generic::PercentEncode(user) + "&PWD=" + generic::PercentEncode(password) + "&";
  // A stop names the kind of motion, not its direction, so messages 1 to 4 share MOVE=STOP.
  // Presets and the focus modes have no stop and give nullopt; every case returns, so a stop can't
  // run on into the moves below.
  if (stop) {
    switch (message) {
      case 1: case 2: case 3: case 4: return head + "MOVE=STOP";
      case 5: case 6: return head + "ZOOM=STOP";
      case 9: case 10: return head + "FOCUS=STOP";
      default: return std::nullopt;
    }
  }
  // The offset shifts the host's preset number: preset 4 with offset 1 is stored and recalled as
  // 5.
  const std::string preset = std::to_string(parameter + presetOffset);
  switch (message) {
    case 1: return head + "MOVE=LEFT," + std::to_string(panSpeed);
    case 2: return head + "MOVE=Right," + std::to_string(panSpeed);
    case 3: return head + "MOVE=Up," + std::to_string(tiltSpeed);
    case 4: return head + "MOVE=Down," + std::to_string(tiltSpeed);
    case 5: return head + "ZOOM=TELE,2";
    case 6: return head + "ZOOM=WIDE,2";
    // The blank of the preset's name goes percent-encoded: a raw blank would end the request line's target.
    case 7: return head + "PTZ_PRESET_SET=" + preset + ",1,0,0,65535,3,3,5,10,Entry%20" + preset;
    case 8: return head + "PTZ_PRESET_GO=" + preset;
    case 9: return head + "FOCUS=NEAR";
    case 10: return head + "FOCUS=FAR";
    case 11: return head + "FOCUS=AUTO";
    case 12: return head + "FOCUS=MANUAL";
    default: return std::nullopt;
  }
}

std::string ActiPtzRequestBytes(const std::string& path, const std::string& host, const std::string& user,
                                const std::string& password) {
  // The path goes in as it stands, so the caller must have percent-encoded it; the Basic header
  // takes the login unencoded.
  return "GET /" + path + " HTTP/1.1\r\nUser-Agent: korvelNetDev\r\nHost: " + host +
         "\r\nCache-Control: no-cache\r\nAuthorization: Basic " + Base64Credentials(user.c_str(), password.c_str()) +
         "\r\n\r\n";
}

CActiV3Device::CActiV3Device() : ini::CIniCamDevice(kConfig) {}

int CActiV3Device::BuildPTZCommand(int message, int stop, std::string* out, int parameter) {
  auto request =
      ActiPtzRequest(message, stop, parameter, PanSpeed(), TiltSpeed(), m_nPresetOffset, m_szPTZUser, m_szPTZPassword);
  // A message without a request leaves *out untouched.
  if (!request) return 0;
  *out = std::move(*request);
  return 1;
}

int CActiV3Device::SendPtzRequest(const std::string& path) {
  const generic::CgiExchange ex = generic::ExchangeCgiRequest(
      m_szPTZAddress.c_str(), m_nPTZPort, ActiPtzRequestBytes(path, m_szPTZAddress, m_szPTZUser, m_szPTZPassword),
      kPtzReplySize, PtzSockets());
  return ex.status;
}

void CActiV3Device::FillPtzInfo(_tagPTZINFO* info) {
  netdev::WritePtzInfo(kPtz, info);
}

}  // namespace acti
