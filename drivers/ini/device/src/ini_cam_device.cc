/*
 * Drives an IP camera whose model names, stream URLs and ports come from an .ini file that shares
 * the driver library's path and base name. Loading that file registers the model texts a host can
 * pick. Connect turns the picked text into a stream, profile or codec choice and a "modelN"
 * section; AfterConnect builds RTSP URLs from them and opens a video client and, where an audio
 * URL applies, a second one. StartRecieve then starts the opened clients with relays that pass
 * data and status to the host. Stopping runs against a Connect that may still be waiting in a
 * client's Open, so the order of the stop calls matters.
 */
#include "ini_device/ini_cam_device.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/callback_thread_mark.h"
#include "common/base64.h"
#include "devbase/connect_cut.h"
#include "framework_a/model_names.h"
#include "framework_a/number_template.h"
#include "ini_device/digest_and_models.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/text.h"

namespace ini {
namespace {

// An address inside this library, to find the driver library it is linked into.
const int kIniModuleAnchor = 0;

// The PTZ rules of these drivers: only 200 counts, a speed is stored for the next move, a refused
// stop is asked again at the next poll, a stop is sent even when the move was renewed meanwhile.
constexpr BuildOptions kIniPtzRules{.earlyPtz = true};

// Empty pieces are kept, so "A, B," gives "A", "B" and "", and an empty list gives one empty
// piece; the caller has to skip them. The views point into the list, whose text must outlive the
// result.
std::vector<std::string_view> SplitNames(std::string_view list) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    const size_t comma = list.find(',', pos);
    std::string_view piece = list.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    out.push_back(piece);
    if (comma == std::string_view::npos) return out;
    pos = comma + 1;
  }
}

// The number after the word in the text (1 when no digit follows); 0 when the word is absent.
int NumberAfter(const std::string& text, const char* word) {
  // With the word "Stream", "M(Stream2)" gives 2 and "M(Stream)" gives 1. A written 0 reads the
  // same as an absent word, meaning no choice.
  const size_t at = text.find(word);
  if (at == std::string::npos) return 0;
  const char* p = text.c_str() + at + std::strlen(word);
  if (*p < '0' || *p > '9') return 1;
  return std::max(platform::LeadingInt(p), 0);
}

// The template filled with its one number; a template with any other conversion counts as missing.
std::string Fill(const std::string& tmpl, int number) {
  return generic::FormatNumberTemplate(tmpl, number).value_or("");
}

}  // namespace

CIniCamDevice::CIniCamDevice(const IniDeviceConfig& config)
    : netdev::CDriverDevice(config.deviceName, "", "", 0), m_config(config) {
  // The anchor's address leads to the module this code is linked into, so each driver library
  // finds the settings file named after itself and not one named after the host program. The path
  // must be set before LoadModelList below reads it.
  m_szIniPath = platform::ReplaceExtension(platform::ModulePathOf(&kIniModuleAnchor), ".ini");
  std::snprintf(m_szPTZText, sizeof m_szPTZText, "%s", config.deviceName);
  m_ptz.ApplyBuild(kIniPtzRules);
  m_ptz.SetQueueRules({.moveQueueLimit = 1,
                       .stopBeforeAnyAction = true,
                       .stopGiveUpMs = config.ptzStopGiveUpMs,
                       .stopThread = config.ptzAutoStop});
  m_ptz.SetTiming(50, config.ptzQuietMs);
  // The sender captures this object, so m_ptz has to be stopped before anything SendPtzRequest
  // uses is destroyed.
  m_ptz.SetSender([this](const std::string& path, int) { return SendPtzRequest(path); });
  LoadModelList();
}

// The PTZ queue is stopped before the clients are released, because its sender still calls into
// this object until then.
CIniCamDevice::~CIniCamDevice() {
  m_ptz.RequestStop();
  m_ptz.Stop();
  ReleaseClients();
}

// The flag goes with the clients; otherwise it would still describe the audio client of an earlier
// connection.
void CIniCamDevice::ReleaseClients() {
  m_rtsp.Release();
  m_bAudioClient = 0;
}

