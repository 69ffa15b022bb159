// CKeekoonSession: the media session of keekoon_cam on the streaming library's connection. The
// library's thread hands it NAL units and audio packets; it keeps the parameter sets, builds key
// frames and passes every frame to its device.
#pragma once

#include <atomic>
#include <span>
#include <thread>

#include "keekoon_media.h"
#include "tstch6/tstch6.h"

class CKeekoonDevice;

class CKeekoonSession final : public CTransferSession {
 public:
  CKeekoonSession(_DVSCONN* connection, int32_t port, keekoon::CopyRoutine copy);
  // Stops the session first (its thread is joined), so no media reaches a half-destroyed object.
  ~CKeekoonSession() override;

  // Recording is not this driver's: taken and ignored.
  int32_t StartRecord(const char*, int32_t, int32_t) override { return 1; }
  // On the library's thread. 1 taken; E_OUTOFMEMORY when a key frame could not be held.
  int32_t OnMediaData(int32_t mediaType, const uint8_t* data, int32_t length, int32_t, int32_t) override;

  // Set before the session starts; nothing is delivered before it.
  void SetDevice(CKeekoonDevice* device) { m_device = device; }
  // Nothing more is delivered: the session lets go of its device (before it is stopped).
  void Detach() { m_device = nullptr; }
  // True on the library thread that calls this session (once it has called).
  bool OnItsThread() const { return m_thread.load() == std::this_thread::get_id(); }
  std::thread::id LibraryThread() const { return m_thread.load(); }

 private:
  std::atomic<CKeekoonDevice*> m_device{nullptr};
  std::atomic<std::thread::id> m_thread{};
  keekoon::CNalAssembler m_assembler;  // the library's thread alone
};
