#include "devhost/host_channel.h"

#include <cstdio>
#include <cstring>

#include "platform/thread.h"

namespace devhost {

void TerminateTextFields(_tagConnectRecord* r) {
  r->address[sizeof r->address - 1] = '\0';
  r->user[sizeof r->user - 1] = '\0';
  r->password[sizeof r->password - 1] = '\0';
  r->model[sizeof r->model - 1] = '\0';
}

void ToShared(const _tagVideoParams& native, uint32_t extraOffset, SharedVideoParams* shared) {
  std::memset(shared, 0, sizeof *shared);
  shared->codec = native.codec;
  shared->port = native.port;
  shared->streamIndex = native.streamIndex;
  shared->reserved0 = native.reserved0;
  shared->vih = native.vih;
  shared->extraDataOffset = native.nExtraDataLen > 0 ? extraOffset : 0;
  shared->extraDataLength = native.nExtraDataLen > 0 ? native.nExtraDataLen : 0;
  shared->extraFlag = native.bExtraFlag;
}

void FromShared(const SharedVideoParams& shared, uint8_t* extra, _tagVideoParams* native) {
  std::memset(native, 0, sizeof *native);
  native->codec = static_cast<CODEC_TYPE>(shared.codec);
  native->port = shared.port;
  native->streamIndex = shared.streamIndex;
  native->reserved0 = shared.reserved0;
  native->vih = shared.vih;
  native->nExtraDataLen = extra ? shared.extraDataLength : 0;
  native->pExtraData = native->nExtraDataLen > 0 ? extra : nullptr;
  native->bExtraFlag = shared.extraFlag;
}

bool SlotHoldsFrame(const _tagSharedFrameHeader& slot, uint64_t blockSize) {
  return blockSize >= kHeaderSize && slot.busy == 1 && slot.length >= 0 &&
         static_cast<uint64_t>(slot.length) <= blockSize - kHeaderSize;
}

int32_t ExtraDataLengthIn(const SharedVideoParams& video, uint64_t blockSize) {
  const bool fits = blockSize >= kHeaderSize && video.extraDataLength > 0 && video.extraDataOffset == kHeaderSize &&
                    static_cast<uint64_t>(video.extraDataLength) <= blockSize - kHeaderSize;
  return fits ? video.extraDataLength : 0;
}

bool AcquireSlotForWriting(platform::ProcessMutex& mutex, const std::function<bool()>& slotBusy,
                           const std::function<void()>& freeSlot, platform::EventFd* slotFreed) {
  const bool event = slotFreed && slotFreed->IsOpen();
  for (int attempt = 0; attempt <= kSlotAttempts; ++attempt) {
    auto r = mutex.Lock(kWriterMutexWaitMs);
    if (r == platform::ProcessMutex::LockResult::OwnerDied) {
      freeSlot();
      return true;
    }
    if (r != platform::ProcessMutex::LockResult::Locked) {
      if (r == platform::ProcessMutex::LockResult::Failed) return false;
      continue;
    }
    if (attempt == kSlotAttempts || !slotBusy()) return true;
    // The reader signals only while it holds the mutex, so what is pending now is from frees
    // already seen; emptied here, the next signal means this frame's slot is free.
    if (event) slotFreed->Consume();
    mutex.Unlock();
    if (event)
      slotFreed->Wait(kWriterBusyWaitMs);
    else
      platform::SleepMs(kWriterBusyWaitMs);
  }
  return false;
}

}  // namespace devhost
