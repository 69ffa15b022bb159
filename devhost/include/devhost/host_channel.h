// The channel between proxy_cam and devhost: the shared block's byte-exact layout, the commands and
// messages on the two private socketpairs, the descriptors a devhost inherits, and the one-slot
// two-slot frame hand-over that both sides follow.
//
// Nothing of a pair has a name another process could open. proxy_cam creates everything and
// hands it to its devhost as inherited descriptors:
//   3  commands  SOCK_SEQPACKET: proxy_cam sends one command, devhost answers it; devhost's first
//                message on it is the ready signal, and its end closing is the closed signal
//   4  events    SOCK_SEQPACKET: devhost sends status codes and grow requests, proxy_cam answers
//   5  block     memfd: the shared block (header below, then the payload area)
//   6  mutex     memfd page with the robust write mutex of the frame slot; never re-created
//   7  notify    eventfd: set by the writer after a frame (only while the reader sleeps, when the
//                spare block is there to say so)
//   8  freed     eventfd: set by the reader when it frees a slot (likewise, while a writer sleeps)
//   9  spare     memfd: the spare frame slot (below); a devhost without it uses the one slot only
// Records in the block hold offsets, never pointers; every integer is 32-bit little-endian.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "devbase/netdev_types.h"
#include "platform/ipc.h"
#include "platform/shared_memory.h"
#include "platform/text.h"

