/*
 * Holds the rules by which devhost and proxy_cam share frame slots and parameter records in shared
 * memory. A writer gets a slot through AcquireSlotForWriting, whose choose callback picks and
 * marks it under the process mutex; the reader picks a full one with ChooseSlotToRead. Lengths and
 * offsets found in shared memory are measured against the mapping's size before a slot or extra
 * data counts as usable.
 */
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

// A pointer means nothing in the other process, so the extra data is described by its offset; its
// bytes are left to the caller to copy.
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

// Null extra gives length 0 and a null pointer. The shared length is not bounded here.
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

// The size test comes first because the unsigned subtraction would wrap for a block smaller than
// its header.
bool SlotHoldsFrame(const _tagSharedFrameHeader& slot, uint64_t blockSize) {
  return blockSize >= kHeaderSize && SlotState(slot) == kSlotFull && slot.length >= 0 &&
         static_cast<uint64_t>(slot.length) <= blockSize - kHeaderSize;
}

// Compares with the space left after the offset: 100 bytes before the block's end, a length of 101
// yields 0.
int32_t ExtraDataLengthIn(const SharedVideoParams& video, uint64_t blockSize) {
  const uint64_t offset = video.extraDataOffset;
  const bool fits = video.extraDataLength > 0 && offset >= kHeaderSize && offset <= blockSize &&
                    static_cast<uint64_t>(video.extraDataLength) <= blockSize - offset;
  return fits ? video.extraDataLength : 0;
}

// A taken frame is still being read in place, so extra data goes behind it: length 100 rounds up
// to 128 past the header.
uint64_t ExtraDataOffsetFor(const _tagSharedFrameHeader& own) {
  if (SlotState(own) != kSlotTaken || own.length <= 0) return kHeaderSize;
  // Cache-line aligned past the frame.
  return kHeaderSize + ((static_cast<uint64_t>(own.length) + 63) & ~uint64_t{63});
}

bool SpareHoldsFrame(const _tagSharedFrameHeader& slot, uint64_t spareSize) {
  return spareSize >= kSpareHeaderSize && SlotState(slot) == kSlotFull && slot.length >= 0 &&
         static_cast<uint64_t>(slot.length) <= spareSize - kSpareHeaderSize;
}

ReadChoice ChooseSlotToRead(const _tagSharedFrameHeader& own, uint64_t blockSize, const SpareHeader* spare,
                            uint64_t spareSize) {
  ReadChoice c;
  const bool a = SlotHoldsFrame(own, blockSize);
  const bool b = spare && SpareHoldsFrame(spare->frame, spareSize);
  // A full slot whose length does not fit is reported for freeing, as it can never be delivered.
  c.free[0] = !a && SlotState(own) == kSlotFull;
  c.free[1] = spare && !b && SlotState(spare->frame) == kSlotFull;
  // With both full, the earlier sequence goes first, keeping frames in order.
  if (a && b)
    c.slot = SequenceBefore(spare->spareSequence, spare->blockSequence) ? 1 : 0;
  else
    c.slot = a ? 0 : b ? 1 : -1;
  return c;
}

// Full slots keep their whole frames and taken ones stay with the reader.
bool FreeAbandonedSlots(_tagSharedFrameHeader& own, SpareHeader* spare) {
  bool freed = false;
  for (_tagSharedFrameHeader* slot : {&own, spare ? &spare->frame : nullptr}) {
    if (slot && SlotState(*slot) == kSlotWriting) {
      SetSlotState(*slot, kSlotFree);
      freed = true;
    }
  }
  return freed;
}

// A result of 0 or more returns with the mutex held, and the caller unlocks it; -1 returns without
// it.
int AcquireSlotForWriting(platform::ProcessMutex& mutex, const std::function<int(bool last)>& choose,
                          const std::function<void()>& holderDied, platform::EventFd* slotFreed,
                          uint32_t* writersSleeping) {
  const bool event = slotFreed && slotFreed->IsOpen();
  bool asleep = false;  // counted in writersSleeping
  struct Wake {
    uint32_t* count;
    bool& asleep;
    ~Wake() {
      if (asleep) AnnounceSleeper(count, false);
    }
  } wake{writersSleeping, asleep};
  for (int attempt = 0; attempt <= kSlotAttempts; ++attempt) {
    auto r = mutex.Lock(kWriterMutexWaitMs);
    if (r == platform::ProcessMutex::LockResult::Failed) return -1;
    // A timeout uses up an attempt, so choose may never be asked with last set.
    if (r == platform::ProcessMutex::LockResult::TimedOut) continue;
    if (r == platform::ProcessMutex::LockResult::OwnerDied) holderDied();
    const bool last = attempt == kSlotAttempts || r == platform::ProcessMutex::LockResult::OwnerDied;
    int slot = choose(last);
    if (slot >= 0 || last) {
      if (slot < 0) mutex.Unlock();
      return slot;
    }
    if (event) {
      // Counted as a sleeper first, so every free after this is signalled. Signals pending now are
      // from frees this look has already seen. Emptied, the next one means a slot freed after it;
      // one freed between the look and the emptying is caught by a second look.
      if (!asleep) AnnounceSleeper(writersSleeping, true), asleep = true;
      slotFreed->Consume();
      slot = choose(false);
      if (slot >= 0) return slot;
    }
    // Released before waiting, so others can take the mutex meanwhile.
    mutex.Unlock();
    if (event)
      slotFreed->Wait(kWriterBusyWaitMs);
    else
      platform::SleepMs(kWriterBusyWaitMs);
  }
  return -1;
}

}  // namespace devhost