// The casts select the base subobject that belongs to each interface; with several bases, the
// plain this pointer could hand out the wrong method table.
HRESULT CIniCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- settings file ----

void CIniCamDevice::SetIniPath(const std::string& path) {
  // The new path comes first because LoadModelList reads it, and the list is emptied before the
  // two loads so that models of the former file do not stay in it.
  m_szIniPath = path;
  ClearSupportedModelList();
  LoadModelListFromeINIFile(m_szDeviceName);
  LoadModelList();
}

// The text is cut at TextLimit(), a default included. A null default counts as "", since a
// std::string cannot be built from null.
std::string CIniCamDevice::GetIniString(const std::string& section, const std::string& key, const char* def) const {
  return platform::IniFile::ReadString(m_szIniPath, section, key, def ? def : "").substr(0, TextLimit());
}

int CIniCamDevice::GetIniInt(const std::string& section, const std::string& key, int def) const {
  return platform::IniFile::ReadInt(m_szIniPath, section, key, def);
}

// Returns a copy made under the lock, because a Connect may rewrite the name while another thread
// reads it. Callers that need several keys take one copy and so stay in one section.
std::string CIniCamDevice::ModelSection() const {
  std::lock_guard<std::mutex> g(m_sectionLock);
  return m_szModelSection;
}

// Tries model1, model2 and so on, and returns the first number that matches. A section without
// names ends the search with 0, so a gap hides what follows: with model1 and model3 alone, model3
// is never reached. Matching is by prefix, so the order in the file counts: for camera "ABC", a
// "AB" in model1 wins over an "ABC" in model2.
int CIniCamDevice::FindModelIndex(std::string_view model) const {
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (int n = 1;; ++n) {
    const int r = MatchModelName(doc, "model" + std::to_string(n), model);
    if (r == 0) return n;
    if (r != 1) return 0;
  }
}

void CIniCamDevice::ReloadModelList() {
  ClearSupportedModelList();
  LoadModelListFromeINIFile(m_szDeviceName);
  LoadModelList();
}

// A false return makes LoadModelList skip the models; this version always returns true. The name
// falls back from the file to the configured brand and then to the device name, but only when the
// key is absent.
bool CIniCamDevice::LoadBrand(const platform::IniDocument& doc) {
  auto value = [&](const char* key, const char* def) { return doc.Get("brand", key).value_or(def).substr(0, TextLimit()); };
  m_szBrandName = value("name", m_config.defaultBrand ? m_config.defaultBrand : m_config.deviceName);
  m_bWhiteBrand = platform::LeadingInt(value("white_brand", "0").c_str());
  return true;
}

void CIniCamDevice::LoadModelList() {
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  if (m_config.authorizationKey) m_szAuthorization = doc.Get("brand", "authorization").value_or("").substr(0, TextLimit());
  if (!LoadBrand(doc)) return;
  for (int n = 1;; ++n) {
    const std::string section = "model" + std::to_string(n);
    // The same cut at 2047 characters as in MatchModelName, so a name that is listed here can also
    // be found at Connect. The first section without names ends the numbering.
    const std::string names = doc.Get(section, "name").value_or("").substr(0, 2047);
    if (names.empty()) break;
    for (std::string_view piece : SplitNames(names)) {
      // An empty piece (a trailing comma) names no model.
      if (piece.empty()) continue;
      // A copy, because ListedModelName gets a pointer to the name and may rewrite it; a false
      // result keeps the model off the list.
      std::string model(piece);
      if (!ListedModelName(&model)) continue;
      RegisterModelEntries(doc, section, model);
    }
  }
}