namespace devhost {

// ---- descriptors of a devhost ----
inline constexpr int kFdCommands = 3;
inline constexpr int kFdEvents = 4;
inline constexpr int kFdBlock = 5;
inline constexpr int kFdMutex = 6;
inline constexpr int kFdNotify = 7;
inline constexpr int kFdFreed = 8;
inline constexpr int kFdSpare = 9;

// ---- the shared block ----

// The connection request; also the payload of HOSTCMD_CONNECT. The copy in the shared block keeps
// user and password empty: credentials travel only in the command.
struct _tagConnectRecord {
  char address[256];
  int32_t port;
  int32_t cameraId;
  char user[64];
  char password[64];
  int32_t streamNumber;
  int32_t codec;
  char model[256];
};
static_assert(sizeof(_tagConnectRecord) == 656);
static_assert(offsetof(_tagConnectRecord, port) == 256);
static_assert(offsetof(_tagConnectRecord, cameraId) == 260);
static_assert(offsetof(_tagConnectRecord, user) == 264);
static_assert(offsetof(_tagConnectRecord, password) == 328);
static_assert(offsetof(_tagConnectRecord, streamNumber) == 392);
static_assert(offsetof(_tagConnectRecord, codec) == 396);
static_assert(offsetof(_tagConnectRecord, model) == 400);

// _tagVideoParams in its 120-byte 32-bit form: the extra-data pointer becomes the offset of the
// extra data inside the block (kHeaderSize, or 0 when there is none).
struct SharedVideoParams {
  int32_t codec;
  int32_t port;
  int32_t streamIndex;
  int32_t reserved0;
  VIDEOINFOHEADER vih;
  uint32_t extraDataOffset;
  int32_t extraDataLength;
  uint8_t extraFlag;
  uint8_t reserved1[7];
};
static_assert(sizeof(SharedVideoParams) == 120);
static_assert(offsetof(SharedVideoParams, vih) == offsetof(_tagVideoParams, vih));
static_assert(offsetof(SharedVideoParams, extraDataOffset) == offsetof(_tagVideoParams, pExtraData));
static_assert(offsetof(SharedVideoParams, extraDataLength) == 108);

// States of a frame slot's busy word. Each state has one owner, so its owner works on the slot
// without holding the write mutex; the mutex only serialises the moves out of Free and Full.
//   Free     nobody's: a writer takes it under the mutex (to Writing)
//   Writing  the writer's while it fills the header and copies the frame in; Full once the whole
//            frame is there, so a Full slot never holds half a frame. A devhost that dies meanwhile
//            leaves it Writing: proxy_cam frees it before it starts the next devhost.
//   Full     a whole frame waits: the reader takes it under the mutex (to Taken); a writer that
//            found no free slot after its attempts may take it back (the frame is lost)
//   Taken    the reader's while it hands the frame to the host in place; Free afterwards
inline constexpr uint32_t kSlotFree = 0;
inline constexpr uint32_t kSlotFull = 1;
inline constexpr uint32_t kSlotTaken = 2;
inline constexpr uint32_t kSlotWriting = 3;

// The frame slot.
struct _tagSharedFrameHeader {
  uint32_t busy;      // the slot's state: kSlotFree, kSlotWriting, kSlotFull or kSlotTaken
  uint32_t extended;  // 1 when the frame came through the extended data callback
  int32_t codec;
  uint32_t frameType;
  uint32_t stampLow;  // 100-ns units; 0 when extended is 0
  uint32_t stampHigh;
  int32_t length;     // bytes of frame data at kHeaderSize
  int32_t frameRate;
  int32_t width;
  int32_t height;
};
static_assert(sizeof(_tagSharedFrameHeader) == 40);

// One image-adjustment property: range, default and current value.
struct ProcAmpEntry {
  int32_t min, max, step, def, current;
};
static_assert(sizeof(ProcAmpEntry) == 20);

struct _tagSharedHeader {
  _tagConnectRecord connect;
  uint32_t capacity;  // size of the block, header included; written by proxy_cam
  uint32_t reserved;
  SharedVideoParams video;
  _tagAudioParams audio;
  int32_t videoPortCount;  // no command writes it
  int32_t streamMode;      // the driver mode of the last HOSTCMD_QUERY_STREAM_MODE
  int32_t audioFlag;       // last given to proxy_cam's SetAudio
  char rtspClientPath[260];  // stays empty: the path travels in HOSTCMD_LOAD_RTSP_CLIENT
  _tagSharedFrameHeader frame;
  ProcAmpEntry procAmp[4];  // properties 0 brightness, 1 contrast, 2 hue, 3 saturation
};
static_assert(offsetof(_tagSharedHeader, capacity) == 656);
static_assert(offsetof(_tagSharedHeader, reserved) == 660);
static_assert(offsetof(_tagSharedHeader, video) == 664);
static_assert(offsetof(_tagSharedHeader, video.extraDataOffset) == 768);
static_assert(offsetof(_tagSharedHeader, video.extraDataLength) == 772);
static_assert(offsetof(_tagSharedHeader, audio) == 784);
static_assert(offsetof(_tagSharedHeader, videoPortCount) == 1304);
static_assert(offsetof(_tagSharedHeader, streamMode) == 1308);
static_assert(offsetof(_tagSharedHeader, audioFlag) == 1312);
static_assert(offsetof(_tagSharedHeader, rtspClientPath) == 1316);
static_assert(offsetof(_tagSharedHeader, frame) == 1576);
static_assert(offsetof(_tagSharedHeader, frame.stampLow) == 1592);
static_assert(offsetof(_tagSharedHeader, frame.stampHigh) == 1596);
static_assert(offsetof(_tagSharedHeader, frame.length) == 1600);
static_assert(offsetof(_tagSharedHeader, frame.height) == 1612);
static_assert(offsetof(_tagSharedHeader, procAmp) == 1616);
static_assert(offsetof(_tagSharedHeader, procAmp[2].current) == 1672);
static_assert(sizeof(_tagSharedHeader) == 1696);

inline constexpr uint32_t kHeaderSize = sizeof(_tagSharedHeader);
inline constexpr uint32_t kConnectBlockSize = 1u << 20;
// Frames and extra data larger than this are refused, and so is a grow request past the cap.
inline constexpr uint32_t kMaxPayloadSize = kMaxFrameLength;
inline constexpr uint32_t kMaxBlockSize = kMaxPayloadSize + kHeaderSize;

// The spare block: a second frame slot beside the block's own, so that devhost writes the next frame
// while proxy_cam still hands the previous one to the host. Its frame data follows this header.
// sequence numbers order the two slots' frames (wrap-safe difference). The two sleeper counts say
// who waits on the notify and freed events (below).
struct SpareHeader {
  uint32_t capacity;       // size of the spare block, header included; written by proxy_cam
  uint32_t blockSequence;  // sequence of the frame in the block's own slot
  uint32_t spareSequence;  // sequence of the frame in the spare slot
  uint32_t readerSleeping;  // 1 while proxy_cam's reader waits on the notify event
  _tagSharedFrameHeader frame;
  uint32_t writersSleeping;  // writers waiting on the freed event for a slot
  uint32_t reserved;
};
static_assert(sizeof(SpareHeader) == 64);
static_assert(offsetof(SpareHeader, readerSleeping) == 12);
static_assert(offsetof(SpareHeader, writersSleeping) == 56);
inline constexpr uint32_t kSpareHeaderSize = sizeof(SpareHeader);
inline constexpr uint32_t kMaxSpareSize = kMaxFrameLength + kSpareHeaderSize;

inline _tagSharedHeader* HeaderOf(platform::SharedMemory& block) {
  return reinterpret_cast<_tagSharedHeader*>(block.Data());
}
inline char* PayloadOf(platform::SharedMemory& block) {
  return reinterpret_cast<char*>(block.Data()) + kHeaderSize;
}

// ---- commands, proxy_cam to devhost ----
enum HostCommand : uint32_t {
  HOSTCMD_CONNECT = 1,
  HOSTCMD_START_RECEIVE = 2,
  HOSTCMD_DISCONNECT = 3,
  HOSTCMD_GET_VIDEO_PARAMS = 4,
  HOSTCMD_GET_AUDIO_PARAMS = 5,
  HOSTCMD_SET_AUDIO = 6,
  HOSTCMD_IS_CAM_ALIVE = 7,
  HOSTCMD_QUERY_STREAM_MODE = 10,
  HOSTCMD_LOAD_RTSP_CLIENT = 11,
  HOSTCMD_SET_EXT_DATA_CALLBACK = 257,
  HOSTCMD_GET_VIDEO_PROC_RANGE = 513,
  HOSTCMD_GET_VIDEO_PROC_AMP = 514,
  HOSTCMD_SET_VIDEO_PROC_AMP = 515,
  HOSTCMD_QUIT = 4096,
};

// Bytes of payload devhost reads for a command; a shorter payload leaves the rest zero, a longer
// one is cut. HOSTCMD_LOAD_RTSP_CLIENT carries the library path (NUL-terminated in 260 bytes).
constexpr uint32_t CommandPayloadSize(uint32_t command) {
  switch (command) {
    case HOSTCMD_CONNECT: return sizeof(_tagConnectRecord);
    case HOSTCMD_SET_AUDIO:
    case HOSTCMD_QUERY_STREAM_MODE:
    case HOSTCMD_GET_VIDEO_PROC_RANGE:
    case HOSTCMD_GET_VIDEO_PROC_AMP: return 4;
    case HOSTCMD_SET_VIDEO_PROC_AMP: return 8;
    case HOSTCMD_LOAD_RTSP_CLIENT: return 260;
    default: return 0;
  }
}

struct CommandRequest {
  uint32_t command;
  uint32_t sequence;  // echoed by the reply, so a late reply is never taken for the next one
};
// The largest message proxy_cam sends; devhost reads no more.
inline constexpr uint32_t kMaxCommandMessage = sizeof(CommandRequest) + 1024;

struct CommandReply {
  uint32_t sequence;
  int32_t answer;  // the command's result of the table (1 success, 0 failure; IS_CAM_ALIVE's value)
  int32_t hr;      // the driver's HRESULT, when the command called one
};
// devhost's first message: a reply with this sequence number, sent once the driver is loaded.
inline constexpr uint32_t kReadySequence = 0;

// ---- messages, devhost to proxy_cam ----
enum HostMessage : uint32_t {
  WM_HOST_STATUS = 1024 + 100,       // value: status code from the driver; answer 0
  WM_HOST_GROW_SHARED = 1024 + 101,  // value: bytes needed; answer 1 when the block is large enough
  WM_HOST_GROW_SPARE = 1024 + 102,   // value: bytes needed; answer 1 when the spare block is large enough
};

struct EventRequest {
  uint32_t message;
  uint32_t sequence;
  int32_t value;
};
struct EventReply {
  uint32_t sequence;
  int32_t result;
};

// ---- times ----
inline constexpr int kSlotAttempts = 10;
inline constexpr uint32_t kWriterMutexWaitMs = 500;
inline constexpr uint32_t kWriterBusyWaitMs = 10;
inline constexpr uint32_t kReaderNotifyWaitMs = 1000;
inline constexpr uint32_t kReaderMutexWaitMs = 3000;
inline constexpr int kMaxEmptyWaits = 10;  // the eleventh empty wait in a row restarts devhost
// The ready signal is waited for in up to kHostReadyAttempts waits of kHostReadyWaitMs: a devhost
// that loads a large driver on a busy machine may take longer than one.
inline constexpr uint32_t kHostReadyWaitMs = 5000;
inline constexpr int kHostReadyAttempts = 3;
inline constexpr uint32_t kHostClosedWaitMs = 6000;
// A devhost that closed its command channel ends at once; after this it is killed.
inline constexpr uint32_t kHostExitGraceMs = 1000;
inline constexpr uint32_t kReaderJoinMs = 6000;
inline constexpr uint32_t kEventThreadJoinMs = 5000;
// Bound of one command round trip (a driver's Connect or Disconnect may take tens of seconds) and of
// one event round trip (the host's status callback runs before the answer).
inline constexpr uint32_t kCommandReplyWaitMs = 60000;
inline constexpr uint32_t kEventReplyWaitMs = 10000;

// ---- helpers both sides use ----

// Copies text into a field of size bytes, cut to size - 1 and NUL-terminated; NULL gives "".
inline void CopyField(char* field, size_t size, const char* text) { platform::CopyText(field, size, text); }
// NUL-terminates every text field of a record that came from a peer.
void TerminateTextFields(_tagConnectRecord* record);

// The record in its shared form, with extraOffset in place of the pointer, and back; FromShared
// points the native record at extra (its caller's own copy).
void ToShared(const _tagVideoParams& native, uint32_t extraOffset, SharedVideoParams* shared);
void FromShared(const SharedVideoParams& shared, uint8_t* extra, _tagVideoParams* native);

// What proxy_cam reads of a block of blockSize bytes (header included) that devhost writes, so
// every length and offset in it is checked against the block: the frame slot holds a frame to take
// when it is full and its length fits the payload area; the video record's extra data is taken
// when it lies inside the payload area (its length, else 0).
bool SlotHoldsFrame(const _tagSharedFrameHeader& slot, uint64_t blockSize);
int32_t ExtraDataLengthIn(const SharedVideoParams& video, uint64_t blockSize);
// Where devhost puts the extra data of HOSTCMD_GET_VIDEO_PARAMS: the start of the payload area,
// or past the frame of the block's own slot while the reader still hands that frame to the host
// in place (the host may ask for the video record inside its callback). proxy_cam holds the write
// mutex around the command, so no writer takes the slot meanwhile.
uint64_t ExtraDataOffsetFor(const _tagSharedFrameHeader& own);

// The busy word of a slot, read and written as one atomic word: the reader frees a slot it has
// taken without the write mutex, and the other process sees it at its next look.
inline uint32_t SlotState(const _tagSharedFrameHeader& slot) {
  return std::atomic_ref<const uint32_t>(slot.busy).load(std::memory_order_acquire);
}
inline void SetSlotState(_tagSharedFrameHeader& slot, uint32_t state) {
  std::atomic_ref<uint32_t>(slot.busy).store(state, std::memory_order_release);
}

// Each side signals an event only to a sleeper: the writer sets the notify event only while the
// reader sleeps on it, the reader the freed event only while a writer does. A sleeper announces
// itself before its last look at the slots, and the other side looks for a sleeper after it changed
// a slot, each with a full fence between, so nothing is missed: either the sleeper's look sees the
// change or the changer sees the sleeper. count is a sleeper count in the spare block; without a
// spare block (nullptr) every change signals.
inline void AnnounceSleeper(uint32_t* count, bool asleep) {
  if (count) std::atomic_ref<uint32_t>(*count).fetch_add(asleep ? 1u : ~0u, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}
inline bool HasSleeper(uint32_t* count) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return !count || std::atomic_ref<uint32_t>(*count).load(std::memory_order_seq_cst) != 0;
}

// Takes the write mutex for writing a frame slot. choose(last) names the slot to write, or -1 while
// none will do: a free one, and on the last look also a full one, whose frame is then lost (never
// a taken one). Up to kSlotAttempts waits of kWriterMutexWaitMs for the mutex; while no slot will
// do it lets go and waits up to kWriterBusyWaitMs for slotFreed, which the reader sets each time
// it frees a slot, so the frame goes as soon as one is free (without an open slotFreed the wait
// is a plain sleep); while it waits it counts itself in writersSleeping (AnnounceSleeper). After
// the last attempt one more look may overwrite a full slot. A dead previous holder may have left a
// slot half written: holderDied is called first. Returns the slot with the mutex held, or -1 with
// it not held (it could not be had, or no slot would do).
int AcquireSlotForWriting(platform::ProcessMutex& mutex, const std::function<int(bool last)>& choose,
                          const std::function<void()>& holderDied, platform::EventFd* slotFreed,
                          uint32_t* writersSleeping = nullptr);

// What proxy_cam reads of a spare block of spareSize bytes: its slot holds a frame to take when it
// is full and its length fits the block.
bool SpareHoldsFrame(const _tagSharedFrameHeader& slot, uint64_t spareSize);
// True when sequence a comes before b.
inline bool SequenceBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// The reader's look at the two slots, under the write mutex: the slot whose frame goes to the host
// next (0 the block's own, 1 the spare, -1 none) and, in free, the slots it must free because they
// are full but hold no frame that fits. A slot being written or already taken is never chosen;
// of two full ones the one written first goes first. spare is null without a spare block.
struct ReadChoice {
  int slot = -1;
  bool free[2] = {false, false};
};
ReadChoice ChooseSlotToRead(const _tagSharedFrameHeader& own, uint64_t blockSize, const SpareHeader* spare,
                            uint64_t spareSize);
// Frees the slots a devhost left Writing when it died mid-copy. Only for proxy_cam, only while no
// devhost runs (the next one would find its slot lost for good otherwise). True when one was freed.
bool FreeAbandonedSlots(_tagSharedFrameHeader& own, SpareHeader* spare);

}  // namespace devhost
