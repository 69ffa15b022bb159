// proxy_cam's device object: runs the real driver in a devhost process, forwards the host's
// source-control, image-adjustment and extended-data-callback calls to it as commands, hands the
// frames devhost writes into the shared block to the host's callbacks on a reader thread of its
// own, and starts devhost again when it dies or falls silent.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "devbase/video_extra_data.h"
#include "devhost/host_channel.h"
#include "event_accept_window.h"
#include "host_launcher.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "platform/unknown.h"

class CProxyCamDevice : public CUnknown,
                        public IQVNetDevSrcCtrl,
                        public IQVNetDevExtDataCallback,
                        public IQVNetDevVideoProcAmp {
 public:
  // driverPath is copied in cut to 259 characters.
  CProxyCamDevice(int cameraNumber, const char* driverPath);
  ~CProxyCamDevice() override;

  DECLARE_IUNKNOWN
  // The last release made on the reader or the window thread (a host releasing inside the data or
  // the status callback) hands the destruction to the joiner: the destructor waits for both
  // threads, which cannot wait for themselves.
  ULONG NonDelegatingRelease() override;
  // IQVNetDevSrcCtrl, IQVNetDevExtDataCallback, IQVNetDevVideoProcAmp, then IUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  // A record of proxy_cam's own; its extra data is proxy_cam's copy, valid until the next call.
  _tagVideoParams* GetVideoParams() override;
  _tagAudioParams* GetAudioParams() override;
  void SetAudio(int on) override;
  int IsCamAlive() override;
  void GetModelName(char* out) override;
  int GetNumbsOfVideoPort() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  // Only an absolute path is taken (E_INVALIDARG otherwise); it is kept and forwarded on Connect.
  HRESULT LoadRTSPClient(char* libraryPath) override;
  // Slots past the end of proxy_cam's table, for hosts that call them anyway.
  HRESULT SetRTSPCommand(char*) override { return E_NOTIMPL; }
  HRESULT SetRTSPTransport(int) override { return E_NOTIMPL; }

  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- IQVNetDevVideoProcAmp ----
  HRESULT GetVideoProcRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmp(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmp(LONG property, LONG value) override;

  // ---- called on the window thread ----
  // The host's status callback with (host context, code) when both are set.
  void OnHostStatus(int code);
  // 1 when the block (or the spare block) holds bytes (now), 0 when it cannot or bytes is past the cap.
  int32_t GrowSharedMemory(int32_t bytes);
  int32_t GrowSpare(int32_t bytes);

  const char* Name() const { return m_szName; }

 private:
  struct CommandResult {
    int32_t answer;
    HRESULT hr;
  };
  // One devhost: its process and proxy_cam's end of its command channel.
  struct HostProcess {
    platform::ChildProcess process;
    platform::SeqPacket commands;
  };

  // One command and its answer; {0, E_FAIL} without a devhost or when it does not answer.
  CommandResult SendCommand(uint32_t command, const void* payload = nullptr, size_t length = 0,
                            uint32_t timeoutMs = devhost::kCommandReplyWaitMs);
  static HRESULT Failure(const CommandResult& r) { return FAILED(r.hr) ? r.hr : E_FAIL; }
  // A devhost runs and its command channel is open.
  bool HasWindow();
  uint64_t Generation();
  // Starts devhost after ending any earlier one and waits for its ready signal (bounded).
  // cut, when given, is asked while devhost comes up: true ends the start as failed.
  bool StartHostProcess(const std::function<bool()>& cut = {});
  bool SpawnHost(HostProcess* next, platform::SeqPacket* events);
  // Asks the devhost to quit, waits up to closedWaitMs for it to close its channel, then ends and
  // reaps it whatever it did: after the exit grace when it was asked, at once when it could not be.
  void EndHostProcess(uint32_t closedWaitMs);
  // Frees the slots an ended devhost left half written; called with no devhost running.
  void FreeSlotsOfEndedHost();
  // Replaces a devhost that died or fell silent, unless another start came first (generation).
  void RestartHost(uint64_t generation);
  void ReplayConnect();

  void ReadFrames();
  enum class Take { Frame, None, Stuck };
  // Hands the oldest waiting frame to the host: Frame; None when none was waiting, Stuck when the
  // write mutex could not be had.
  Take TakeFrame();
  // True when a slot holds a full frame (a look without the write mutex).
  bool FrameWaiting();
  // A sleeper count in the spare block, or null without one (then every change is signalled).
  uint32_t* SleeperCount(uint32_t devhost::SpareHeader::*count);
  // Signals the freed event when a writer sleeps on it.
  void SlotFreed();
  devhost::SpareHeader* Spare() { return reinterpret_cast<devhost::SpareHeader*>(m_spare.Data()); }

  // A block of size bytes with the previous header kept (a new one when none is open), and the
  // spare block emptied.
  bool CreateBlock(uint32_t size);
  void CloseBlock();

  char m_szName[260];
  int m_nCameraNumber;
  char m_szDriverPath[260];
  std::string m_hostFolder;
  std::string m_devhostPath;

  // Lifecycle and commands: one command at a time, and every change of the devhost under it.
  std::recursive_mutex m_cmdLock;
  // Guards m_host for the short checks of other threads.
  std::mutex m_procLock;
  HostProcess m_host;
  uint64_t m_generation = 0;
  uint32_t m_sequence = 0;

  // Guards the mappings of the block and the spare block against closing and resizing while a
  // thread reads them. Neither shrinks under a slot the reader has taken, and both are closed only
  // once the reader has ended, so the reader hands a frame to the host in place, without this lock.
  std::recursive_mutex m_viewLock;
  platform::SharedMemory m_block;
  platform::SharedMemory m_spare;
  platform::ProcessMutex m_writeMutex;
  platform::EventFd m_notify;
  platform::EventFd m_slotFreed;  // set by the reader when it frees a slot and a writer waits for one
  platform::EventFd m_wake;  // wakes the reader for a stop

  CEventAcceptWindow m_window;
  CHostLauncher m_launcher;
  platform::WorkerThread m_reader;
  std::atomic<int> m_bStop{1};
  // True while a Connect runs (it starts devhost, then waits for its answer).
  std::atomic<bool> m_connecting{false};
  // Counted by every Disconnect: a Connect that began before one is cut (ConnectCut).
  std::atomic<unsigned> m_disconnects{0};
  // Set by the last release: no status goes to the host afterwards.
  std::atomic<bool> m_bReleased{false};

  // The connection with its credentials; the copy in the block has none.
  devhost::_tagConnectRecord m_connect{};
  char m_szRTSPPath[260] = {};
  std::atomic<int> m_bAudio{0};
  std::atomic<bool> m_hostModeGiven{false};
  std::atomic<int> m_hostMode{0};

  std::atomic<void*> m_pContext{nullptr};
  std::atomic<PFN_DATA_CALLBACK> m_pfnData{nullptr};
  std::atomic<PFN_STATUS_CALLBACK> m_pfnStatus{nullptr};
  std::atomic<PFN_EXT_DATA_CALLBACK> m_pfnExtData{nullptr};

  std::mutex m_paramsLock;
  _tagVideoParams m_videoParams{};
  netdev::CVideoExtraData m_extraData;
  _tagAudioParams m_audioParams{};
};
