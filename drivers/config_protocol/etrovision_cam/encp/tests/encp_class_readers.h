// One pass of every configuration class reader over a text, shared by the bad-input table and the
// fuzz target.
#pragma once

#include <cstring>
#include <string>

#include "encp/encp_classes.h"

namespace encp_test {

// Taking the array by reference keeps its size, so the search covers the whole field and stops at
// its end.
template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}
template <typename... F>
bool Terminated(const F&... fields) {
  // For a single array the overload above is the more specialised one, so each element of the pack
  // goes there and this template doesn't call itself.
  return (Terminated(fields) && ...);
}

// Runs every configuration class reader over input (also the second text of those that take two);
// false when a text field is left without its terminator or a value lies outside what its reader
// can give.
inline bool EveryClassReaderKeepsItsBounds(const std::string& input) {
  // The reader calls stand outside the conditions, so a failed check doesn't stop the later
  // readers from running over the input.
  bool ok = true;
  char model[64] = {};
  encp_ParseModelName(input, model);
  ok = ok && Terminated(model);
  // Each variant starts from freshly zeroed records, so nothing left by the first pass can hide a
  // fault in the second.
  for (int variant : {0, 1}) {
    ENCPSERIAL serial{};
    encp_ParseSerialSetting(variant, input, &serial);
    ok = ok && Terminated(serial.cameraName, serial.daemon);
    ENCPDDNS ddns{};
    int interval = 0;
    encp_ParseDDNSSetting(variant, input, &ddns, &interval);
    ok = ok && Terminated(ddns.ddnsId, ddns.ddnsPassword, ddns.ddnsHandle, ddns.dnipAddress, ddns.dynUser,
                          ddns.dynPassword, ddns.dynHost);
    uint8_t level = 0;
    int32_t secType = 0, defRule = 0;
    encp_ParseSecurityLevel(variant, input, &level, &secType, &defRule);
    ok = ok && level <= 3;
    ENCPNETCONFIG net{};
    char mac[32] = {};
    encp_ParseNetworkSetting(variant, input, input, &net, mac, sizeof mac);
    ok = ok && Terminated(mac, net.hostName, net.pppoeUser, net.pppoePassword);
  }
  unsigned char on = 0;
  encp_ParsePowerLED(input, &on);
  std::string others;
  encp_ParseUPnP(input, &on, &others);
  // The collected text is what remains of the input, so it can't be longer than the input.
  ok = ok && others.size() <= input.size();
  int port = 0;
  encp_ParseConfigPort(input, &port);
  ENCPPREPOST prepost{};
  encp_ParsePrePostSetting(input, &prepost);
  ok = ok && prepost.format <= 1 && prepost.output <= 1;
  ENCPRECORD record{};
  encp_ParseRecordSetting(input, &record);
  ok = ok && Terminated(record.filePrefix);
  // The bound is the largest single digit, not the number of days in a week.
  for (uint8_t day : record.weekdays) ok = ok && day <= 9;
  ENCPFTP ftp{};
  encp_ParseFTPSetting(input, &ftp);
  ok = ok && Terminated(ftp.server, ftp.user, ftp.password, ftp.remoteDir);
  ENCPSMTP smtp{};
  encp_ParseSMTPSetting(input, &smtp);
  ok = ok && Terminated(smtp.server, smtp.user, smtp.password, smtp.from, smtp.to);
  ENCPMOTION motion{};
  // The motion records have no check of their own; these calls only have to come through any input
  // without a memory fault.
  encp_ParseMotionDetection(input, &motion);
  ENCPMOTIONEX ex{};
  encp_ParseMotionDetectionEx(input, &ex);
  ENCPMOTIONEX2 ex2{};
  encp_ParseMotionDetectionEx2(input, &ex2);
  ENCPEVENTSETTING setting{};
  encp_ParseEventSetting(input, &setting);
  ok = ok && setting.sensorType <= 1;
  ENCPEVENTINPUT eventInput{};
  std::string lossDevice;
  encp_ParseEventInput(input, &eventInput, &lossDevice);
  ok = ok && Terminated(eventInput.ipCheckAddress);
  // The reader returns this name as a string, so its length is checked here instead of a
  // terminator.
  ok = ok && lossDevice.size() <= 31;
  ENCPSTREAMCONFIG encoder{};
  encp_ParseMiddleConf(input, &encoder);
  ENCPWEBCONFIG web;
  ENCPWEBPORTS ports{};
  encp_ParseWebConfig(input, &web, &ports);
  ok = ok && Terminated(web.webLang, web.webDir);
  encp_ParseWebPorts(input, input, &ports);
  for (int variant : {0, 1}) {
    ENCPOSD osd{};
    encp_ParseOSDSetting(variant, input, &osd);
    // Variant 1 must leave these two fields at the zero they started with; for variant 0 any value
    // is accepted.
    ok = ok && (variant == 0 || (osd.R0 == 0 && osd.logoX == 0));
  }
  ENCPVIDEOADJUST adjust{};
  encp_ParseVideoAdjust(input, &adjust);
  return ok;
}

}  // namespace encp_test