// Stream counts win over profile counts, and both win over the codec keys: stream_count=2 lists
// "M(Stream1)" and "M(Stream2)" and nothing else. A count of 1 adds no numbered entry. Connect and
// ChooseStream parse these suffixes back, so their wording must change in all three places
// together.
void CIniCamDevice::RegisterModelEntries(const platform::IniDocument& doc, const std::string& section,
                                         const std::string& model) {
  auto value = [&](const char* key, const char* def) { return doc.Get(section, key).value_or(def).substr(0, TextLimit()); };
  const int streams = platform::LeadingInt(value("stream_count", "1").c_str());
  const int profiles = platform::LeadingInt(value("profile_count", "1").c_str());
  if (streams >= 2) {
    for (int i = 1; i <= streams; ++i) AddListEntry(model + "(Stream" + std::to_string(i) + ")");
    return;
  }
  if (profiles >= 2) {
    for (int i = 1; i <= profiles; ++i) AddListEntry(model + "(Profile" + std::to_string(i) + ")");
    return;
  }
  const std::string h264 = value("rtsp.url.h.264", ""), mpeg4 = value("rtsp.url.mpeg4", "");
  // When both keys hold the same URL, one entry stands for the two. Connect looks for "H.264"
  // first, so choosing "(H.264/MPEG4)" opens the H.264 key.
  const bool merged = m_config.mergeEqualH264Mpeg4 && !h264.empty() && h264 == mpeg4;
  if (merged) AddListEntry(model + "(H.264/MPEG4)");
  static constexpr std::pair<const char*, const char*> kCodecs[] = {
      {"rtsp.url.h.264", "H.264"}, {"rtsp.url.mpeg4", "MPEG4"}, {"rtsp.url.mjpeg", "MJPEG"}};
  for (const auto& [key, word] : kCodecs) {
    // Skips the picture-size entries of both merged codecs too, not just their plain ones.
    if (merged && std::strcmp(word, "MJPEG") != 0) continue;
    if (!value(key, "").empty()) AddListEntry(model + "(" + word + ")");
    RegisterResolutionModels(doc, section, model, key, word);
  }
  if (!value("rtsp.url", "").empty()) AddListEntry(model);
}

// The sizes come from the shared "resolution" section, and each is listed only if this model has a
// URL for it. With Resolution1=640x480, the key "rtsp.url.h.264.640x480" gives "M(H.264 640x480)".
// The first missing size ends the loop, even below resolution_count.
void CIniCamDevice::RegisterResolutionModels(const platform::IniDocument& doc, const std::string& section,
                                             const std::string& model, const char* key, const char* word) {
  const int count = platform::LeadingInt(doc.Get("resolution", "resolution_count").value_or("0").c_str());
  for (int i = 1; i <= count; ++i) {
    const std::string size = doc.Get("resolution", "Resolution" + std::to_string(i)).value_or("");
    if (size.empty()) break;
    if (!doc.Get(section, std::string(key) + "." + size).value_or("").empty())
      AddListEntry(model + "(" + word + " " + size + ")");
  }
}

// Looks the brand up as a key of the alias section. A brand without an alias stays as it is, and
// an empty one is never looked up.
void CIniCamDevice::ApplyBrandAlias(std::string* brand) const {
  if (brand->empty()) return;
  if (auto alias = platform::IniFile::Load(m_szIniPath).Get(m_config.brandAliasSection, *brand))
    *brand = alias->substr(0, TextLimit());
}

// ---- small interface methods ----

HRESULT CIniCamDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, m_config.capsAudio, m_config.capsPtz, m_config.capsDio);
}

// The codec is both input and output: the host's value is the starting point, and whatever
// GetDefaultVideoProps leaves in it is stored back with the size.
HRESULT CIniCamDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams*) {
  if (!video) return E_POINTER;
  CODEC_TYPE codec = video->codec;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, codec);
  StoreVideoSize(*video, width, height);
  return S_OK;
}

HRESULT CIniCamDevice::GetBrandNames(char** names) {
  if (!names || !*names) return E_POINTER;
  if (m_szBrandName.empty()) return E_FAIL;
  std::strcpy(*names, m_szBrandName.c_str());
  return S_OK;
}

// Unlike GetBrandNames, an empty brand is no failure here and gives an empty string.
HRESULT CIniCamDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, m_szBrandName.c_str());
  return S_OK;
}

