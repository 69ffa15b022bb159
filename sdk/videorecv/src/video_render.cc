/*
 * Turns compressed frames into pictures on one or two windows. DecodeAndRender paces, decodes into
 * the single buffer m_frame and hands its three planes to the displays; ShowStatus draws the same
 * buffer with connection messages over it while no frame arrives. InitDisplay has to run first,
 * because it allocates the buffers, and a later size change passes through SetPictureSize to
 * CreateBuffers. Window requests from other threads are parked under m_settingsLock until
 * ApplyWindowChanges takes them up on the rendering path. CaptureSurface fills the snapshot that
 * SaveJpeg and SaveBmp then write out.
 */
#include "video_render.h"

#include <algorithm>
#include <cstring>

#include "bmp_writer.h"
#include "jpeg_encoder.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "sdk_env.h"

namespace videorecv {
namespace {

constexpr char kSoundOnZh[] = "\xA1\xF1 \xD2\xF4   \xC6\xB5 ";
constexpr char kTalkOnZh[] = "\xA1\xF1 \xB6\xD4   \xBD\xB2 ";
constexpr char kRecordZh[] = "\xA1\xF1 \xC2\xBC   \xCF\xF1 ";
constexpr char kRecordBlinkZh[] = "\xA1\xF0 \xC2\xBC   \xCF\xF1 ";
constexpr char kVideoConnectingZh[] = "\xD5\xFD \xD4\xDA \xC1\xAC \xBD\xD3 \xCA\xD3 \xC6\xB5. . .";
constexpr char kVideoFullZh[] =
    "\xC9\xE8 \xB1\xB8 \xCA\xD3 \xC6\xB5 \xC1\xAC \xBD\xD3 \xCD\xA8 \xB5\xC0 \xD2\xD1 \xC2\xFA !";
constexpr char kAudioConnectingZh[] = "\xD5\xFD \xD4\xDA \xC1\xAC \xBD\xD3 \xD2\xF4 \xC6\xB5. . .";
constexpr char kAudioFullZh[] =
    "\xC9\xE8 \xB1\xB8 \xD2\xF4 \xC6\xB5 \xC1\xAC \xBD\xD3 \xCD\xA8 \xB5\xC0 \xD2\xD1 \xC2\xFA !";

// The signs are tested first because I420Bytes casts to unsigned, where a negative side would
// become huge. 1280x1024 needs 1310720 + 2 * 327680 = 1966080 bytes and fits.
bool Fits(int width, int height) {
  return width > 0 && height > 0 && I420Bytes(width, height) <= CVideoRender::kBufferBytes;
}

// "%s " of a connection message.
std::string Message(const char* text) { return std::string(text) + " "; }

}  // namespace

// Codes other than 1 and 2 give an empty string rather than null, so Message can build a
// std::string from the result.
const char* VideoStateText(int32_t code, bool chinese) {
  if (code == 1) return chinese ? kVideoConnectingZh : "Connecting Video...";
  if (code == 2) return chinese ? kVideoFullZh : "Video Server Full !";
  return "";
}

const char* AudioStateText(int32_t code, bool chinese) {
  if (code == 1) return chinese ? kAudioConnectingZh : "Connecting Audio...";
  if (code == 2) return chinese ? kAudioFullZh : "Audio Server Full !";
  return "";
}

const char* SoundOnText(bool chinese) { return chinese ? kSoundOnZh : "Sound On "; }
const char* TalkOnText(bool chinese) { return chinese ? kTalkOnZh : "Sound Out"; }
// The English line ignores the counter. The Chinese one switches to its other form at updates 0,
// 10, 20 and so on, one update in ten.
const char* RecordText(bool chinese, uint32_t update) {
  if (!chinese) return "Record On";
  return update % 10 == 0 ? kRecordBlinkZh : kRecordZh;
}

CVideoRender::CVideoRender(RenderHost* host, uint8_t codecMode) : m_host(host), m_codecMode(codecMode) {
  if (m_codecMode != kCodecH264) return;
  // The address of a function defined here identifies the module this code was linked into, so the
  // decoder is looked for beside it and not in the working directory.
  const std::string path = platform::DirName(platform::ModulePathOf(reinterpret_cast<const void*>(&VideoStateText))) +
                           "PKdec264.so";
  // Kept loaded once loaded: its decoder library keeps tables of its own for the life of the
  // process, which unloading it on every connection would leak.
  if (!m_h264Library.Open(path, true)) {
    NETDEV_LOGD("Error: load PKDec264.dll libs ");
    return;
  }
  NETDEV_LOGD("OK: load PKDec264.dll ");
  m_h264 = m_h264Library.Function<PFN_PK_264Dec>("PK_264Dec");
  if (!m_h264) {
    NETDEV_LOGD("Error: Create  \"PK_264Dec\" libs");
    return;
  }
  NETDEV_LOGD("ok: Create  \"PK_264Dec\"");
  // A non-zero result clears the handle; DecodeH264 then refuses its input and the destructor
  // skips PK264_CLOSE.
  if (m_h264(PK264_OPEN, &m_h264Context, &m_h264Output) != 0) m_h264Context.handle = nullptr;
}

CVideoRender::~CVideoRender() {
  m_xvid.Close();
  // The decoder instance is closed in the destructor body, while m_h264Library, a member destroyed
  // afterwards, still exists.
  if (m_h264 && m_h264Context.handle) m_h264(PK264_CLOSE, &m_h264Context, &m_h264Output);
  m_h264Context = {};
  m_main.Release();
  m_second.Release();
}

void CVideoRender::InitDisplay(HWND window, int sizeIndex) {
  {
    // The lock covers just this assignment: CreateBuffers takes the same non-recursive mutex, so
    // holding it across that call would deadlock.
    std::lock_guard<std::mutex> g(m_settingsLock);
    m_target.Reset(window);
  }
  // An index outside 0..3 falls back to entry 1, 1280x1024.
  const int index = sizeIndex >= 0 && sizeIndex < 4 ? sizeIndex : 1;
  m_width = kDisplaySizes[index].width;
  m_height = kDisplaySizes[index].height;
  m_initTick = Env().TickMs();
  CreateBuffers();
}

// Both buffers are allocated once at full capacity, so a later size change alters the layout
// inside m_frame but not its address. A display that cannot be created is released and the rest
// goes on, leaving the decoder its buffer.
bool CVideoRender::CreateBuffers() {
  if (m_snapshot.empty()) m_snapshot.assign(kBufferBytes, 0xFF);
  if (m_frame.empty()) m_frame.assign(kBufferBytes, 0xFF);
  platform::WindowRef target;
  {
    std::lock_guard<std::mutex> g(m_settingsLock);
    // The window is copied out so that callers setting a new one do not wait while the display is
    // being created.
    target = m_target;
  }
  if (m_main.Create(target.Get(), m_width, m_height) != 0) {
    NETDEV_LOGD("ERROR to create Dreaw");
    m_main.Release();
  }
  const size_t luma = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
  std::memset(m_frame.data(), 0, luma);
  // Luma 0 with chroma 128 converts to black. At 352x288 that is 101376 zero bytes followed by
  // 50688 bytes of 128 for both chroma planes.
  std::memset(m_frame.data() + luma, 128, static_cast<size_t>(I420Bytes(m_width, m_height)) - luma);
  m_host->PictureSizeChanged(static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height));
  return true;
}

