// CAsoniDevice: Asoni IP cameras on framework B's INI-driven class in its 2016 build. Streams,
// identification, PTZ and image values are the class's, from the description files. Beyond it: a
// search that keeps only the devices that identify, and the camera's own two stream profiles,
// read and written through its vb.htm page with the camera's resolution names.
#pragma once

#include <string>

#include "framework_b/generic_device.h"

class CAsoniDevice : public fwb::CGenericCamDevice {
 public:
  static constexpr BuildOptions kBuild = builds::kFrameworkB2016;

  CAsoniDevice() : fwb::CGenericCamDevice(kBuild) {}

  // The stream-profile interface; every other id the class's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- IDVRCreateIPCam ----
  // The class's search, each device then identified with the description file's default login;
  // only those that identify stay, under the identified model text.
  HRESULT SearchIPCam(int option, int* count) override;

  // ---- IQVNetDevStreamProfile ----
  // Streams 1 and 2 from vb.htm; the model section's profiles when the page does not answer.
  HRESULT LoadProfiles() override;
  // E_INVALIDARG for an index outside the list, E_FAIL for a missing profile, else the setting
  // request's result; an accepted setting is read back into the profile.
  HRESULT SetProfileSettings(int index, char* settings) override;

 private:
  HRESULT ProfileRequest(const std::string& request, std::string* reply);
};