// The base's entry starts with the device name, which is swapped for the brand from the settings
// file: with device "Dev" and brand "Acme", "Dev M1" becomes "Acme M1". The min keeps the skip
// inside an entry shorter than the device name. The caller's buffer must hold 128 bytes.
HRESULT CIniCamDevice::GetSupportedIPCamModel(int index, char* text) {
  if (!text) return E_POINTER;
  char base[128] = {};
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, base);
  if (FAILED(hr)) return hr;
  const size_t skip = std::min(std::strlen(base), std::strlen(m_szDeviceName));
  std::snprintf(text, 128, "%s%s", m_szBrandName.c_str(), base + skip);
  return S_OK;
}

// Whatever mode is asked for, the answer is 0, and the stored thread type is reset to match.
HRESULT CIniCamDevice::QueryStreamMode(int, int* driverMode) {
  m_dwStreamThreadType = 0;
  if (driverMode) *driverMode = 0;
  return S_OK;
}

HRESULT CIniCamDevice::LoadRTSPClient(char* path) {
  if (!path) return E_POINTER;
  // Clients go before the library is replaced, because a client must not outlive the library that
  // made it.
  ReleaseClients();
  return m_rtsp.Load(path, 2) ? S_OK : E_FAIL;
}

// ---- connection ----

HRESULT CIniCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                               int streamNumber, CODEC_TYPE codec, char* model) {
  // Cut to 127 characters so that the text and its terminator fit the 128-byte buffer handed to
  // the base below.
  std::string text = model ? std::string(model).substr(0, 127) : std::string();
  // A model without a parenthesis carries no choice, so the supported list is searched for it. An
  // entry that is found replaces the text and may bring its own "(Stream1)" or codec suffix.
  if (!text.empty() && text.find('(') == std::string::npos) {
    std::string found;
    if (generic::FindSupportedModel(*this, text, std::strlen(m_szDeviceName) + 3, &found)) text = found.substr(0, 127);
  }
  // Every Connect chooses afresh: a model text without a choice opens the default stream.
  m_nStreamNo = NumberAfter(text, "Stream");
  m_nProfileNo = NumberAfter(text, "Profile");
  // The order of the tests decides for a text naming two codecs: "(H.264/MPEG4)" gives 4. The
  // values only have to agree with the kCodecs table in ChooseStream.
  m_nCodecChoice = text.find("H.264") != std::string::npos   ? 4
                   : text.find("MPEG4") != std::string::npos ? 1
                   : text.find("MJPEG") != std::string::npos ? 2
                                                             : 0;
  std::string camera = text.substr(0, text.find('('));
  CameraModelName(&camera);
  const int n = FindModelIndex(camera);
  {
    std::lock_guard<std::mutex> g(m_sectionLock);
    // A camera that matches no section uses model1. The name, like the choices above, must be set
    // before the base's Connect, since AfterConnect builds the URLs from them.
    m_szModelSection = "model" + std::to_string(n ? n : 1);
  }
  char buffer[128];
  // The base takes a writable char pointer, hence the local copy; a null model is still passed on
  // as null.
  std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec,
                             model ? buffer : nullptr);
}

// Reads the URL keys of the model section, keeping the control-path template and the
// rtsp_use_port number of the last key read that carried them.
class CIniCamDevice::UrlKeyReader {
 public:
  // Keeps only a reference to the document, which must outlive the reader.
  UrlKeyReader(const platform::IniDocument& doc, std::string section, size_t limit, bool withPort)
      : m_doc(doc), m_section(std::move(section)), m_limit(limit), m_withPort(withPort) {}
  // True for a key that is present but empty, unlike a test on Path's result.
  bool Has(const std::string& key) const { return m_doc.Get(m_section, key).has_value(); }
  // The key's path with its options taken out ("" when absent).
  std::string Path(const std::string& key) {
    generic::StreamUrlValue v =
        generic::ParseStreamUrlValue(m_doc.Get(m_section, key).value_or("").substr(0, m_limit), m_withPort);
    // A key without the option leaves the earlier value standing, so the order of Path calls is
    // part of the result.
    if (v.hasControlPath) control = v.controlPath;
    if (v.hasPort) portIndex = v.portIndex;
    return v.path;
  }
  int Number(const char* key, int def) const {
    auto v = m_doc.Get(m_section, key);
    return v ? platform::LeadingInt(v->c_str()) : def;
  }
  std::string control;
  int portIndex = 0;