// Height comes before width here, and both are int, so swapped arguments would compile. A real
// change blacks out m_frame through CreateBuffers; it must therefore happen before the rows of a
// new picture are copied in.
bool CVideoRender::SetPictureSize(int height, int width) {
  if (width == m_width && height == m_height) return true;
  if (!Fits(width, height)) {
    NETDEV_LOGD("picture %dx%d refused: beyond the frame buffer", width, height);
    return false;
  }
  m_width = width;
  m_height = height;
  return CreateBuffers();
}

// The planes lie back to back, with halves rounded down as in I420Bytes. At 1280x1024, U starts at
// 1310720 and V at 1638400. The offsets follow the current size, so a pointer is stale after
// SetPictureSize.
const uint8_t* CVideoRender::Plane(int i) const {
  const size_t luma = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
  const size_t chroma = static_cast<size_t>(m_width / 2) * static_cast<size_t>(m_height / 2);
  return m_frame.data() + (i == 0 ? 0 : i == 1 ? luma : luma + chroma);
}

// Reports the size without applying it: m_width and m_height stay as they are until SetPictureSize
// is called. The decoder is opened on first use, so this may run before the first DecodeAndRender.
uint32_t CVideoRender::ParseMpeg4Header(const uint8_t* data, uint32_t length, int& width, int& height) {
  width = height = 0;
  if (m_codecMode != kCodecMpeg4 || !data || length == 0) return 0;
  if (!m_xvid.IsOpen() && !m_xvid.Open()) return 0;
  const XvidDecoder::Result r = m_xvid.Decode(data, length, m_frame.data(), m_frame.size(), m_width, m_height);
  if (!r.vol || r.consumed <= 0) return 0;
  width = r.width;
  height = r.height;
  return static_cast<uint32_t>(std::min<int>(r.consumed, static_cast<int>(length)));
}

