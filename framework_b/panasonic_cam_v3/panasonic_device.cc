#include "panasonic_device.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "common/http_body.h"
#include "common/stream_probes.h"
#include "devbase/connect_cut.h"
#include "fwb_shared/vendor_parts.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/socket_io.h"
#include "platform/thread.h"

namespace {

// An address inside this library, to find its own folder.
const int kModuleAnchor = 0;

constexpr CODEC_TYPE kMuLawCodec = CODEC_AUDIO_G711U_ALT;
constexpr int kVideoFrameInterval = 333333;  // 100-ns units: 30 frames a second
constexpr size_t kAudioBufferStart = 8192;
constexpr size_t kReadBlock = 16384;
const char kInfoPath[] = "cgi-bin/getinfo?FILE=1";

std::string StreamRequest(const char* pathAndQuery, const char* host, const char* basic) {
  return std::string("GET /") + pathAndQuery + " HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: " + host +
         "\r\nAuthorization: Basic " + basic + "\r\n\r\n";
}

}  // namespace

// ---- search listener ----

void CPanasonicSearchListener::OnDeviceFound(const char*, const char* address, const char*, int httpPort,
                                             const char* model, int) {
  m_owner->AddFoundCamera(address, httpPort, model);
}

void CPanasonicSearchListener::OnSearchState(int) {}

// ---- construction ----