 private:
  const platform::IniDocument& m_doc;
  const std::string m_section;
  const size_t m_limit;
  const bool m_withPort;
};

// A codec choice comes first, then a profile number, then a stream number, and last the plain
// keys. The index is returned along with the path because the callers number the control path with
// it.
CIniCamDevice::StreamChoice CIniCamDevice::ChooseStream(const platform::IniDocument& doc, bool preferFirst,
                                                         bool withPort) const {
  UrlKeyReader keys(doc, ModelSection(), TextLimit(), withPort);
  StreamChoice chosen;
  // A "first" key (verbatim, index 0) for choice 1, else the template formatted with the index.
  auto numbered = [&](int choice, const char* firstKey, const char* startKey, const char* key) {
    if (choice == 1) {
      std::string first = keys.Path(firstKey);
      if (!first.empty()) {
        chosen.path = std::move(first);
        chosen.index = 0;
        return;
      }
    }
    // The start index stands for choice 1: with a start index of 0, Stream3 gives 0 + 3 - 1 = 2;
    // without the key the start is 1 and the index is 3.
    chosen.index = keys.Number(startKey, 1) + choice - 1;
    chosen.path = Fill(keys.Path(key), chosen.index);
  };
  // A plain model: the template at its start index, or (preferFirst) the "first" key verbatim with
  // the control path still numbered from the start index.
  auto plain = [&](const char* firstKey, const char* startKey, const char* key) {
    chosen.index = keys.Number(startKey, 1);
    // The template is read even when the "first" key will replace its path, because its control
    // path and port stay in force unless the "first" key, read after it, has its own.
    chosen.path = keys.Path(key);
    std::string first = preferFirst ? keys.Path(firstKey) : std::string();
    chosen.path = first.empty() ? Fill(chosen.path, chosen.index) : std::move(first);
  };
  if (m_nCodecChoice) {
    static constexpr std::pair<int, std::pair<const char*, const char*>> kCodecs[] = {
        {4, {"rtsp.url.h.264", "H.264"}}, {1, {"rtsp.url.mpeg4", "MPEG4"}}, {2, {"rtsp.url.mjpeg", "MJPEG"}}};
    const std::string name = HostModelText();
    const size_t open = name.find('('), close = name.find(')', open == std::string::npos ? 0 : open);
    // The text between the parentheses, such as "H.264 640x480" for "M(H.264 640x480)"; without a
    // closing one, everything after the opening one.
    const std::string inner =
        open == std::string::npos
            ? std::string()
            : name.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    for (const auto& [choice, kw] : kCodecs) {
      if (choice != m_nCodecChoice) continue;
      // The picture-size variant of the codec key the model text names, else the codec key.
      std::string key = kw.first;
      const int count = platform::LeadingInt(doc.Get("resolution", "resolution_count").value_or("0").c_str());
      for (int i = 1; i <= count; ++i) {
        const std::string size = doc.Get("resolution", "Resolution" + std::to_string(i)).value_or("");
        if (size.empty()) break;
        const std::string longer = key + "." + size;
        // The whole inner text has to match, so "H.264/MPEG4" or a bare "H.264" finds no size
        // variant and keeps the plain codec key.
        if (keys.Has(longer) && std::string(kw.second) + " " + size == inner) {
          key = longer;
          break;
        }
      }
      chosen.path = keys.Path(key);
    }
    // Codec URLs are used as written and not filled as templates, so there is no number to carry
    // over, and a control path gets 0.
    chosen.index = 0;
  } else if (m_nProfileNo) {
    numbered(m_nProfileNo, "rtsp.url.first_profile", "rtsp.url.profile_start_index", "rtsp.url.profile");
  } else if (m_nStreamNo) {
    numbered(m_nStreamNo, "rtsp.url.first_stream", "rtsp.url.stream_start_index", "rtsp.url");
  } else if (!keys.Path("rtsp.url").empty()) {
    plain("rtsp.url.first_stream", "rtsp.url.stream_start_index", "rtsp.url");
  } else {
    plain("rtsp.url.first_profile", "rtsp.url.profile_start_index", "rtsp.url.profile");
  }
  // Copied only after the last Path call, as each of those calls may change them.
  chosen.control = keys.control;
  chosen.portIndex = keys.portIndex;
  return chosen;
}

