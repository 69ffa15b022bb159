// devhost's one object: takes the channel that proxy_cam handed over, loads the driver library,
// executes proxy_cam's commands against it one at a time, and turns the driver's callbacks into
// frame writes and status messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "devbase/netdev_interfaces.h"
#include "devhost/host_channel.h"
#include "platform/ipc.h"
#include "platform/module.h"
#include "platform/shared_memory.h"

namespace devhost {

// Finds key (any case, first occurrence) in commandLine; after it blanks and tabs, one '=', blanks
// and tabs; then a value in double quotes (up to the next quote) or a bare one (up to a blank, tab
// or quote). Copies at most size - 1 characters and a NUL. 0 when the key is absent (buffer left
// unchanged), else 1.
int GetCommandLineValue(const char* commandLine, const char* key, char* buffer, size_t size);

// The descriptors of the channel; a real devhost gets the fixed numbers, tests give their own.
struct DevhostFds {
  int commands = kFdCommands;
  int events = kFdEvents;
  int block = kFdBlock;
  int mutex = kFdMutex;
  int notify = kFdNotify;
  int freed = kFdFreed;
  int spare = -1;  // a real devhost's is kFdSpare; none in tests that do not give one
};

// proxy_cam's event channel: one message and its answer at a time, from any driver thread.
class CPeerWindow {
 public:
  void Attach(int fd) { m_channel.Attach(fd); }
  bool IsOpen() const { return m_channel.IsOpen(); }
  // proxy_cam's answer, or 0 when there is no peer or it did not answer in time.
  int32_t Send(uint32_t message, int32_t value);

 private:
  std::mutex m_lock;
  platform::SeqPacket m_channel;
  uint32_t m_sequence = 0;
};

class CNetDevStreamingProcWnd {
 public:
  CNetDevStreamingProcWnd() = default;
  // Releases the driver; a devhost process ends with _exit instead and never gets here.
  ~CNetDevStreamingProcWnd();
  CNetDevStreamingProcWnd(const CNetDevStreamingProcWnd&) = delete;
  CNetDevStreamingProcWnd& operator=(const CNetDevStreamingProcWnd&) = delete;

  // Reads WindowName and PluginFile from the arguments (argv[1] onwards), takes ownership of the
  // descriptors, opens the block and loads the driver. False without a command channel, the one
  // thing devhost cannot run without; a missing block or driver only makes commands fail.
  bool Create(int argc, const char* const* argv, const DevhostFds& fds);
  // Sends the ready signal, then executes commands until HOSTCMD_QUIT or until proxy_cam's end of
  // the command channel closes. Returns the exit code.
  int Run();
  // Closes the command channel, which tells proxy_cam that devhost has stopped.
  void Close() { m_commands.Close(); }
  bool ProxyGone() const { return m_commands.PeerClosed(); }

  // One command: payload as received (cut or zero-extended to the command's size here).
  CommandReply Execute(uint32_t command, const uint8_t* payload, size_t length);

  const char* WindowName() const { return m_szWindowName; }
  const char* PluginFile() const { return m_szPluginFile; }
  bool HasDriver() const { return m_pSrcCtrl != nullptr; }

 private:
  bool OpenSharedMemory(const DevhostFds& fds);
  // Loads PluginFile (an absolute path only) and asks its Create for the three interfaces.
  bool LoadDriver();
  void UnloadDriver();
  // Grows the block (or the spare block) to at least bytes through proxy_cam; false when it refuses
  // or cannot.
  bool EnsureCapacity(uint32_t bytes);
  bool EnsureSpareCapacity(uint32_t bytes);
  void WriteFrame(CODEC_TYPE codec, ULONG frameType, LONG length, int frameRate, int width, int height,
                  const char* data, bool extended, ULONG stampLow, ULONG stampHigh);

  static void OnData(void* user, CODEC_TYPE codec, ULONG frameType, LONG length, int frameRate, int width,
                     int height, char* data);
  static void OnExtData(void* user, CODEC_TYPE codec, ULONG frameType, ULONG stampLow, ULONG stampHigh,
                        LONG length, int frameRate, int width, int height, char* data);
  static void OnStatus(void* user, int code);

  char m_szWindowName[260] = {};
  char m_szPluginFile[260] = {};
  platform::SeqPacket m_commands;
  CPeerWindow m_peer;
  platform::SharedMemory m_block;
  platform::ProcessMutex m_writeMutex;
  platform::EventFd m_notify;
  platform::EventFd m_slotFreed;
  platform::SharedMemory m_spare;  // closed when proxy_cam gave none
  uint32_t m_frameSequence = 0;    // written under the write mutex
  // Serialises growing and remapping the block between the frame writer and the commands.
  std::mutex m_blockLock;
  platform::DynLib m_driver;
  IQVNetDevSrcCtrl* m_pSrcCtrl = nullptr;
  IQVNetDevVideoProcAmp* m_pProcAmp = nullptr;
  IQVNetDevExtDataCallback* m_pExtCallback = nullptr;
};

}  // namespace devhost