CPanasonicDevice::CPanasonicDevice()
    : fwb::CGenericCamDevice(kBuild),
      m_searchWait([](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      m_clock([] { return platform::GetTickCount(); }),
      m_lookupPath(platform::DirName(platform::ModulePathOf(&kModuleAnchor)) + "pslookup.so") {
  // No picture for as long as one read of a silent camera waits: the stream is lost.
  SetPictureSilenceLimit(kStreamReadMs);
}

CPanasonicDevice::~CPanasonicDevice() {
  // The stream threads read this object's members: they end before any member goes.
  RequestObjectStop();
  CNetDevice::StopObjectThreads();
  if (Values().uid != 0) EnableAudioOut(FALSE);
  m_talkWarning.reset();
}

void CPanasonicDevice::RequestObjectStop() {
  m_talkSockets.ShutdownAll();
  AbortCgiRequests();
  fwb::CGenericCamDevice::RequestObjectStop();
}

HRESULT CPanasonicDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return fwb::CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

panasonic::CameraValues CPanasonicDevice::Values() const {
  std::lock_guard<std::mutex> g(m_valuesLock);
  return m_values;
}

bool CPanasonicDevice::RequestCameraInfo(const char* path) {
  std::string reply;
  CgiRequest(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, path, &reply, generic::kCgiReplySize);
  if (reply.empty()) return false;
  std::lock_guard<std::mutex> g(m_valuesLock);
  panasonic::ParseCameraInfo(reply.c_str(), &m_values);
  return true;
}

// ---- search ----

void CPanasonicDevice::AddFoundCamera(const char* address, int port, const char* model) {
  if (!address || !*address) return;
  char text[128];
  std::snprintf(text, sizeof(text), "%s - %.63s", kSearchBrand, model ? model : "");
  AddSearcheDevInfo(text, address, port);
}

HRESULT CPanasonicDevice::SearchIPCam(int, int* count) {
  platform::DynLib lib;
  // Only the library beside the driver: a lookup library found by the search path could be anyone's.
  if (!m_lookupPath.empty() && m_lookupPath.front() == '/' && lib.Open(m_lookupPath)) {
    auto get = lib.Function<PFN_GetIPSLookup>("GetIPSLookup");
    auto release = lib.Function<PFN_DeleteIPSLookup>("DeleteIPSLookup");
    IPSLookup* lookup = get && release ? get() : nullptr;
    if (lookup) {
      CPanasonicSearchListener listener(this);
      lookup->RegisterListener(&listener);
      lookup->Search(nullptr);
      lookup->Search(&listener);
      m_searchWait(kSearchWaitMs);
      lookup->Search(nullptr);
      release(lookup);
    }
  } else if (!m_lookupPath.empty()) {
    NETDEV_LOGW("panasonic_cam_v3: no lookup library at %s", m_lookupPath.c_str());
  }
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

// ---- connection ----

HRESULT CPanasonicDevice::AfterConnect() {
  platform::AutoLock lock(m_csDevice);
  std::string name = StreamSelector();
  if (name.find("MJPEG") == std::string::npos) {
    const HRESULT hr = fwb::CGenericCamDevice::AfterConnect();
    RequestCameraInfo("cgi-bin/getuid?FILE=2&vcodec=jpeg&Reply=info");
    return hr;
  }
  RequestCameraInfo("cgi-bin/getuid?FILE=2&vcodec=jpeg&Reply=info");
  const panasonic::CameraValues values = Values();
  if (name.find('_') == std::string::npos) {
    name = panasonic::MjpegStreamName(name, values);
    std::string command = name;
    SetRTSPCommand(command.data());
  }
  int width = m_nWidth, height = m_nHeight;
  if (panasonic::StreamNameSize(name, &width, &height)) {
    m_nWidth = width;
    m_nHeight = height;
  }
  std::string encoding;
  if (SUCCEEDED(CgiGetValue(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, "cgi-bin/set_audio?audio", "iEncode",
                            "=", nullptr, &encoding))) {
    int value = 0;
    if (panasonic::ParseAudioEncoding(("iEncode=" + encoding).c_str(), &value)) m_nAudioEncoding = value;
  }
  if (strcasecmp(GetModelString("mjpeg.stream.method", "RTSP").c_str(), "RTSP") == 0)
    return fwb::CGenericCamDevice::AfterConnect();
  if (IsOnvifMethod(ModelSection().c_str(), "image.method")) GetCapabilities();

  m_bStreamByThreads = 1;
  m_dwStreamThreadType = 1;
  char query[128];
  std::snprintf(query, sizeof(query), "cgi-bin/jpeg?connect=start&resolution=%d&UID=%d", m_nWidth.load(), values.uid);
  std::string videoRequest = StreamRequest(query, m_szIPAddr, m_szBase64Auth), audioRequest;
  if (m_bUseAudio) {
    m_dwStreamThreadType = 3;
    std::snprintf(query, sizeof(query), "cgi-bin/audio?connect=start&protocol=http&mode=in&UID=%d", values.uid);
    audioRequest = StreamRequest(query, m_szIPAddr, m_szBase64Auth);
  }
  {
    // A reconnect runs here on the video thread while the audio thread may read its request.
    std::lock_guard<std::mutex> g(m_valuesLock);
    m_videoRequest = std::move(videoRequest);
    m_audioRequest = std::move(audioRequest);
  }

  StoreVideoCodec(m_VideoParams, CODEC_MJPEG);
  netdev_detail::StoreRelaxed(m_VideoParams.vih.AvgTimePerFrame, REFERENCE_TIME{kVideoFrameInterval});
  StoreVideoSize(m_VideoParams, m_nWidth, m_nHeight);

  int audioBitRate = values.audioBitRate;
  const CODEC_TYPE audioCodec = m_nAudioEncoding != 0 ? kMuLawCodec : CODEC_AUDIO_G726;
  m_audioCodec = audioCodec;
  WAVEFORMATEX wave = LoadAudioWave(m_AudioParams);
  if (audioCodec == kMuLawCodec) {
    wave.wFormatTag = 7;
    audioBitRate = 64000;
    std::lock_guard<std::mutex> g(m_valuesLock);
    m_values.audioBitRate = audioBitRate;
  } else {
    wave.wFormatTag = 69;
  }
  // The host's decoder is set up by these numbers as the cameras' clients have always sent them.
  const int bits = audioBitRate / 8000;
  wave.nChannels = 1;
  wave.nSamplesPerSec = 8000;
  wave.wBitsPerSample = static_cast<WORD>(bits);
  wave.nBlockAlign = static_cast<WORD>(bits * 2 / 8);
  wave.nAvgBytesPerSec = static_cast<DWORD>(bits * 2000);
  wave.cbSize = 18;
  // The host may read the record meanwhile.
  StoreAudioCodec(m_AudioParams, audioCodec);
  StoreAudioWave(m_AudioParams, wave);
  return S_OK;
}

HRESULT CPanasonicDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  if (m_bStreamByThreads) return CNetDevice::StartRecieve(data, status);
  return fwb::CGenericCamDevice::StartRecieve(data, status);
}

HRESULT CPanasonicDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (m_bStreamByThreads) return E_FAIL;
  return fwb::CGenericCamDevice::SetExtDataCallback(callback);
}

void CPanasonicDevice::Disconnect() {
  // Before any request is shut: a Connect on another thread whose request fails must find itself
  // cut, not go on.
  netdev::CutConnects(*this);
  {
    // Not under the device lock: a reconnect on the video thread holds it through AfterConnect's
    // exchanges with the camera, which the stop below cuts short.
    const panasonic::CameraValues values = Values();
    std::lock_guard<std::mutex> g(m_videoSockLock);
    // Only while the video thread reads the connection is it certainly the device's own.
    if (values.uid != -1 && m_bStreamByThreads && m_videoSocket != INVALID_SOCKET) {
      char query[128];
      std::snprintf(query, sizeof(query), "cgi-bin/jpeg?connect=stop&resolution=%d&UID=%d", m_nWidth.load(),
                    values.uid);
      std::string request = StreamRequest(query, m_szIPAddr, m_szBase64Auth);
      SockSend(m_videoSocket, request.data(), static_cast<unsigned>(request.size()));
      std::snprintf(query, sizeof(query), "cgi-bin/man_session&command=release&UID=%d", values.uid);
      request = StreamRequest(query, m_szIPAddr, m_szBase64Auth);
      SockSend(m_videoSocket, request.data(), static_cast<unsigned>(request.size()));
    }
  }
  if (m_bStreamByThreads) {
    // The video thread's reconnect (identification, AfterConnect, the keep-alive) talks to the
    // camera over the CGI requests: they end at once.
    AbortCgiRequests();
    CNetDevice::Disconnect();
    // Open again for the host's image and PTZ calls once the threads are gone (from inside a
    // callback they are not, and the set stays shut until they are).
    if (!CNetDevice::OnObjectThread()) CgiSockets()->Reset();
    return;
  }
  fwb::CGenericCamDevice::Disconnect();
}

// ---- the MJPEG and audio streams ----

std::string CPanasonicDevice::VideoRequest() const {
  std::lock_guard<std::mutex> g(m_valuesLock);
  return m_videoRequest;
}

std::string CPanasonicDevice::AudioRequest() const {
  std::lock_guard<std::mutex> g(m_valuesLock);
  return m_audioRequest;
}

int CPanasonicDevice::BeforeVideoStreaming(SOCKET& video) {
  const std::string request = VideoRequest();
  if (request.empty() || SockSend(video, request.data(), static_cast<unsigned>(request.size())) !=
                             static_cast<int>(request.size()))
    return NETDEV_STATUS_CONNECT_FAILED;
  return 0;
}

int CPanasonicDevice::BeforeAudioStreaming(SOCKET& audio) {
  const std::string request = AudioRequest();
  if (request.empty() || SockSend(audio, request.data(), static_cast<unsigned>(request.size())) !=
                             static_cast<int>(request.size()))
    return NETDEV_STATUS_CONNECT_FAILED;
  return 0;
}

int CPanasonicDevice::StreamingVideoData(SOCKET& video) {
  {
    std::lock_guard<std::mutex> g(m_videoSockLock);
    m_videoSocket = video;
  }
  const int code = ReadStream(video, static_cast<size_t>(m_nWidth.load()) * static_cast<size_t>(m_nHeight.load()) / 2, true);
  std::lock_guard<std::mutex> g(m_videoSockLock);
  m_videoSocket = INVALID_SOCKET;
  return code;
}

int CPanasonicDevice::StreamingAudioData(SOCKET& audio) { return ReadStream(audio, kAudioBufferStart, false); }

int CPanasonicDevice::ReadStream(SOCKET s, size_t initialBuffer, bool video) {
  std::unique_ptr<uint8_t[]>& buffer = video ? m_videoBuffer : m_audioBuffer;
  size_t& bufferSize = video ? m_videoBufferSize : m_audioBufferSize;
  if (bufferSize < initialBuffer) {
    buffer.reset(new (std::nothrow) uint8_t[initialBuffer]);
    bufferSize = buffer ? initialBuffer : 0;
  }
  panasonic::CStreamReader reader;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kReadBlock]);
  if (!block) return NETDEV_STATUS_NO_DATA;
  // The audio thread reads it too while the video thread's reconnect writes it.
  const REFERENCE_TIME interval = netdev_detail::LoadRelaxed(m_VideoParams.vih.AvgTimePerFrame);
  const int frameRate = interval > 0 ? static_cast<int>(10000000 / interval) : 0;
  uint32_t lastKeepAlive = m_clock();
  platform::PartDeadline partTime(kStreamReadMs);
  // Parts that bring no picture the host can take end the video stream at its silence limit.
  if (video) partTime.Within(PictureWatch());
  // The reply from its first byte: a chunked body reaches the reader decoded.
  netdev::CReplyBody body;
  while (!m_bTerminate) {
    const platform::RecvResult r = netdev::RecvReplyPart(s, body, block.get(), kReadBlock, partTime, kStreamReadMs);
    if (m_bTerminate) return 0;
    panasonic::CStreamReader::Status status;
    if (r.Ok()) {
      reader.Feed({block.get(), r.count});
    } else {
      status = reader.Finish();
      return status == panasonic::CStreamReader::Status::kUnauthorized ? NETDEV_STATUS_UNAUTHORIZED
                                                                        : NETDEV_STATUS_NO_DATA;
    }
    panasonic::CStreamReader::Part part;
    bool tookPart = false;
    while ((status = reader.Next(&part)) == panasonic::CStreamReader::Status::kPart) {
      if (m_bTerminate) return 0;
      tookPart = true;
      const bool wanted = video ? part.kind == panasonic::CStreamReader::Kind::kImage
                                : part.kind == panasonic::CStreamReader::Kind::kAudio;
      if (!wanted || part.body.empty()) continue;
      // The reader has checked the length against the frame cap and holds all of its bytes.
      if (bufferSize < part.body.size()) {
        buffer.reset(new (std::nothrow) uint8_t[part.body.size()]);
        bufferSize = buffer ? part.body.size() : 0;
        if (!buffer) return NETDEV_STATUS_NO_DATA;
      }
      std::memcpy(buffer.get(), part.body.data(), part.body.size());
      const LONG length = static_cast<LONG>(part.body.size());
      char* data = reinterpret_cast<char*>(buffer.get());
      if (video) {
        int segment = 0, width = 0, height = 0;
        if (netdev::GetJpegImageSize(part.body, &segment, &width, &height) == 0)
          DeliverData(CODEC_MJPEG, FRAME_I, length, frameRate, width, height, data);
      } else {
        DeliverData(m_audioCodec.load(), FRAME_AUDIO, length, frameRate, m_nWidth.load(), m_nHeight.load(), data);
      }
    }
    if (status == panasonic::CStreamReader::Status::kUnauthorized) return NETDEV_STATUS_UNAUTHORIZED;
    if (status == panasonic::CStreamReader::Status::kFailed) return NETDEV_STATUS_NO_DATA;
    // The next part's time runs from here, after the host has had the last one.
    if (tookPart) partTime.Restart();
    if (video && m_clock() - lastKeepAlive >= kKeepAliveMs) {
      char path[96];
      std::snprintf(path, sizeof(path), "cgi-bin/keep_alive?mode=jpeg&protocol=http&UID=%d", Values().uid);
      std::string reply;
      CgiRequest(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, path, &reply, generic::kCgiReplySize);
      lastKeepAlive = m_clock();
      // The keep-alive's exchange is this side's time, not the camera's: bytes that came meanwhile
      // wait in the socket.
      partTime.Restart();
    }
  }
  return 0;
}