bool CVideoRender::DecodeH264(const uint8_t* data, uint32_t length) {
  if (!m_h264 || !m_h264Context.handle) return false;
  m_h264Context.input = data;
  m_h264Context.length = length;
  m_h264(PK264_DECODE, &m_h264Context, &m_h264Output);
  NETDEV_LOGD("Dec in:result=%u ", m_h264Output.consumed);
  // The decoder has to use up exactly the input it was given; a partly consumed frame counts as
  // failed and m_frame stays untouched.
  if (m_h264Output.consumed != length) {
    NETDEV_LOGD("Error: H264,Can't dec ,Dec in:result=%u(%u)", length, m_h264Output.consumed);
    return false;
  }
  const int w = static_cast<int>(m_h264Output.width), h = static_cast<int>(m_h264Output.height);
  // A change of height alone changes the picture too; the rows are copied at the buffer's size.
  if ((w != m_width || h != m_height) && !SetPictureSize(h, w)) return false;
  const PK264Output& o = m_h264Output;
  // The copies below read w or w / 2 bytes from each source row, so a shorter stride would make
  // rows overlap or run past the plane.
  if (!o.y || !o.u || !o.v || o.yStride < static_cast<uint32_t>(w) || o.uStride < static_cast<uint32_t>(w / 2) ||
      o.vStride < static_cast<uint32_t>(w / 2))
    return false;
  uint8_t* at = m_frame.data();
  // Source rows may be padded while m_frame is packed, hence the row-by-row copy. With a width of
  // 352 and a stride of 384, row 2 is read at 768 and written at 704.
  for (int r = 0; r < h; ++r, at += w) std::memcpy(at, o.y + static_cast<size_t>(r) * o.yStride, static_cast<size_t>(w));
  // The write position carries on from the end of the luma rows, which puts U and then V where
  // Plane looks for them.
  for (const auto& [plane, stride] : {std::pair{o.u, o.uStride}, std::pair{o.v, o.vStride}})
    for (int r = 0; r < h / 2; ++r, at += w / 2)
      std::memcpy(at, plane + static_cast<size_t>(r) * stride, static_cast<size_t>(w / 2));
  return true;
}

bool CVideoRender::DecodeMpeg4(const uint8_t* data, uint32_t length) {
  if (!m_xvid.IsOpen()) return false;
  // A VOL header met here (in a frame the play thread did not parse) changes the size first.
  while (length > 0) {
    // The decoder gives no picture until the last VOL size equals m_width x m_height, so the size
    // change below has to come between the header step and the picture step. If a header uses 40
    // of 1000 bytes, the next pass gets the remaining 960.
    const XvidDecoder::Result r = m_xvid.Decode(data, length, m_frame.data(), m_frame.size(), m_width, m_height);
    if (r.vop) return true;
    // A step without progress would loop forever, and one claiming more than length would wrap the
    // unsigned subtraction below.
    if (!r.vol || r.consumed <= 0 || static_cast<uint32_t>(r.consumed) > length) return false;
    if (!SetPictureSize(r.height, r.width)) return false;
    data += r.consumed;
    length -= static_cast<uint32_t>(r.consumed);
  }
  return false;
}

OsdCall CVideoRender::MainOsd() { return m_host->OsdHook(); }

