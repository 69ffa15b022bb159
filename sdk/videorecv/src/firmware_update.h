// The firmware update: a recorder's image sent on a connection of its own, with stages reported
// to the caller's progress callback. Runs on the caller's thread.
#pragma once

#include <cstdint>

#include "firmware_credentials.h"
#include "transfer_cutter.h"
#include "videorecv_sdk.h"

namespace videorecv {

// Progress stages.
inline constexpr int32_t kFirmwareStageFinished = 0;  // without confirmation (also after an error)
inline constexpr int32_t kFirmwareStageSending = 1;
inline constexpr int32_t kFirmwareStageSent = 2;
inline constexpr int32_t kFirmwareStageConfirmed = 3;
inline constexpr int32_t kFirmwareStageError = 255;
inline constexpr uint32_t kFirmwareReplyWaitMs = 120000;
// A recorder that takes no image data for this long has failed.
inline constexpr uint32_t kFirmwareSendLimitMs = 10000;

// Logs in with the firmware credentials and sends imagePath to the recorder of info. 3 when the
// recorder confirmed the image, 0 on failure, -1 when the first packet could not be sent. progress
// (NULL allowed) gets (stage, percent, user); percent never exceeds 100. cutter (NULL allowed)
// cuts the exchange when the session goes; the session itself is not read.
int32_t UpdateFirmware(const PK_LoginInfo& info, const FirmwareCredentials& credentials, uint32_t param,
                       const char* imagePath, PFN_PK_UPDATE_PROGRESS progress, void* user,
                       TransferCutter* cutter);

}  // namespace videorecv