// ---- PTZ ----

HRESULT CPanasonicDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return E_POINTER;
  panasonic::FillPtzInfo(info);
  m_nCgiPresetStart = panasonic::kPresetStartIndex;
  return S_OK;
}

int CPanasonicDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  if (method) *method = generic::kCgiGet;
  std::string path;
  if (!panasonic::BuildPtzPath(code, stop != 0, parameter, panasonic::kPresetStartIndex, &m_ptzSpeeds, &path))
    return 0;
  if (out) *out = path;
  return 1;
}

// ---- stream profiles ----

HRESULT CPanasonicDevice::LoadProfiles() {
  // The profile interface may be set up without a connection: its own address then.
  const bool own = !m_szProfileAddress.empty();
  const char* address = own ? m_szProfileAddress.c_str() : m_szIPAddr;
  const int port = own ? m_nProfileHttpPort : m_nHttpPort;
  std::string user = own ? m_szProfileUser : m_szUser, password = own ? m_szProfilePassword : m_szPassword;
  std::string reply;
  CgiRequest(address, port, user.c_str(), password.c_str(), kInfoPath, &reply, generic::kCgiReplySize);
  const int cls = panasonic::RatioClass(reply.c_str());
  // From the base's load to the last prune under the lock the inherited getters take: another
  // host thread reads the list meanwhile.
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const HRESULT hr = fwb::CGenericCamDevice::LoadProfiles();
  if (FAILED(hr)) return hr;
  for (int i = m_ProfileParser.GetProfileCount() - 1; i >= 0; --i) {
    generic::CStreamProfile* profile = m_ProfileParser.GetProfile(i);
    if (!profile) continue;
    std::string shown;
    if (!panasonic::FilterProfileName(profile->name, cls, &shown))
      m_ProfileParser.RemoveProfile(i);
    else
      profile->name = shown;
  }
  return hr;
}