// Both callers hold m_frameLock, and m_settingsLock is taken inside it. Code needing both must
// keep that order or risk a deadlock.
void CVideoRender::ApplyWindowChanges() {
  platform::WindowRef target, second;
  bool secondChanged, secondOn;
  {
    std::lock_guard<std::mutex> g(m_settingsLock);
    target = m_target;
    second = m_secondWindow;
    secondChanged = m_secondChanged;
    secondOn = m_secondRequested;
    // The flags are cleared under the same lock that copied the request, so one arriving while the
    // displays are being made is kept for the next call.
    m_secondChanged = false;
    if (m_recreate) m_main.ForgetFormat();
    m_recreate = false;
  }
  // A new window, or a display whose format was forgotten (PK_SetVideoWnd): made again.
  if ((target.Get() != m_main.Window() || m_main.Format() == PixelFormat::kUnknown) && platform::IsWindow(target.Get())) {
    // A new display has nothing drawn on it yet, so ShowStatus must not take its shortcut.
    m_idleShown = false;
    if (m_main.Create(target.Get(), m_width, m_height) != 0) m_main.Release();
  }
  // The second display is also made again when the picture size moved away from its own; the last
  // request is kept in m_secondRequested for that case.
  if (secondChanged || (m_secondOn && (m_second.Width() != m_width || m_second.Height() != m_height))) {
    m_second.Release();
    m_secondOn = false;
    if (secondOn && platform::IsWindow(second.Get()) && m_second.Create(second.Get(), m_width, m_height) == 0)
      m_secondOn = true;
  }
}

void CVideoRender::DecodeAndRender(const uint8_t* data, uint32_t length, uint32_t seconds, uint32_t microseconds) {
  if (m_codecMode == kCodecMpeg4 && !m_xvid.IsOpen()) m_xvid.Open();
  // The pacer is asked for every frame, but just remote devices wait. The wait happens before
  // m_frameLock is taken, so CaptureSurface is not held up by it.
  const uint32_t wait = m_pacer.Next(seconds, microseconds, m_lastRenderMs);
  if (wait && m_host->RemoteDevice()) Env().PaceWait(wait, m_host->StopFlag());
  const uint32_t start = Env().TickMs();
  std::lock_guard<std::mutex> g(m_frameLock);
  bool decoded = false;
  if (data && length) {
    if (m_codecMode == kCodecH264) decoded = DecodeH264(data, length);
    if (m_codecMode == kCodecMpeg4) decoded = DecodeMpeg4(data, length);
  }
  // Counted before the result is checked, so empty or undecodable input advances m_frames too.
  ++m_frames;
  if (!decoded) return;
  m_idleShown = false;
  if (m_frames % 5 == 0) {
    m_main.SetText(m_width - 110, 22, m_status[0].c_str(), m_status[0].size(), 4);
    m_main.SetText(m_width - 110, 42, m_status[1].c_str(), m_status[1].size(), 5);
    m_main.SetText(m_width - 110, 62, m_status[2].c_str(), m_status[2].size(), 6);
  }
  bool infoOn;
  {
    std::lock_guard<std::mutex> s(m_settingsLock);
    infoOn = m_infoOn;
  }
  if (infoOn) {
    m_main.SetText(2, m_height - 20, m_statistics.c_str(), m_statistics.size(), 1);
  } else {
    m_statistics.clear();
    m_main.SetText(2, m_height - 20, "", 0, 1);
    m_main.ClearTextFlag();
  }
  // Placed after decoding, which may have changed the picture size the displays must match.
  ApplyWindowChanges();
  m_main.Render(Plane(0), Plane(1), Plane(2), MainOsd());
  if (m_secondOn) {
    if (m_frames % 2 == 0) m_second.SetText(m_width - 200, m_height - 20, m_statistics.c_str(), m_statistics.size(), 1);
    if (m_second.HasSurfaces()) m_second.Render(Plane(0), Plane(1), Plane(2), OsdCall{});
  }
  // Leaves out the pacing wait but includes any wait for m_frameLock; the next frame hands it to
  // the pacer.
  m_lastRenderMs = Env().TickMs() - start;
}

