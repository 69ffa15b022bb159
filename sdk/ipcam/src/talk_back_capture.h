// The library's own talk-back: the sound input recorded, encoded by the first camera's audio codec
// (mu-law or IMA ADPCM) on one thread, and sent to every camera of the talk-back list.
#pragma once

#include <atomic>
#include <thread>

#include "cam_record.h"
#include "ipcam_sdk.h"

class CTalkBackCapture {
 public:
  CTalkBackCapture() = default;
  ~CTalkBackCapture() { Stop(); }
  CTalkBackCapture(const CTalkBackCapture&) = delete;
  CTalkBackCapture& operator=(const CTalkBackCapture&) = delete;

  // Opens camera's talk channel (its error is returned at once) and, when not running yet, starts
  // the encoder the block's audio codec asks for: 1 or 8 mu-law at 8000 Hz mono; 2, 5 or 6 IMA
  // ADPCM at 16000 Hz stereo; any other none. The caller holds camera for the call.
  int Start(int id, CCamRecord* camera, const _tagCamStreamBlock& block);
  // Start's second half, for a camera whose talk channel is open: the encoder started when not
  // running yet. 0.
  int Run(int id, const _tagCamStreamBlock& block);
  // Closes the talk channel of every camera of the talk-back list and joins the encoder thread.
  // Never called on the encoder thread.
  void Stop();
  bool Running() const { return m_running; }

 private:
  void MulawThread();
  void ImaThread();

  std::atomic<bool> m_running{false};
  std::thread m_thread;
  int m_id = -1;
  _tagCamStreamBlock m_block{};
};

// Sends data to every camera of the talk-back list, in list order; the results are ignored.
void SendToTalkBackList(const char* data, int length);
