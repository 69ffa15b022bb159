/*
 * Decides what a camera's frame callback gets and in what shape. ForwardFrame passes a record
 * through CFrameForwarder::Process, scrambles the start of what comes back, calls the callback and
 * then frees the record. Process keeps two tables indexed by the camera's id byte, the latest
 * stream information and a held first half of paired audio; the codec in the first table decides
 * whether audio is paired. One mutex guards both tables and is released before the callback runs.
 */
#include "frame_forwarder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "library_state.h"

namespace {

constexpr uint32_t kInfoLength = sizeof(_tagCamStreamInfo);
constexpr uint32_t kAudioCodecOffset = offsetof(_tagCamStreamInfo, audioCodec);
constexpr uint32_t kBlockBytesOffset = offsetof(_tagCamStreamInfo, bytesPerBlock);
// The audio codec whose frames come in two halves.
constexpr int32_t kPairedAudioCodec = 5;

int32_t WordAt(const uint8_t* data, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

// Process frees a record whose kind is not listed here, so a new kind has to be added to reach the
// callback.
bool Delivered(uint32_t kind) {
  switch (kind) {
    case kFrameKey:
    case kFramePredicted:
    case kFrameBidirectional:
    case kFrameAudio:
    case kFrameVideoState:
    case kFrameStreamInfo:
    case kFrameAlarm:
    case kFrameIoState:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ScrambleFrameData(uint8_t* data, uint32_t length) {
  if (!data) return;
  const uint32_t n = std::min(length, kScrambledBytes);
  // Going upwards, data[i - 1] is already the running XOR: 01 02 04 becomes 01 03 07. A length of
  // 0 or 1 changes nothing.
  for (uint32_t i = 1; i < n; ++i) data[i] ^= data[i - 1];
}

void DescrambleFrameData(uint8_t* data, uint32_t length) {
  if (!data) return;
  const uint32_t n = std::min(length, kScrambledBytes);
  // Going downwards, data[i - 1] is still scrambled when it is used: 07 ^ 03 gives back 04, then
  // 03 ^ 01 gives 02.
  for (uint32_t i = n; i-- > 1;) data[i] ^= data[i - 1];
}

CamFrameRecord* CFrameForwarder::Process(uint8_t slot, CamFrameRecord* record, _tagCamStreamBlock* block) {
  if (!record) return nullptr;
  std::lock_guard<std::mutex> g(m_lock);
  const uint32_t length = record->Length();
  if (record->kind == kFrameStreamInfo && length >= kInfoLength) {
    CamFrameRecord*& stored = m_info[slot];
    // The 44 bytes and the 4 after them (zero padding of a 44-byte record) decide "changed".
    if (!stored || std::memcmp(stored->data, record->data, kInfoLength + 4) != 0) {
      // A joined frame holds two halves, so the block size is doubled in the record itself: 400
      // becomes 800 in the kept copy and in the record passed on.
      if (WordAt(record->data, kAudioCodecOffset) == kPairedAudioCodec) {
        const int32_t doubled = WordAt(record->data, kBlockBytesOffset) * 2;
        std::memcpy(record->data + kBlockBytesOffset, &doubled, sizeof doubled);
      }
      CamFrameRecord* copy = CloneFrameRecord(record);
      // When the copy cannot be made, the earlier information stays in place.
      if (copy) {
        FreeFrameRecord(stored);
        stored = copy;
      }
    }
  }
  if (length == 0 || !Delivered(record->kind)) {
    FreeFrameRecord(record);
    return nullptr;
  }
  if (record->kind == kFrameAudio) {
    CamFrameRecord*& held = m_pendingAudio[slot];
    const CamFrameRecord* info = m_info[slot];
    if (info && WordAt(info->data, kAudioCodecOffset) == kPairedAudioCodec) {
      if (held) {
        // Added in 64 bits, so the sum cannot wrap before it is compared with the limit. Above the
        // limit both halves are freed and nothing is delivered.
        const uint64_t joinedLength = static_cast<uint64_t>(held->Length()) + length;
        CamFrameRecord* joined =
            joinedLength <= kMaxFrameLength
                ? AllocFrameRecord(kFrameAudio, static_cast<uint32_t>(joinedLength), record->timeLow, record->timeHigh,
                                   nullptr)
                : nullptr;
        if (joined) {
          std::memcpy(joined->data, held->data, held->Length());
          std::memcpy(joined->data + held->Length(), record->data, length);
        }
        FreeFrameRecord(held);
        FreeFrameRecord(record);
        held = nullptr;
        if (!joined) return nullptr;
        // The joined record carries the time of the second half.
        record = joined;
      } else {
        // A first half starts with two zero bytes; anything else is not the start of a pair.
        if (length >= 2 && record->data[0] == 0 && record->data[1] == 0)
          held = record;
        else
          FreeFrameRecord(record);
        return nullptr;
      }
    } else if (held) {
      // The slot's codec is not the paired one now, so the held half has no partner to wait for.
      // The current record goes on alone.
      FreeFrameRecord(held);
      held = nullptr;
    }
  }
  // The null returns above leave *block unwritten. A slot without stream information yields a
  // zeroed block.
  std::memset(block, 0, sizeof *block);
  if (const CamFrameRecord* info = m_info[slot]) std::memcpy(&block->info, info->data, kInfoLength);
  return record;
}

CamFrameRecord* CFrameForwarder::StreamInfoCopy(uint8_t slot) const {
  std::lock_guard<std::mutex> g(m_lock);
  return CloneFrameRecord(m_info[slot]);
}

bool CFrameForwarder::HasStreamInfo(uint8_t slot) const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_info[slot] != nullptr;
}

bool CFrameForwarder::StreamBlock(uint8_t slot, _tagCamStreamBlock* block) const {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_info[slot]) return false;
  std::memset(block, 0, sizeof *block);
  std::memcpy(&block->info, m_info[slot]->data, kInfoLength);
  return true;
}

void CFrameForwarder::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  for (auto* table : {&m_info, &m_pendingAudio}) {
    for (CamFrameRecord*& r : *table) {
      FreeFrameRecord(r);
      r = nullptr;
    }
  }
}

CFrameForwarder& LibraryForwarder() {
  // Allocated and not deleted, so its destructor does not run at exit under a camera thread that
  // still forwards frames.
  static CFrameForwarder* forwarder = new CFrameForwarder;
  return *forwarder;
}

void ForwardFrame(CCamRecord* camera, CamFrameRecord* record) {
  const uint8_t cameraId = static_cast<uint8_t>(camera->m_nCameraId);
  _tagCamStreamBlock block;
  record = LibraryForwarder().Process(cameraId, record, &block);
  if (!record) return;
  // Done after pairing, so it covers the first 30 bytes of the joined frame and not of each half.
  ScrambleFrameData(record->data, record->Length());
  _tagCamFrame frame{record->kind, record->Length(), record->data, record->timeLow, record->timeHigh};
  if (CallerCall call(camera); call) {
    // The frame points into the record's buffer, which is freed below, so the data is valid only
    // during the callback.
    if (PFN_CAM_FRAME_CALLBACK callback = camera->m_pfnCallerFrame.load())
      callback(camera->m_pFrameContext.load(), cameraId, &frame, block);
  }
  FreeFrameRecord(record);
}