void CVideoRender::ShowStatus(int32_t videoState, int32_t audioState) {
  const bool chinese = m_host->Chinese();
  std::lock_guard<std::mutex> g(m_frameLock);
  // Must precede the check below, because making the main display again resets m_idleShown. With
  // an OSD hook set, the picture is drawn on every call.
  ApplyWindowChanges();
  // Drawn again only when it would look different: the picture and texts stay as they were.
  if (m_idleShown && m_idleVideo == videoState && m_idleAudio == audioState && !MainOsd().hook) return;
  m_idleShown = true;
  m_idleVideo = videoState;
  m_idleAudio = audioState;
  if (videoState) {
    const std::string text = Message(VideoStateText(videoState, chinese));
    // The two messages use separate text slots, 7 and 8, 20 pixels apart around the middle: at
    // 352x288 they start at (136, 134) and (136, 154).
    m_main.SetText(m_width / 2 - 40, m_height / 2 - 10, text.c_str(), text.size(), 7);
  }
  if (audioState) {
    const std::string text = Message(AudioStateText(audioState, chinese));
    m_main.SetText(m_width / 2 - 40, m_height / 2 + 10, text.c_str(), text.size(), 8);
  }
  m_main.Render(Plane(0), Plane(1), Plane(2), MainOsd());
}

// Empties the slots without drawing; the texts leave the window at the next render. Resetting
// m_idleShown makes a later ShowStatus draw even for unchanged codes.
void CVideoRender::ClearStatus() {
  m_idleShown = false;
  m_main.SetText(m_width / 2 - 40, m_height / 2 - 10, "", 0, 7);
  m_main.SetText(m_width / 2 - 40, m_height / 2 + 10, "", 0, 8);
}

void CVideoRender::SetStatisticsText(const std::string& text) { m_statistics = text.substr(0, 63); }
void CVideoRender::SetAudioText(const char* text) { m_status[0] = std::string(text ? text : "").substr(0, 149); }
void CVideoRender::SetTalkText(const char* text) { m_status[1] = std::string(text ? text : "").substr(0, 149); }
void CVideoRender::SetRecordText(const char* text) { m_status[2] = std::string(text ? text : "").substr(0, 149); }

void CVideoRender::SetTargetWindow(HWND window) {
  std::lock_guard<std::mutex> g(m_settingsLock);
  m_target.Reset(window);
  // Forces a new display even when the same window is set again, which comparing handles would
  // miss.
  m_recreate = true;
}

void CVideoRender::ShowSecondWindow(HWND window, bool on) {
  std::lock_guard<std::mutex> g(m_settingsLock);
  // A request for something that is not a window becomes a request to switch off.
  m_secondRequested = on && platform::IsWindow(window);
  m_secondWindow.Reset(m_secondRequested ? window : nullptr);
  m_secondChanged = true;
}

void CVideoRender::SetInfoText(const char* text, bool on) {
  std::lock_guard<std::mutex> g(m_settingsLock);
  m_info = std::string(text ? text : "").substr(0, 255);
  m_infoOn = on;
}

void CVideoRender::SetName(const char* name) {
  std::lock_guard<std::mutex> g(m_settingsLock);
  m_name = std::string(name ? name : "").substr(0, 63);
}

bool CVideoRender::CaptureSurface() {
  std::lock_guard<std::mutex> g(m_frameLock);
  if (m_snapshot.empty() || !m_main.CaptureBottomUp(m_snapshot.data(), m_snapshot.size())) return false;
  // The size is recorded on success and belongs to the captured display, so the save methods do
  // not depend on m_width, which may change meanwhile.
  m_snapshotWidth = m_main.Width();
  m_snapshotHeight = m_main.Height();
  return true;
}

bool CVideoRender::SaveJpeg(const std::string& path) {
  const size_t width = static_cast<size_t>(m_snapshotWidth), height = static_cast<size_t>(m_snapshotHeight);
  // Rows are padded to a multiple of 4 bytes: a width of 350 needs 1050 bytes and gets 1052. The
  // copy below drops the fourth byte of each pixel and keeps the captured row order.
  const size_t row = (width * 3 + 3) / 4 * 4;
  std::vector<uint8_t> pixels(row * height, 0);
  for (size_t r = 0; r < height; ++r)
    for (size_t x = 0; x < width; ++x) std::memcpy(&pixels[r * row + x * 3], &m_snapshot[(r * width + x) * 4], 3);
  CJpegEncoder encoder;
  return encoder.Encode(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels, 7);
}

bool CVideoRender::SaveBmp(int fd) {
  const uint32_t w = static_cast<uint32_t>(m_snapshotWidth), h = static_cast<uint32_t>(m_snapshotHeight);
  const uint64_t size = BmpImageSize(w, h);
  if (size > m_snapshot.size()) return false;
  return WriteBmp(fd, w, h, std::span<const uint8_t>(m_snapshot.data(), static_cast<size_t>(size)));
}

}  // namespace videorecv
