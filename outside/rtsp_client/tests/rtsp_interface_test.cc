// The client interfaces keep their operations at the slots drivers call, and the loader derives
// each generation's library from the host's path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "rtsp_client/loader.h"
#include "rtsp_client/rtsp_client.h"

namespace rtsp_client {
namespace {

// Table slot of a virtual member function (Itanium C++ ABI: the pointer holds 1 + the byte offset
// of the slot in the table).
template <typename F>
size_t SlotOf(F pmf) {
  // Mirrors the two words of a pointer to member function: the function part, then the adjustment
  // of `this`. Only `ptr` is used for the slot.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  // The copy below fills `rep` exactly only if both have the same size, so another pointer layout
  // stops the build here.
  static_assert(sizeof(rep) == sizeof(pmf));
  std::memcpy(&rep, &pmf, sizeof rep);
  // With 8-byte pointers, slot 3 lies at byte offset 24 and is held as 25, so (25 - 1) / 8 = 3.
  return (rep.ptr - 1) / sizeof(void*);
}

// The numbers are a binary contract. A virtual function added ahead of a checked one moves it and
// fails here, even where the slots in between, such as 2, 6 and 7, are not checked by name.
TEST(ClientInterfaces, OperationsSitAtTheirSlots) {
  EXPECT_EQ(SlotOf(&IRTSPClient::Destroy), 0u);
  EXPECT_EQ(SlotOf(&IRTSPClient::Open), 1u);
  EXPECT_EQ(SlotOf(&IRTSPClient::SetURL), 3u);
  EXPECT_EQ(SlotOf(&IRTSPClient::Stop), 4u);
  EXPECT_EQ(SlotOf(&IRTSPClient::Start), 5u);
  EXPECT_EQ(SlotOf(&IRTSPClient::SetupAudio), 8u);
  EXPECT_EQ(SlotOf(&IRTSPClient::GetVideoExtraData), 13u);
  EXPECT_EQ(SlotOf(&IRTSPClient::GetVideoExtraDataSize), 14u);
  EXPECT_EQ(SlotOf(&IRTSPClient::GetVideoExtraFlag), 17u);

  // The slots agree with IRTSPClient up to Start, then part: SetupAudio is at 9 instead of 8. A
  // pointer to one interface therefore can't be used as the other.
  EXPECT_EQ(SlotOf(&IRTSPClientEx::Destroy), 0u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::Open), 1u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::Stop), 4u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::Start), 5u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::SetExtDataCallback), 6u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::GetVideoFormat), 7u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::GetAudioFormat), 8u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::SetupAudio), 9u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::GetVideoExtraData), 14u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::GetVideoExtraDataSize), 15u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx::GetVideoExtraFlag), 18u);

  // GetVideoExtraFlag sits at 22 here and at 18 in IRTSPClientEx, since the audio extra-data calls
  // and others come before it.
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::Destroy), 0u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::Open), 1u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::SetStreamURI), 3u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::Stop), 4u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::Start), 5u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::SetExtDataCallback), 6u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::GetVideoFormat), 7u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::GetAudioFormat), 8u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::SetupAudio), 9u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::GetVideoExtraData), 14u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::GetVideoExtraDataSize), 15u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::GetAudioExtraData), 16u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::GetAudioExtraDataSize), 17u);
  EXPECT_EQ(SlotOf(&IRTSPClientEx2::GetVideoExtraFlag), 22u);
}

// The suffix goes before ".so", or at the end when there is none. The dot in "/a.b/rtsp" belongs
// to a directory and must not be taken for an extension. An unknown generation such as 4 gives an
// empty path.
TEST(LibraryPathFor, DerivesEachGenerationFromTheHostPath) {
  struct Case {
    const char* host;
    int generation;
    const char* path;
  } cases[] = {
      {"/x/rtsp_client.so", 1, "/x/rtsp_client.so"},
      {"/x/rtsp_client.so", 2, "/x/rtsp_clientEx.so"},
      {"/x/rtsp_client.so", 3, "/x/rtsp_clientEx2.so"},
      {"/x/rtspclient", 3, "/x/rtspclientEx2.so"},
      {"/a.b/rtsp", 2, "/a.b/rtspEx.so"},
      {"rtsp.so", 3, "rtspEx2.so"},
      {"", 1, ""},
      {"/x/rtsp_client.so", 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryPathFor(c.host, c.generation), c.path) << c.host << " " << c.generation;
}

TEST(ClientLibrary, RefusesAMissingLibraryOrExport) {
  // The interface type selects the generation, so the "Ex2" path is tried. The path stays readable
  // after the failed load, and Create gives null.
  ClientLibrary<IRTSPClientEx2> missing;
  EXPECT_FALSE(missing.Load("/nonexistent/rtsp_client.so"));
  EXPECT_EQ(missing.Path(), "/nonexistent/rtsp_clientEx2.so");
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.Create(), nullptr);

  // The first generation uses the host's name unchanged, so the system's library search finds libm
  // and the load fails on the export alone.
  ClientLibrary<IRTSPClient> noExport;  // a real library without CreateRTSPClientFunc
  EXPECT_FALSE(noExport.Load("libm.so.6"));
  EXPECT_FALSE(noExport.IsLoaded());
  EXPECT_EQ(noExport.Create(), nullptr);
}

}  // namespace
}  // namespace rtsp_client
