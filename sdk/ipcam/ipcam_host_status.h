// The host status a driver reports for a camera state the SDK's status callback gives: the one
// table the drivers over ipcam_sdk share.
#pragma once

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
