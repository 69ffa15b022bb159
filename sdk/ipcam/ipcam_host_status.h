// The host status a driver reports for a camera state the SDK's status callback gives: the one
// table the drivers over ipcam_sdk share.
#pragma once

#include <cstdint>

#include "devbase/netdev_types.h"

// 0 for 0 (streaming: nothing to report), 91 for -4 (login refused), 93 for -13 (the camera
// refused the stream: no stream left), 82 for every other state.
constexpr int IpcamHostStatus(int sdkState) {
  switch (sdkState) {
    case 0: return NETDEV_STATUS_OK;
    case -4: return NETDEV_STATUS_UNAUTHORIZED;
    case -13: return NETDEV_STATUS_LIMIT_REACHED;
    default: return NETDEV_STATUS_CONNECT_FAILED;
  }
}

// The silence limit of a stream over the SDK: its receive wait (the Get_Timeout setting's default).
// No picture handed on for that long, whatever the SDK still reads, loses the stream, reported as
// the SDK reports a camera it lost (82).
constexpr uint32_t kIpcamPictureSilenceMs = 7000;
constexpr int kIpcamSilenceStatus = IpcamHostStatus(-1);

// The SDK's HTTP record reader closes every video unit it hands on with a start code of its own
// (00 00 01 F8), a JPEG picture's too: the length of such a picture without it, so the picture the
// host gets ends at its end marker, as the camera sent it (bytes after it make it no whole picture
// for the host). Other frames keep their length.
inline long IpcamJpegWithoutUnitEnd(const char* data, long length) {
  const auto* b = reinterpret_cast<const uint8_t*>(data);
  if (!data || length < 8) return length;
  const uint8_t* t = b + length - 6;
  return t[0] == 0xFF && t[1] == 0xD9 && t[2] == 0x00 && t[3] == 0x00 && t[4] == 0x01 && t[5] == 0xF8 ? length - 4
                                                                                                    : length;
}