HRESULT CIniCamDevice::AfterConnect() {
  m_dwStreamThreadType = 0;
  // Both clients are required even without audio, because the setup below calls the audio client
  // in either case.
  if (!RtspClient() || !AudioClient()) return E_FAIL;
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  return m_config.streamSetup == StreamSetup::kAudioFirst ? AfterConnectAudioFirst(doc) : AfterConnectPlain(doc);
}

HRESULT CIniCamDevice::AfterConnectPlain(const platform::IniDocument& doc) {
  RtspClient()->SetupAudio(m_bUseAudio ? TRUE : FALSE);
  AudioClient()->SetupAudio(m_bUseAudio ? TRUE : FALSE);
  // Must be 0 before an Open begins: StopStreamClients returns early when it is set, and a
  // Disconnect could then not cut the waiting Open.
  m_bStreamByThreads = 0;
  UrlKeyReader keys(doc, ModelSection(), TextLimit(), false);
  const StreamChoice chosen = ChooseStream(doc, false, false);
  // Filled with the same index as the stream path, so that both refer to the same stream.
  generic::SaveRtspControlPath(m_nCameraID, Fill(chosen.control, chosen.index));
  const std::string prefix = "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(m_nRtspPort.load()) + "/";
  const std::string url = prefix + chosen.path;
  BeforeStreamOpen();
  const int transport = keys.Number("rtp_transport_mode", 1);
  const std::string audioPath = keys.Path("rtsp.url.audio");
  {
    // Part of the Connect that runs this: a Disconnect meanwhile cuts it, and nothing stays open.
    netdev::ConnectInFlight inFlight(*this);
    if (inFlight.Cut()) return E_FAIL;
    RtspClient()->Open(this, m_nCameraID, m_nHttpPort, url.c_str(), m_szUser, m_szPassword, transport);
    if (m_bUseAudio && !audioPath.empty()) {
      // Sound now comes from the audio client's own URL, so the video client is told not to set up
      // audio as well.
      RtspClient()->SetupAudio(FALSE);
      m_bAudioClient = 1;
      const std::string audioUrl = prefix + audioPath;
      AudioClient()->Open(this, m_nCameraID, m_nHttpPort, audioUrl.c_str(), m_szUser, m_szPassword, transport);
    } else {
      m_bAudioClient = 0;
    }
    // A Disconnect may have called Stop before an Open above had begun, so both clients are
    // stopped again here; otherwise a stream could stay open after the cut.
    if (inFlight.Cut()) {
      RtspClient()->Stop();
      AudioClient()->Stop();
      return E_FAIL;
    }
  }
  ApplyRTSPStreamInfo();
  return S_OK;
}

