/*
 * Turns PTZ messages into request paths of the camera's CGI and, before a stream opens, reads the
 * RTP switches and writes them when one is off. The mapping of messages and the reading of the
 * reply are free functions without device state; the class's overrides feed them the current
 * speeds and the login. Limits and preset count for the host come from one constant record.
 */
#include "samsung_device.h"

#include <cstring>

#include "common/ptz_record.h"
#include "common/reply_readers.h"
#include "platform/ini_file.h"

namespace samsung {
namespace {

// The motions and focus.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, PTZ_CAP_FOCUS}),
                                 .pan = {1, 6, 3},
                                 .tilt = {1, 6, 3},
                                 .presets = 253};

constexpr const char* kStop = "public/stw.cgi?function=ptz&stop=1";

}  // namespace

std::optional<std::string> SamsungPtzRequest(int message, int stop, int parameter, int panSpeed, int tiltSpeed) {
  const std::string ptz = "public/stw.cgi?function=ptz&";
  // Presets (7 and 8) have no stop: with stop set they give nullopt, so BuildPTZCommand answers 0
  // and leaves *out as it was.
  const bool hasStop = (message >= 1 && message <= 6) || message == 9 || message == 10;
  if (stop) return hasStop ? std::optional<std::string>(kStop) : std::nullopt;
  switch (message) {
    case 1: return ptz + "move=left&ptspeed=" + std::to_string(panSpeed);
    case 2: return ptz + "move=right&ptspeed=" + std::to_string(panSpeed);
    case 3: return ptz + "move=up&ptspeed=" + std::to_string(tiltSpeed);
    case 4: return ptz + "move=down&ptspeed=" + std::to_string(tiltSpeed);
    case 5: return ptz + "zoom=1";
    case 6: return ptz + "zoom=0";
    // Presets count from 0 here and from 1 in the CGI: parameter 4 becomes "setpreset=5".
    case 7: return ptz + "setpreset=" + std::to_string(parameter + 1);
    case 8: return ptz + "preset=" + std::to_string(parameter + 1);
    case 9: return ptz + "focus=0";
    case 10: return ptz + "focus=1";
    default: return std::nullopt;
  }
}

bool RtpSettingsAllOn(std::string_view reply) {
  for (const char* name : {"rtspTcpEnable=", "rtpUdpEnable=", "rtpMulticastEnable=", "rtspStandardPortEnable="}) {
    const auto value = netdev::ValueAfter(reply, name);
    if (!value) continue;
    // LeadingInt needs a C string and the view has no NUL after the number, so a short piece is
    // copied.
    const std::string rest(value->substr(0, 16));
    if (platform::LeadingInt(rest.c_str()) != 1) return false;
  }
  return true;
}

CSamsungDevice::CSamsungDevice() : ini::CIniCamDevice(kConfig) {}

int CSamsungDevice::BuildPTZCommand(int message, int stop, std::string* out, int parameter) {
  auto request = SamsungPtzRequest(message, stop, parameter, PanSpeed(), TiltSpeed());
  if (!request) return 0;
  *out = std::move(*request);
  return 1;
}

void CSamsungDevice::BeforeStreamOpen() {
  std::string reply;
  // A query that fails changes nothing on the camera; with no result to give, the method cannot
  // report it.
  if (CgiTransact(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, "public/stw.cgi?function=rtpGet", false, &reply,
                  4096) != 200)
    return;
  if (RtpSettingsAllOn(reply)) return;
  CgiTransact(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword,
              "public/stw.cgi?function=rtpSet&rtspTcpEnable=1&rtpUdpEnable=1&rtpMulticastEnable=1"
              "&rtspStandardPortEnable=1",
              false, &reply, 4096);
}

void CSamsungDevice::FillPtzInfo(_tagPTZINFO* info) {
  netdev::WritePtzInfo(kPtz, info);
}

}  // namespace samsung
