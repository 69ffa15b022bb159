// CAvtechDevice: AVTECH IP cameras on the framework's second version. Streams, identification and
// image adjustment come from the description file; the class relabels search results, reports its
// streams as H.264, drives PTZ by byte strings written to the camera's serial port, goes to presets
// by their names and reads the one input and relay, polling them into the host's settings file.
#pragma once

#include <string>

#include "common/dio_poller.h"
#include "framework_a2/generic_device.h"

class CAvtechDevice : public fwa2::CGenericCamDevice {
 public:
  // The build this driver carries (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kSecondVersion;

  CAvtechDevice();
  ~CAvtechDevice() override;

  // ---- primary ----
  HRESULT AfterConnect() override;
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int option, int* count) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  // The polling thread ends first.
  void StopObjectThreads() override;

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // The model of a search entry: "IP CAMERA (Fixed) <word>" gives the word up to its last '-'.
  static std::string ModelOfSearchText(const std::string& aliased);
  // The name of preset (as the host numbers it) in a Preset.cgi list: the list's first ".Name"
  // key gives the index it starts from. 0 when the list has no such entry.
  static int PresetNameFromList(const std::string& reply, int preset, std::string* name);
  // The Serial.cgi request of the bytes ("07 D0 ..." as written in the table).
  static std::string SerialPath(const char* bytes);

  netdev::CDioPoller& DioPoller() { return m_dio; }
  int m_bDioSwitch = 1;

 private:
  // One IO.cgi request on a connection of its own; the reply into *reply. S_OK for a " 200 " reply.
  HRESULT IoRequest(const char* request, std::string* reply);
  int BuildPresetPath(int preset, std::string* out);

  netdev::CDioPoller m_dio;
};