// ---- talk-back ----

bool CPanasonicDevice::HasAudioOutSender() {
  std::lock_guard<std::mutex> g(m_talkLock);
  return m_sender != nullptr;
}

void CPanasonicDevice::SwitchAudioOutOff() {
  IAudioOutSender* sender;
  {
    // Once out of the member, no SendAudioOut can reach it; the one in progress has finished.
    std::lock_guard<std::mutex> g(m_talkLock);
    sender = m_sender;
    m_sender = nullptr;
  }
  if (!sender) return;
  sender->Stop();
  DestroyAudioOutSender(sender);
}

HRESULT CPanasonicDevice::EnableAudioOut(BOOL on) {
  if (!on) {
    // A switch-on under way on another thread is cut, not waited for.
    m_talkSwitch.Cut();
    SwitchAudioOutOff();
    return S_OK;
  }
  const std::shared_ptr<netdev::CTalkSwitch::Open> open = m_talkSwitch.Begin();
  platform::AutoLock lock(m_csDevice);
  RequestCameraInfo(kInfoPath);
  const panasonic::CameraValues values = Values();
  if (values.talkBitRate != CPanasonicAudioOut::kBitRate || values.talkInterval != CPanasonicAudioOut::kIntervalMs) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "The audio output setting used in channel %d is not supported , please change it to another.",
                  m_nCameraID + 1);
    m_talkWarning.reset();
    m_talkWarning.reset(new (std::nothrow) netdev::CMsgWindow(text));
    return E_FAIL;
  }
  // A sender left from an earlier switch-on is stopped first rather than lost.
  SwitchAudioOutOff();
  IAudioOutSender* sender = CreateAudioOutSender(&m_talkSockets);
  if (!sender) return E_FAIL;
  // Open and Start run without the talk-back lock, so a switch-off meanwhile returns at once; the
  // sender reaches SendAudioOut only once it is ready, and not at all when the switch-on was cut.
  const bool ready = sender->Open(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, values.uid) && sender->Start();
  {
    std::lock_guard<std::mutex> g(m_talkLock);
    if (m_talkSwitch.Keep(open)) {
      // Kept also when it did not open, as before: a switch-off stops and destroys it.
      m_sender = sender;
      return ready ? S_OK : E_FAIL;
    }
  }
  // Cut by a switch-off (or a later switch-on): nothing of it is kept.
  if (ready) sender->Stop();
  DestroyAudioOutSender(sender);
  return E_FAIL;
}

HRESULT CPanasonicDevice::SendAudioOut(LONG length, char* data) {
  {
    std::lock_guard<std::mutex> g(m_talkLock);
    if (!m_sender) return E_FAIL;
    if (m_sender->Write(data, length)) return S_OK;
  }
  SwitchAudioOutOff();
  return E_FAIL;
}

HRESULT CPanasonicDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  fwbshared::FillTalkFormat(1, &m_talkWave, &m_talkFormat);
  *out = &m_talkFormat;
  return S_OK;
}
