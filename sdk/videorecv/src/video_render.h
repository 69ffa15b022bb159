// CVideoRender: a media connection's decoder and renderer. Decodes MPEG-4 (XviD) or H.264 (the
// PKdec264 library) frames into a 4:2:0 frame buffer, paces remote frames by their stamps, renders
// into the main display and the second one, keeps the on-screen texts, and serves snapshots.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "direct_draw_display.h"
#include "pkdec264/pkdec264.h"
#include "platform/module.h"
#include "platform/msg_target.h"
#include "play_pacing.h"
#include "xvid_decoder.h"

namespace videorecv {

// What the render object asks of its connection.
class RenderHost {
 public:
  virtual ~RenderHost() = default;
  virtual bool RemoteDevice() = 0;
  virtual OsdCall OsdHook() = 0;
  // The session's language flag: Chinese texts when true.
  virtual bool Chinese() = 0;
  // The picture size changed (recordings declare it).
  virtual void PictureSizeChanged(uint32_t width, uint32_t height) = 0;
  // Set when the connection stops: pacing waits end early.
  virtual const std::atomic<bool>& StopFlag() = 0;
};

// The display sizes of InitDisplay's index.
struct DisplaySize {
  int width, height;
};
inline constexpr DisplaySize kDisplaySizes[] = {{1280, 480}, {1280, 1024}, {352, 240}, {352, 288}};

// The connection messages and status lines (GBK in the Chinese column).
const char* VideoStateText(int32_t code, bool chinese);
const char* AudioStateText(int32_t code, bool chinese);
const char* SoundOnText(bool chinese);
const char* TalkOnText(bool chinese);
// The recording line of the update counted `update` (from 0).
const char* RecordText(bool chinese, uint32_t update);

class CVideoRender {
 public:
  static constexpr size_t kBufferBytes = 5242880;
  static constexpr int kCodecMpeg4 = 1;
  static constexpr int kCodecH264 = 2;

  // Codec mode 2 loads PKdec264.so from the folder of this library and opens its decoder; without
  // the library or its entry H.264 frames are not decoded.
  CVideoRender(RenderHost* host, uint8_t codecMode);
  ~CVideoRender();
  CVideoRender(const CVideoRender&) = delete;
  CVideoRender& operator=(const CVideoRender&) = delete;

  // The play thread's side.
  void InitDisplay(HWND window, int sizeIndex);
  // A new size is taken only when its 4:2:0 picture fits the frame buffer; false otherwise (the
  // old size stays and the frame is not rendered).
  bool SetPictureSize(int height, int width);
  // MPEG-4 only: the bytes of a VOL header at the start of data and its size; 0 otherwise.
  uint32_t ParseMpeg4Header(const uint8_t* data, uint32_t length, int& width, int& height);
  void DecodeAndRender(const uint8_t* data, uint32_t length, uint32_t seconds, uint32_t microseconds);
  void ShowStatus(int32_t videoState, int32_t audioState);
  void ClearStatus();
  void SetStatisticsText(const std::string& text);
  void SetAudioText(const char* text);
  void SetTalkText(const char* text);
  void SetRecordText(const char* text);
  // Writes the snapshot buffer as a JPEG file (quality offset 7) or into an open BMP file.
  bool SaveJpeg(const std::string& path);
  bool SaveBmp(int fd);

  // Any thread; the play thread takes them up at its next frame.
  void SetTargetWindow(HWND window);
  void ShowSecondWindow(HWND window, bool on);
  void SetInfoText(const char* text, bool on);
  void SetName(const char* name);
  // Copies the main display into the snapshot buffer, under the frame lock. False without a surface
  // or when the picture (4 bytes a pixel) is larger than the buffer.
  bool CaptureSurface();

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  uint32_t DecodedFrames() const { return m_frames; }

 private:
  bool CreateBuffers();
  void ApplyWindowChanges();
  bool DecodeH264(const uint8_t* data, uint32_t length);
  bool DecodeMpeg4(const uint8_t* data, uint32_t length);
  OsdCall MainOsd();
  const uint8_t* Plane(int i) const;

  RenderHost* m_host;
  const uint8_t m_codecMode;
  int m_width = 1280;
  int m_height = 1024;
  std::vector<uint8_t> m_snapshot;
  int m_snapshotWidth = 0;  // of the picture the snapshot buffer holds
  int m_snapshotHeight = 0;
  // The picture shown while no frame arrives is drawn again only when something on it changed.
  bool m_idleShown = false;
  int32_t m_idleVideo = 0, m_idleAudio = 0;
  std::vector<uint8_t> m_frame;
  platform::DynLib m_h264Library;
  PFN_PK_264Dec m_h264 = nullptr;
  PK264Context m_h264Context{};
  PK264Output m_h264Output{};
  XvidDecoder m_xvid;
  CDirectDrawDisplay m_main;
  CDirectDrawDisplay m_second;
  bool m_secondOn = false;
  std::string m_statistics;
  uint32_t m_frames = 0;
  uint32_t m_initTick = 0;
  std::string m_status[3];  // sound, talk-back, recording
  FramePacer m_pacer;
  uint32_t m_lastRenderMs = 0;
  // Held while a frame is decoded and rendered, and while a snapshot copies the surface.
  std::mutex m_frameLock;

  // Written by callers' threads, read by the play thread.
  std::mutex m_settingsLock;
  platform::WindowRef m_target;
  bool m_recreate = false;  // the main display is made again on the target (PK_SetVideoWnd)
  bool m_secondChanged = false;
  platform::WindowRef m_secondWindow;
  bool m_secondRequested = false;
  std::string m_info;
  bool m_infoOn = false;
  std::string m_name;
};

}  // namespace videorecv