// Differs from AfterConnectPlain in that URL keys may name their own port, "first" keys are
// preferred for plain models, and the audio client is opened before the video client.
HRESULT CIniCamDevice::AfterConnectAudioFirst(const platform::IniDocument& doc) {
  UrlKeyReader keys(doc, ModelSection(), TextLimit(), true);
  // The model's rtsp.setup_audio overrides the host's setting for the clients' audio setup, but
  // the separate audio URL below still depends on m_bUseAudio alone.
  const BOOL audio = keys.Number("rtsp.setup_audio", m_bUseAudio) ? TRUE : FALSE;
  RtspClient()->SetupAudio(audio);
  AudioClient()->SetupAudio(audio);
  m_bStreamByThreads = 0;
  const StreamChoice chosen = ChooseStream(doc, true, true);
  // Index 0 means that no key named a port, so the device's RTSP port is used.
  const int port = chosen.portIndex ? GetRtspPort(chosen.portIndex) : m_nRtspPort.load();
  generic::SaveRtspControlPath(m_nCameraID, Fill(chosen.control, chosen.index));
  const std::string url = "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(port) + "/" + chosen.path;
  const int transport = keys.Number("rtp_transport_mode", -1);
  m_bAudioClient = 0;
  BeforeStreamOpen();
  {
    netdev::ConnectInFlight inFlight(*this);
    if (inFlight.Cut()) return E_FAIL;
    // The audio key's own rtsp_use_port, else the one of the stream's keys.
    keys.portIndex = chosen.portIndex;
    const std::string audioPath = m_bUseAudio ? keys.Path("rtsp.url.audio") : std::string();
    if (!audioPath.empty()) {
      const int audioPort = keys.portIndex ? GetRtspPort(keys.portIndex) : m_nRtspPort.load();
      const std::string audioUrl =
          "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(audioPort) + "/" + audioPath;
      // Only a successful Open moves the sound to the audio client. After a failure the video
      // client, not opened yet, keeps its own audio setup and can still deliver the sound.
      if (AudioClient()->Open(this, m_nCameraID, m_nHttpPort, audioUrl.c_str(), m_szUser, m_szPassword, transport) >=
          0) {
        RtspClient()->SetupAudio(FALSE);
        m_bAudioClient = 1;
      }
    }
    RtspClient()->Open(this, m_nCameraID, m_nHttpPort, url.c_str(), m_szUser, m_szPassword, transport);
    if (inFlight.Cut()) {
      RtspClient()->Stop();
      AudioClient()->Stop();
      return E_FAIL;
    }
  }
  CheckFirmware();
  ApplyRTSPStreamInfo();
  return S_OK;
}

// The port is settled in three steps: the device's RTSP port, over it the file's default, and over
// that the camera's own answer. With rtsp_port_2.default=8554, a failed request or an answer of 0
// leaves 8554, while an answer of 7070 gives 7070.
int CIniCamDevice::GetRtspPort(int n) {
  const std::string base = "rtsp_port_" + std::to_string(n);
  const std::string section = ModelSection();
  int port = GetIniInt(section, base + ".default", m_nRtspPort);
  std::string value;
  if (SUCCEEDED(GetCgiProperty(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, section, base + ".cgi.getproperty",
                               &value))) {
    const int read = platform::LeadingInt(value.c_str());
    if (read) port = read;
  }
  return port;
}

void CIniCamDevice::CheckFirmware() {
  const std::string section = ModelSection();
  const std::string error = GetIniString(section, "firmware.error");
  // An existing window also ends the check, so later connections neither ask the camera again nor
  // put up a second message.
  if (error.empty() || m_pFirmwareWindow) return;
  std::string firmware;
  if (FAILED(GetCgiProperty(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, section, "firmware.cgi.getproperty",
                            &firmware)))
    return;
  if (strcasecmp(firmware.c_str(), error.c_str()) != 0) return;
  char text[netdev::CMsgWindow::kTextCapacity];
  std::snprintf(text, sizeof text, "There are problems in channel %d with firmware %s , please change it to another.",
                m_nCameraID + 1, error.c_str());
  m_pFirmwareWindow = std::make_unique<netdev::CMsgWindow>(text);
}

// Needs clients that have been through Open, since the formats are read from them. The audio
// format comes from the client that carries the sound.
void CIniCamDevice::ApplyRTSPStreamInfo() {
  netdev::ReadClientVideoFormat(RtspClient(), GetVideoParams(), &m_rtsp.ExtraData());
  _tagAudioParams* ap = GetAudioParams();
  netdev::ClientAudioFormat client;  // 1, 8, 8000 passed in
  IniRtspClient* from = m_bAudioClient ? AudioClient() : RtspClient();
  from->GetAudioFormat(ap, &client.channelValue, &client.bits, &client.rate);
  const bool described = netdev::DescribeClientAudio(ap, client, netdev::kDriverWaveRules);
  // LoadAudioCodec is tried only when the client's format could not be described and audio is in
  // use; the warning appears only if that fails too.
  if (!described && m_bUseAudio && LoadAudioCodec(*ap) != 0) ShowAudioWarning();
}

