// The host contract keeps its binary shape: every interface's operations at the table slots the
// host calls (after QueryInterface, AddRef and Release), and the records' field offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "devbase/netdev_types.h"

namespace {

// Table slot of a virtual member function (Itanium C++ ABI: the pointer holds 1 + the byte offset
// of the slot in the table).
template <typename F>
size_t SlotOf(F pmf) {
  // An integer cannot be cast from a member pointer, so its bytes are read through a struct of the
  // same two words. With 8-byte pointers, the fourth operation of a table sits at byte 24, ptr
  // holds 25, and (25 - 1) / 8 gives slot 3.
  struct {
    uintptr_t ptr;
    // Not used in the result; it is here so that the struct covers the whole member pointer.
    ptrdiff_t adj;
  } rep;
  // Stops the build where member pointers have another size, since the copy below would then read
  // past pmf or miss part of it.
  static_assert(sizeof(rep) == sizeof(pmf));
  std::memcpy(&rep, &pmf, sizeof rep);
  return (rep.ptr - 1) / sizeof(void*);
}

// Each member pointer has its own type, hence the parameter pack. The result keeps the argument
// order, so callers list operations in table order. An overloaded operation could not be passed by
// its bare name, because its type could not be deduced.
template <typename... F>
std::vector<size_t> Slots(F... pmf) {
  // The braces make a list of elements even for one argument: a single operation at slot 3 gives
  // {3}, not three zeros.
  return {SlotOf(pmf)...};
}

// The slots an interface's operations must take: one after the other, from the first after IUnknown.
std::vector<size_t> FromThree(size_t count) {
  // Parentheses, unlike braces, make count elements; FromThree(4) ends up as 3, 4, 5, 6.
  std::vector<size_t> slots(count);
  for (size_t i = 0; i < count; ++i) slots[i] = 3 + i;
  return slots;
}

// EXPECT_EQ lets the test run on after a mismatch, so one run reports every interface that moved.
TEST(HostInterfaces, OperationsSitAtTheirSlots) {
  // These three slots are the reason the other interfaces start counting at 3.
  EXPECT_EQ(Slots(&IUnknown::QueryInterface, &IUnknown::AddRef, &IUnknown::Release),
            (std::vector<size_t>{0, 1, 2}));
  // The number given to FromThree must equal the number of operations listed, as vectors of
  // different length never compare equal. A virtual destructor declared ahead of the operations
  // would also shift them all.
  EXPECT_EQ(Slots(&IDVRCreateIPCam::SearchIPCam, &IDVRCreateIPCam::GetIPCamModelFromSearch,
                  &IDVRCreateIPCam::GetSupportedIPCamModelCount, &IDVRCreateIPCam::GetSupportedIPCamModel,
                  &IDVRCreateIPCam::CheckIPCamModel, &IDVRCreateIPCam::CreateIPCamChannelCreator,
                  &IDVRCreateIPCam::GetIPCamCaps, &IDVRCreateIPCam::GetIPCamModel,
                  &IDVRCreateIPCam::GetIPCamModelFromSearchEx),
            FromThree(9));
  EXPECT_EQ(Slots(&IQVNetDevSrcCtrl::Connect, &IQVNetDevSrcCtrl::StartRecieve, &IQVNetDevSrcCtrl::Disconnect,
                  &IQVNetDevSrcCtrl::GetVideoParams, &IQVNetDevSrcCtrl::GetAudioParams,
                  &IQVNetDevSrcCtrl::SetAudio, &IQVNetDevSrcCtrl::IsCamAlive, &IQVNetDevSrcCtrl::GetModelName,
                  &IQVNetDevSrcCtrl::GetNumbsOfVideoPort, &IQVNetDevSrcCtrl::QueryStreamMode,
                  &IQVNetDevSrcCtrl::LoadRTSPClient, &IQVNetDevSrcCtrl::SetRTSPCommand,
                  &IQVNetDevSrcCtrl::SetRTSPTransport),
            FromThree(13));
  EXPECT_EQ(Slots(&IQVNetDevVideoProcAmp::GetVideoProcRange, &IQVNetDevVideoProcAmp::GetVideoProcAmp,
                  &IQVNetDevVideoProcAmp::SetVideoProcAmp),
            FromThree(3));
  using P = IQVNetDevPTZCtrl;
  // Thirty operations take slots 3 to 32; PanLeft, the fifth, is at 7.
  EXPECT_EQ(Slots(&P::InitPTZCtrl, &P::DeinitPTZCtrl, &P::GetPortocalCounts, &P::GetSupportedProtocal,
                  &P::PanLeft, &P::PanRight, &P::TiltUp, &P::TiltDown, &P::ZoomIn, &P::ZoomOut, &P::SetPreset,
                  &P::GotoPreset, &P::IrisOpen, &P::IrisClose, &P::IrisAutoOn, &P::IrisAutoOff, &P::FocusFar,
                  &P::FocusNear, &P::FocusAutoOn, &P::FocusAutoOff, &P::AutopanStart, &P::AutopanStop,
                  &P::Reset, &P::CustomCommand, &P::OSDMenu, &P::OSDEnter, &P::SetPanSpeed, &P::SetTiltSpeed,
                  &P::SetAutopanP1, &P::SetAutopanP2),
            FromThree(30));
  EXPECT_EQ(Slots(&IQVNetDevDioCtrl::InitDioCtrl, &IQVNetDevDioCtrl::DeinitDioCtrl,
                  &IQVNetDevDioCtrl::GetCountsOfDioPorts, &IQVNetDevDioCtrl::GetDiStatus,
                  &IQVNetDevDioCtrl::GetDoStatus, &IQVNetDevDioCtrl::SetDoStatus, &IQVNetDevDioCtrl::GetAlarmMode,
                  &IQVNetDevDioCtrl::SetAlarmInterval),
            FromThree(8));
  EXPECT_EQ(Slots(&IQVNetDevBrandInfo::GetVersion, &IQVNetDevBrandInfo::GetBrandCount,
                  &IQVNetDevBrandInfo::GetBrandNames),
            FromThree(3));
  EXPECT_EQ(Slots(&IQVNetDevExtDataCallback::SetExtDataCallback), FromThree(1));
  EXPECT_EQ(Slots(&IQVNetDevDriverInfo::GetDriverClassID, &IQVNetDevDriverInfo::GetDriverID,
                  &IQVNetDevDriverInfo::GetDriverName, &IQVNetDevDriverInfo::GetDriverVersion),
            FromThree(4));
  using S = IQVNetDevStreamProfile;
  // Reserved1 holds slot 9. Removing it would move the seven operations after it down by one.
  EXPECT_EQ(Slots(&S::InitProfileCtrl, &S::DeinitProfileCtrl, &S::LoadProfiles, &S::GetCountOfProfiles,
                  &S::GetProfileNameSize, &S::GetProfileName, &S::Reserved1, &S::GetProfileSettingsSize,
                  &S::GetProfileSettings, &S::GetProfileCodecCapSize, &S::GetProfileCodecCap,
                  &S::GetProfileCapSize, &S::GetProfileCap, &S::SetProfileSettings),
            FromThree(14));
  EXPECT_EQ(Slots(&IQVNetDevImaging::GetImagingOptions, &IQVNetDevImaging::GetImagingSettings,
                  &IQVNetDevImaging::SetImagingSettings),
            FromThree(3));
  EXPECT_EQ(Slots(&IQVNetDevAudioOut::EnableAudioOut, &IQVNetDevAudioOut::SendAudioOut,
                  &IQVNetDevAudioOut::GetAudioOutFormat),
            FromThree(3));
  EXPECT_EQ(Slots(&IQVNetDevExtStatusCallback::SetExtStatusCallback), FromThree(1));
}

}  // namespace
