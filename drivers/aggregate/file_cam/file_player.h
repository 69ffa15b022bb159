// file_cam's player: plays a recording file or a screen capture and hands its samples, video
// before audio, to the device's frame loop; a file starts again from its beginning at its end.
// In place of a filter graph a source graph of our own (source_graph.h) demuxes, converts and
// encodes on one thread and passes its samples in through ISampleCallback.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devbase/netdev_types.h"
#include "media_sample.h"
#include "platform/sync.h"
#include "platform/unknown.h"

inline constexpr IID IID_ISampleCallback = platform::Guid("{CB393B05-83C3-4E63-8D97-E158F7E32421}");

// What a source hands its samples to; called on the source's thread.
class ISampleCallback : public IUnknown {
 public:
  // The callee takes a reference of its own when it keeps the sample.
  virtual HRESULT OnSample(IMediaSample* sample) = 0;
  virtual HRESULT OnEndOfStream() = 0;
  // Slots a renderer may call; they have no effect.
  virtual HRESULT OnReserved1() = 0;
  virtual HRESULT OnReserved2() = 0;
  virtual HRESULT OnReserved3(void*, void*, void*, void*, void*, void*) = 0;

 protected:
  ~ISampleCallback() = default;
};

class IFilePlayer : public IUnknown {
 public:
  // Plays source: a name starting with "Screen_FPS_" (any case) is a screen capture at the rate
  // its number gives (1 without one), anything else a file path. The same name again (any case)
  // changes nothing. The failure when the source cannot be opened; nothing plays then.
  virtual HRESULT Open(const char* source, int withAudio) = 0;
  virtual HRESULT Stop() = 0;
  // A copy of the video media type; its format block belongs to the player and stays valid until
  // the next Open or the player's end.
  virtual HRESULT GetVideoMediaType(AM_MEDIA_TYPE* out) = 0;
  // The audio media type's format type, size and block (the player's), each when asked for.
  virtual HRESULT GetAudioFormat(GUID* formatType, ULONG* formatSize, BYTE** format) = 0;
  // The oldest video sample, else the oldest audio sample (stream 0 or 1), waiting up to timeout
  // ms for one; the caller gets the sample's reference. E_FAIL when none came or nothing plays.
  virtual HRESULT GetNextSample(int* stream, IMediaSample** sample, DWORD timeout) = 0;

 protected:
  ~IFilePlayer() = default;
};

class CSourceGraph;
class CFilePlayer;

// The audio branch's callback: queues the samples as stream 1 of its player.
class CAudioSampleCallback final : public CUnknown, public ISampleCallback {
 public:
  explicit CAudioSampleCallback(CFilePlayer* player);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT OnSample(IMediaSample* sample) override;
  HRESULT OnEndOfStream() override { return S_OK; }
  HRESULT OnReserved1() override { return S_OK; }
  HRESULT OnReserved2() override { return S_OK; }
  HRESULT OnReserved3(void*, void*, void*, void*, void*, void*) override { return S_OK; }

 private:
  CFilePlayer* m_player;
};

class CFilePlayer final : public CUnknown, public ISampleCallback, public IFilePlayer {
 public:
  // Samples beyond this many in a queue hold the source back, as a renderer's buffer pool would.
  static constexpr size_t kMaxQueued = 120;

  CFilePlayer();
  ~CFilePlayer() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- ISampleCallback (the video branch) ----
  HRESULT OnSample(IMediaSample* sample) override { return QueueSample(0, sample); }
  HRESULT OnEndOfStream() override;
  HRESULT OnReserved1() override { return S_OK; }
  HRESULT OnReserved2() override { return S_OK; }
  HRESULT OnReserved3(void*, void*, void*, void*, void*, void*) override { return S_OK; }

  // ---- IFilePlayer ----
  HRESULT Open(const char* source, int withAudio) override;
  HRESULT Stop() override;
  HRESULT GetVideoMediaType(AM_MEDIA_TYPE* out) override;
  HRESULT GetAudioFormat(GUID* formatType, ULONG* formatSize, BYTE** format) override;
  HRESULT GetNextSample(int* stream, IMediaSample** sample, DWORD timeout) override;

  // Appends a sample with a reference of its own to queue 0 (video) or 1 (audio) unless nothing
  // plays. E_FAIL for another stream or a NULL sample.
  HRESULT QueueSample(int stream, IMediaSample* sample);
  // Samples waiting in both queues.
  size_t Queued();

 private:
  HRESULT BuildFileGraph(const std::string& path);
  HRESULT BuildScreenGraph(const std::string& source);
  // The media types of the source just opened, and its start; ReleaseGraph and openResult when
  // it did not open.
  HRESULT RunGraph(HRESULT openResult);
  // Stops and frees the source, drops every queued sample and both media types.
  void ReleaseGraph();

  char m_szSource[260] = "";
  int m_withAudio = 0;
  AM_MEDIA_TYPE m_mtVideo{};
  AM_MEDIA_TYPE m_mtAudio{};
  std::vector<BYTE> m_videoFormat, m_audioFormat;

  std::mutex m_lock;  // the queues and the closing flag
  platform::Event m_sampleEvent{false, false};
  bool m_closing = true;
  std::deque<IMediaSample*> m_videoQueue, m_audioQueue;
  std::atomic<bool> m_restart{false};

  CAudioSampleCallback* m_audioCallback = nullptr;
  std::unique_ptr<CSourceGraph> m_graph;
};

// Whether a source name is a screen capture: it starts with "Screen_FPS_", in any case.
bool IsScreenSource(const char* name);
// The frame rate of a screen source: the number after the prefix, 1 without one (or below 1),
// at most 120.
int ScreenSourceRate(const char* name);

// A new player with one reference in *out; E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateFilePlayer(IFilePlayer** out);
