// One loaded OEM sub-plug-in library and its entry points, and the plug-in folder it comes from.
// A library is loaded only from a folder and file that nobody but their owner (this user or root)
// can write, so no other account can put code into the host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/module.h"
#include "rqplg/rqplg.h"

namespace vplg {

// Every entry of the interface: (name after "RQPLG_", type in rqplg).
#define VPLG_ENTRIES(X)                                           \
  X(GetVersion, GetVersionFn)                                     \
  X(SRV_Create, CreateFn)                                         \
  X(SRV_Delete, DeleteFn)                                         \
  X(SRV_GetCountOfSupportedModels, CountFn)                       \
  X(SRV_GetSupportedModelInfo, SrvGetSupportedModelInfoFn)        \
  X(SEEKER_Search, SeekerSearchFn)                                \
  X(SEEKER_GetCountOfSearchedDevs, CountFn)                       \
  X(SEEKER_GetSearchedDevInfo, SeekerGetSearchedDevInfoFn)        \
  X(SRV_Connect, SrvConnectFn)                                    \
  X(SRV_GetModelName, SrvGetModelNameFn)                          \
  X(SRV_Disconnect, HandleFn)                                     \
  X(SRV_SetProfileName, SrvSetProfileNameFn)                      \
  X(SRV_SetProtocol, SrvSetProtocolFn)                            \
  X(SRV_StartRecieve, SrvStartRecieveFn)                          \
  X(SRV_GetVideoConfig, SrvGetVideoConfigFn)                      \
  X(SRV_GetAudioConfig, SrvGetAudioConfigFn)                      \
  X(SRV_GetVideoProcAmpRange, SrvGetVideoProcAmpRangeFn)          \
  X(SRV_GetVideoProcAmp, SrvGetVideoProcAmpFn)                    \
  X(SRV_SetVideoProcAmp, SrvSetVideoProcAmpFn)                    \
  X(SRV_EnableAudioOut, SrvEnableAudioOutFn)                      \
  X(SRV_SendAudioOut, SrvSendAudioOutFn)                          \
  X(SRV_GetAudioOutFormat, SrvGetAudioConfigFn)                   \
  X(PTZ_Create, CreateFn)                                         \
  X(PTZ_InitDevice, PtzInitDeviceFn)                              \
  X(PTZ_DeinitDevice, HandleFn)                                   \
  X(PTZ_SendCommand, PtzSendCommandFn)                            \
  X(DIO_Create, CreateFn)                                         \
  X(DIO_Delete, DeleteFn)                                         \
  X(DIO_InitDevice, DioInitDeviceFn)                              \
  X(DIO_DeinitDevice, HandleFn)                                   \
  X(DIO_GetCountOfDioPorts, DioGetCountOfDioPortsFn)              \
  X(DIO_GetDiStatus, DioGetStatusFn)                              \
  X(DIO_GetDoStatus, DioGetStatusFn)                              \
  X(DIO_SetDoStatus, DioSetDoStatusFn)                            \
  X(PROFILE_Create, CreateFn)                                     \
  X(PROFILE_Delete, DeleteFn)                                     \
  X(PROFILE_InitDevice, ProfileInitDeviceFn)                      \
  X(PROFILE_DeinitDevice, HandleFn)                               \
  X(PROFILE_GetProfiles, HandleFn)                                \
  X(PROFILE_GetCountOfProfiles, CountFn)                          \
  X(PROFILE_GetProfileNameSize, ProfileIndexSizeFn)               \
  X(PROFILE_GetProfileName, ProfileIndexTextFn)                   \
  X(PROFILE_GetProfileSize, ProfileIndexSizeFn)                   \
  X(PROFILE_GetProfile, ProfileIndexTextFn)                       \
  X(PROFILE_SetProfile, ProfileSetProfileFn)                      \
  X(PROFILE_GetProfileCodecCapSize, ProfileIndexSizeFn)           \
  X(PROFILE_GetProfileCodecCap, ProfileIndexTextFn)               \
  X(PROFILE_GetProfileCapSize, ProfileCapSizeFn)                  \
  X(PROFILE_GetProfileCap, ProfileCapFn)

// The entries of one library; a missing one is null.
struct Entries {
#define VPLG_ENTRY_MEMBER(name, type) rqplg::type name = nullptr;
  VPLG_ENTRIES(VPLG_ENTRY_MEMBER)
#undef VPLG_ENTRY_MEMBER
};

// Whether path is a folder (not a link) owned by this user or root that no group or other user
// may write.
bool IsTrustedFolder(const std::string& path);
// The same for a regular file (not a link).
bool IsTrustedFile(const std::string& path);

// The names of the sub-plug-in files of a trusted folder (each a trusted file), sorted; empty for
// an untrusted or missing folder.
std::vector<std::string> ListPluginNames(const std::string& folder);

// A sub-plug-in library, loaded with every entry resolved. Freed when the last holder lets go:
// never on one of the library's own threads (the driver holds it only on host threads and its
// own).
class SubPlugin {
 public:
  // Loads "<folder>/RQPLG_<name>.so" when folder and file are trusted; null otherwise.
  static std::shared_ptr<SubPlugin> Load(const std::string& folder, const std::string& name);

  const std::string& Name() const { return m_name; }
  const Entries& E() const { return m_entries; }
  // The version the library reports is 1.0 (false without RQPLG_GetVersion).
  bool HasAcceptedVersion() const;

 private:
  std::string m_name;
  platform::DynLib m_lib;
  Entries m_entries;
};

}  // namespace vplg
