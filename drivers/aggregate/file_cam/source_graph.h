// The sources of file_cam's player, over FFmpeg: a recording demuxed with libavformat (its audio
// decoded, resampled to 16-bit mono 44.1 kHz and encoded to mu-law, or silence in its place), or
// the X screen grabbed through libavdevice's x11grab and encoded to H.264 with libx264. One thread
// per source hands each sample to its callback at the sample's own time; a recording is read a
// little ahead, so a picture is not held back behind sound stored before it in the file. A
// recording plays in rounds, each after the last on one clock, so sample times keep rising.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devbase/netdev_types.h"

class ISampleCallback;

struct SourceVideo {
  DWORD fourcc = 0;
  LONG width = 0, height = 0;
  REFERENCE_TIME frameInterval = kDefaultFrameInterval;
  std::vector<uint8_t> extra;  // decoder configuration in the form the samples carry (Annex B)
};

class CSourceGraph {
 public:
  // Whether a sample may be added now (the player's queues have room); asked on the source's thread.
  using RoomCheck = std::function<bool()>;

  // A recording: video samples to video, and with withAudio mu-law samples to audio (from the
  // file's first audio stream, or silence when it has none). nullptr with *hr when the file
  // cannot be opened or has no video stream; a file whose audio cannot be decoded plays without.
  static std::unique_ptr<CSourceGraph> OpenFile(const std::string& path, bool withAudio, ISampleCallback* video,
                                                ISampleCallback* audio, RoomCheck room, HRESULT* hr);
  // The X display named by DISPLAY at fps frames per second, H.264 samples to video. nullptr with
  // *hr when there is no display or no encoder.
  static std::unique_ptr<CSourceGraph> OpenScreen(int fps, ISampleCallback* video, RoomCheck room, HRESULT* hr);

  ~CSourceGraph();
  CSourceGraph(const CSourceGraph&) = delete;
  CSourceGraph& operator=(const CSourceGraph&) = delete;

  const SourceVideo& Video() const { return m_video; }
  bool HasAudio() const { return m_audioOut != nullptr; }
  // Only a recording can start again from its beginning.
  bool Seekable() const { return !m_screen; }

  // Starts the source's thread; the samples follow.
  void Run();
  // Asks the thread to end and joins it; a Run afterwards starts again where it stopped.
  void Stop();
  // Plays a recording again from position 0 (the thread waits at the end after OnEndOfStream),
  // its times going on from the end of the last round.
  void Rewind();

  struct Codecs;  // the FFmpeg state (source_graph.cc)

 private:
  CSourceGraph();
  void Loop();
  // One packet of a recording handed on, the earliest due of those read ahead.
  void FileStep();
  // Keeps a packet read from the recording (moved out of packet) until it is due; a packet of a
  // stream that does not play is let go.
  void ReadAhead(void* packet);
  void ScreenStep();
  // Waits until the stream time t (100-ns units from the start) is due; false when stopped.
  bool WaitUntilDue(REFERENCE_TIME t);
  // Waits while the player has no room; false when stopped.
  bool WaitForRoom();
  void SendVideo(void* packet);
  void DecodeAudio(void* packet);
  void EncodeAudio(const int16_t* samples, int count);
  void SilenceUntil(REFERENCE_TIME t);
  void Restart();

  SourceVideo m_video;
  bool m_screen = false;
  int m_fps = 1;
  ISampleCallback* m_videoOut = nullptr;
  ISampleCallback* m_audioOut = nullptr;
  bool m_silence = false;  // the recording has no audio: the audio branch plays silence
  RoomCheck m_room;
  std::unique_ptr<Codecs> m_c;

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::atomic<bool> m_stop{false};
  bool m_rewind = false;  // under m_mutex
  bool m_atEnd = false;
  // The clock the samples are sent by: sample time t (100-ns units) is due at m_clockStart + t.
  std::chrono::steady_clock::time_point m_clockStart;
  // Rounds of a recording: the time the current one began at, and its length so far (the end of
  // its latest picture or sound, from its start).
  REFERENCE_TIME m_roundStart = 0;
  REFERENCE_TIME m_roundLength = 0;
  int64_t m_audioSamples = 0;  // samples of audio sent since the start of playback
  int64_t m_screenFrames = 0;
};
