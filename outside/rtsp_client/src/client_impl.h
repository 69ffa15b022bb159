// The three client generations as thin tables over one RtspSession: the operations they share.
#pragma once

#include "platform/log.h"
#include "rtsp_session.h"

namespace rtsp_client {

inline BYTE* ExtraData(const std::vector<uint8_t>* bytes) {
  return bytes ? const_cast<BYTE*>(bytes->data()) : nullptr;
}
inline int ExtraSize(const std::vector<uint8_t>* bytes) {
  return bytes ? static_cast<int>(bytes->size()) : 0;
}

// Operations every generation has, at the slots its Interface gives them.
template <typename Interface>
class ClientBase : public Interface {
 public:
  void Destroy(int /*flags*/) override {
    if (m_session.OnOwnThread()) {
      // Freeing the object under its own running callback would crash the thread on return.
      NETDEV_LOGE("rtsp: client destroyed from its own callback: stopped, not freed");
      m_session.Stop();
      return;
    }
    m_session.Stop();  // the delivery thread is joined before any destructor runs
    delete this;
  }
  void Stop() override { m_session.Stop(); }
  int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override {
    return m_session.Start(data, status);
  }
  void SetupAudio(BOOL enable) override { m_session.SetupAudio(enable != 0); }
  BYTE* GetVideoExtraData() override { return ExtraData(m_session.Info().video.extra); }
  int GetVideoExtraDataSize() override { return ExtraSize(m_session.Info().video.extra); }
  BYTE GetVideoExtraFlag() override { return m_session.Info().video.annexB ? 1 : 0; }

 protected:
  // Virtual only here, after the interface's slots, so Destroy frees the most derived class.
  virtual ~ClientBase() = default;

  RtspSession m_session;
};

// The format operations of IRTSPClientEx and IRTSPClientEx2.
template <typename Interface>
class ClientWithFormats : public ClientBase<Interface> {
 public:
  void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) override { this->m_session.SetExtDataCallback(ext); }

  int GetVideoFormat(_tagVideoParams* params, int* fps, int* width, int* height) override {
    StreamInfo info = this->m_session.Info();
    if (!info.open || !info.hasVideo) return -1;
    // The record is the driver's live one, which the host may read while the stream runs.
    if (params) StoreVideoCodec(*params, info.video.codec);
    if (fps) *fps = info.video.fps;
    // A size the probe could not learn leaves the caller's default.
    if (width && info.video.width > 0) *width = info.video.width;
    if (height && info.video.height > 0) *height = info.video.height;
    return 0;
  }

  int GetAudioFormat(_tagAudioParams* params, int* channelValue, int* bits, int* rate) override {
    StreamInfo info = this->m_session.Info();
    if (!info.open) return -1;
    if (!info.hasAudio) {
      if (params) StoreAudioCodec(*params, CODEC_UNKNOWN);
      return -1;
    }
    if (params) StoreAudioCodec(*params, info.audio.codec);
    if (channelValue) *channelValue = info.audio.channels - 1;
    if (bits) *bits = info.audio.bits;
    if (rate) *rate = info.audio.rate;
    return 0;
  }
};

// Open as the first two generations take it.
template <typename Base>
class WithOpen : public Base {
 public:
  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
           int transport) override {
    return this->m_session.Open(ctx, cameraId, httpPort, url, user, password, transport);
  }
};

}  // namespace rtsp_client