void CIniCamDevice::ShowAudioWarning() {
  char text[netdev::CMsgWindow::kTextCapacity];
  std::snprintf(text, sizeof text,
                "The audio setting used in channel %d is not supported , please change it to another.",
                m_nCameraID + 1);
  // Unlike the firmware message, a new warning replaces the former one.
  m_pWarningWindow = std::make_unique<netdev::CMsgWindow>(text);
}

HRESULT CIniCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  if (!m_bStreamByThreads) {
    IniRtspClient* video = RtspClient();
    IniRtspClient* audio = AudioClient();
    if (!video || (m_bAudioClient && !audio)) return E_POINTER;
    // Set before the clients start, because a started client may deliver at once and the relays
    // pass everything on to these callbacks.
    SetHostCallbacks(data, status);
    video->Start(&Relays::Data<&CIniCamDevice::RelayToHost>, &Relays::Status<&CIniCamDevice::RelayStatusToHost>);
    if (m_bAudioClient)
      audio->Start(&Relays::Data<&CIniCamDevice::RelayToHost>, &Relays::Status<&CIniCamDevice::RelayStatusToHost>);
  }
  // Runs in both modes; with m_bStreamByThreads set, it is the only step, and the clients are left
  // alone.
  CNetDevice::StartRecieve(data, status);
  return S_OK;
}

void CIniCamDevice::Disconnect() {
  // A Connect on another thread waits in a client's Open, which only Stop cuts: the Connect is
  // marked cut first, the clients stopped, and then the base's Disconnect waits for that Connect.
  netdev::CutConnects(*this);
  StopStreamClients();
  CNetDevice::Disconnect();
}

void CIniCamDevice::StopStreamClients() {
  if (m_bStreamByThreads) return;
  // Both clients: the audio-first Connect marks the audio client in use only once its Open has
  // returned.
  m_rtsp.Stop();
}

HRESULT CIniCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (m_bStreamByThreads) return S_OK;
  IniRtspClient* video = RtspClient();
  IniRtspClient* audio = AudioClient();
  if (!video || (m_bAudioClient && !audio)) return E_POINTER;
  SetHostExtDataCallback(callback);
  // A null callback takes the relay out of the clients as well, so they stop calling into this
  // object for extended data.
  const PFN_EXT_DATA_CALLBACK relay = callback ? &Relays::ExtData<&CIniCamDevice::RelayExtToHost> : nullptr;
  video->SetExtDataCallback(relay);
  if (m_bAudioClient) audio->SetExtDataCallback(relay);
  return S_OK;
}

void CIniCamDevice::RelayToHost(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                                char* data) {
  HostData(codec, kind, length, fps, width, height, data);
}

void CIniCamDevice::RelayExtToHost(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                                   int width, int height, char* data) {
  HostExtData(codec, kind, low, high, length, fps, width, height, data);
}

void CIniCamDevice::RelayStatusToHost(int code) {
  // The host's code runs inside this call and may ask the object to stop; the Mute in
  // RequestObjectStop is what the test below then sees.
  HostStatus(code);
  // Released inside the host's callback: no follow-up for a stream nobody wants.
  if (m_rtsp.Muted()) return;
  OnClientStatus(code);
}

// ---- object lifetime ----

void CIniCamDevice::RequestObjectStop() {
  // Muting comes first, so that a status arriving during the stop triggers no follow-up. Shutting
  // the sockets down wakes a PTZ request waiting on the network, so the later Stop need not sit
  // out its timeout.
  m_rtsp.Mute();
  m_ptz.RequestStop();
  m_ptzSockets.ShutdownAll();
  CNetDevice::RequestObjectStop();
}

void CIniCamDevice::StopObjectThreads() {
  // Asked again here so that the stop also works without an earlier RequestObjectStop.
  m_ptz.RequestStop();
  m_ptz.Stop();
  CNetDevice::StopObjectThreads();
  // No callback runs once this returns, before any member of the driver goes.
  m_rtsp.Stop();
}

// The clients' threads count as the object's own, so a caller can tell that it is running on a
// thread the stop would otherwise wait for.
bool CIniCamDevice::OnObjectThread() const {
  return m_rtsp.OnClientThread() || CNetDevice::OnObjectThread();
}

}  // namespace ini
