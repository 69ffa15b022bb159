// The frame path between the camera threads and the caller's frame callback: the per-id stream
// information and held audio halves, the filters and pairing, and the frame scrambling.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "cam_record.h"
#include "ipcam_sdk.h"

// Running XOR over the first min(length, 30) bytes from the second on (each byte becomes the XOR
// of all bytes up to it), in place; DescrambleFrameData undoes it.
inline constexpr uint32_t kScrambledBytes = 30;
void ScrambleFrameData(uint8_t* data, uint32_t length);
void DescrambleFrameData(uint8_t* data, uint32_t length);

class CFrameForwarder {
 public:
  CFrameForwarder() = default;
  ~CFrameForwarder() { Clear(); }
  CFrameForwarder(const CFrameForwarder&) = delete;
  CFrameForwarder& operator=(const CFrameForwarder&) = delete;

  // Takes record (of the camera whose id byte is slot): keeps stream information, drops kinds the
  // caller never gets, joins paired audio halves. Returns the record to deliver (record itself or
  // a joined one) with the slot's stream information in *block, or null when nothing is delivered
  // (the record is then freed or held).
  CamFrameRecord* Process(uint8_t slot, CamFrameRecord* record, _tagCamStreamBlock* block);
  // A copy of the slot's latest stream-information record, or null.
  CamFrameRecord* StreamInfoCopy(uint8_t slot) const;
  bool HasStreamInfo(uint8_t slot) const;
  // The slot's stream-information block as frame callbacks get it; false when none came yet.
  bool StreamBlock(uint8_t slot, _tagCamStreamBlock* block) const;
  // Frees every kept and held record.
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::array<CamFrameRecord*, kCamMaxChannels> m_info{};
  std::array<CamFrameRecord*, kCamMaxChannels> m_pendingAudio{};
};

// The library's forwarder and the frame sink the exports install on every camera: the record goes
// to the camera's own frame callback with the camera's context, unless its caller deleted it.
CFrameForwarder& LibraryForwarder();
void ForwardFrame(CCamRecord* camera, CamFrameRecord* record);
