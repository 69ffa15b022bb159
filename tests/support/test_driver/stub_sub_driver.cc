/*
 * Acts as a scripted sub-driver: an INI file named after the module sets what it finds, supports
 * and answers. The constructor loads that script, and many of the calls write their arguments to a
 * log before they return the scripted result, so a test can check what the host asked and in which
 * order. Connect has to supply a context before StartRecieve will launch the thread that sends a
 * small fixed frame. Disconnect or destruction ends that thread, and the exported Create makes the
 * object.
 */
#include "stub_sub_driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <type_traits>

#include "common/object_lifetime.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// Empty items are dropped: "A,,B" gives A and B, and an empty text gives an empty list.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, separator);)
    if (!item.empty()) items.push_back(item);
  return items;
}

// Keeps a null argument distinct from an empty one in the log, and a std::string must not be built
// from a null pointer.
std::string Text(const char* s) { return s ? s : "(null)"; }

}  // namespace

CStubSubDriver::CStubSubDriver() : CUnknown("CStubSubDriver", nullptr) {
  // The address of a function in this module leads to the module's own path, not the host
  // program's. Copies of the library under different names thus each get their own INI and log.
  const std::string self = platform::ModulePathOf(reinterpret_cast<const void*>(&Split));
  m_name = self.substr(self.rfind('/') + 1);
  m_logPath = platform::ReplaceExtension(self, ".log");
  // The name is appended directly, so DirName has to return its trailing slash. Copies in the same
  // directory share this file, which is why Log puts m_name before each line there.
  m_callsPath = platform::DirName(self) + "calls.log";
  const std::string ini = platform::ReplaceExtension(self, ".ini");
  const platform::IniDocument doc = platform::IniFile::Load(ini);
  m_brand = doc.Get("Stub", "Brand").value_or("Stub");
  m_version = platform::IniFile::ReadInt(ini, "Stub", "Version", 2012110101);
  m_models = Split(doc.Get("Stub", "Models").value_or(""), ',');
  // The presence of the key counts, not its value: "Identify=0" still lets the model calls answer,
  // with result 0. Without the key they return E_FAIL.
  if (auto answer = doc.Get("Stub", "Identify")) {
    m_identifies = true;
    m_identifyAnswer = platform::LeadingInt(answer->c_str());
  }
  m_identifyModel = doc.Get("Stub", "IdentifyModel").value_or("");
  for (const std::string& entry : Split(doc.Get("Stub", "Search").value_or(""), ' ')) {
    // An entry has three parts split by colons: in "A:80:B", a is 1 and b is 4, which gives "A",
    // 80 and "B". The number is read from "80:B", so the parse relies on LeadingInt stopping at
    // the colon. Entries without two colons are skipped, and blanks separate entries, so no part
    // can contain one.
    const size_t a = entry.find(':'), b = entry.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    m_search.push_back({entry.substr(0, a), platform::LeadingInt(entry.substr(a + 1).c_str()), entry.substr(b + 1)});
  }
  m_ptz = platform::IniFile::ReadInt(ini, "Stub", "Ptz", 0) != 0;
  m_dio = platform::IniFile::ReadInt(ini, "Stub", "Dio", 0) != 0;
  m_ext = platform::IniFile::ReadInt(ini, "Stub", "ExtData", 0) != 0;
  m_ptzInit = platform::IniFile::ReadInt(ini, "Stub", "PtzInit", 0);
  m_dioInit = platform::IniFile::ReadInt(ini, "Stub", "DioInit", 0);
  m_connect = platform::IniFile::ReadInt(ini, "Stub", "Connect", 0);
  // The same format and size that SendFrames passes with its frames.
  m_video.codec = CODEC_MJPEG;
  m_video.vih.bmiHeader.biWidth = 320;
  m_video.vih.bmiHeader.biHeight = 240;
  Log("Create");
}

CStubSubDriver::~CStubSubDriver() {
  // The thread reads members of this object, so it is joined before they go; "Release" is logged
  // after it has ended.
  m_frames.RequestStop();
  m_frames.JoinForever();
  Log("Release");
}

HRESULT CStubSubDriver::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IDVRCreateIPCam) return GetInterface(static_cast<IDVRCreateIPCam*>(this), out);
  if (iid == IID_IQVNetDevSrcCtrl) return GetInterface(static_cast<IQVNetDevSrcCtrl*>(this), out);
  // The optional interfaces exist only when the INI turns them on. Otherwise the request falls
  // through to CUnknown, as for a driver that lacks them; "Version=0" hides the driver info in the
  // same way.
  if (iid == IID_IQVNetDevPTZCtrl && m_ptz) return GetInterface(static_cast<IQVNetDevPTZCtrl*>(this), out);
  if (iid == IID_IQVNetDevDioCtrl && m_dio) return GetInterface(static_cast<IQVNetDevDioCtrl*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback && m_ext)
    return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo && m_version)
    return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

void CStubSubDriver::Log(const std::string& line) {
  // One lock spans both files, so lines from different threads of this object keep the same order
  // in each. The files are opened and closed for every line, so the text is written out by the
  // time the logged call goes on.
  std::lock_guard<std::mutex> g(m_logLock);
  if (FILE* f = std::fopen(m_logPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
  // The order in which several copies were asked.
  if (FILE* f = std::fopen(m_callsPath.c_str(), "a")) {
    std::fprintf(f, "%s %s\n", m_name.c_str(), line.c_str());
    std::fclose(f);
  }
}

HRESULT CStubSubDriver::SearchIPCam(int mode, int* count) {
  Log("SearchIPCam " + std::to_string(mode));
  // The host can then fetch the entries with indexes 0 to count - 1.
  if (count) *count = static_cast<int>(m_search.size());
  return S_OK;
}

HRESULT CStubSubDriver::GetIPCamModelFromSearch(int index, char* model, char* address, int* port) {
  // A bad index leaves the outputs untouched. The code here is E_FAIL, whereas
  // GetSupportedIPCamModel answers E_INVALIDARG.
  if (index < 0 || static_cast<size_t>(index) >= m_search.size()) return E_FAIL;
  const Found& f = m_search[static_cast<size_t>(index)];
  platform::CopyText(model, 128, BrandText(f.model));
  platform::CopyText(address, 128, f.address);
  *port = f.port;
  return S_OK;
}

HRESULT CStubSubDriver::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) {
  // Cleared before the index is checked, so it is empty even when the call fails.
  if (extra) extra[0] = '\0';
  return GetIPCamModelFromSearch(index, model, address, port);
}

HRESULT CStubSubDriver::GetSupportedIPCamModelCount(int* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int>(m_models.size());
  return S_OK;
}

HRESULT CStubSubDriver::GetSupportedIPCamModel(int index, char* text) {
  if (index < 0 || static_cast<size_t>(index) >= m_models.size()) return E_INVALIDARG;
  platform::CopyText(text, 128, BrandText(m_models[static_cast<size_t>(index)]));
  return S_OK;
}

HRESULT CStubSubDriver::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  Log("CheckIPCamModel " + Text(ip) + " " + std::to_string(port) + " " + Text(user) + " " + Text(password));
  // Comes after the log line, so a host's attempt shows up even when the stub identifies nothing.
  if (!m_identifies) return E_FAIL;
  platform::CopyText(model, 128, BrandText(m_identifyModel));
  return m_identifyAnswer;
}

HRESULT CStubSubDriver::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char*) {
  Log("GetIPCamModel " + Text(ip) + " " + std::to_string(port) + " " + Text(user) + " " + Text(password));
  // Gives the same scripted answer as CheckIPCamModel; the last argument is not written.
  if (!m_identifies) return E_FAIL;
  platform::CopyText(model, 128, BrandText(m_identifyModel));
  return m_identifyAnswer;
}

HRESULT CStubSubDriver::GetIPCamCaps(int, _tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = 0;
  // Taken from the flags that NonDelegatingQueryInterface checks, so the reported abilities match
  // the interfaces on offer.
  caps->bPTZ = m_ptz;
  caps->bDio = m_dio;
  return S_OK;
}

HRESULT CStubSubDriver::Connect(void* context, char* address, int cameraId, int port, char* user, char* password,
                                int streamNo, CODEC_TYPE, char* model) {
  Log("Connect " + Text(address) + " " + std::to_string(cameraId) + " " + std::to_string(port) + " " + Text(user) +
      " " + Text(password) + " " + std::to_string(streamNo) + " " + Text(model));
  // Refused after logging; with no earlier context stored, StartRecieve then fails too.
  if (!context) return E_FAIL;
  m_context = context;
  m_model = model ? model : "";
  return m_connect;
}

HRESULT CStubSubDriver::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK) {
  Log("StartRecieve");
  if (!m_context) return E_FAIL;
  // Set before the thread starts, because SendFrames reads it without a lock.
  m_data = data;
  m_frames.Start([this] { SendFrames(); });
  return S_OK;
}

void CStubSubDriver::SendFrames() {
  platform::SetCurrentThreadName("stub frames");
  char frame[64] = {};
  // All 64 bytes are sent: the text, cut to 63 characters if the name is long, and zeros after it.
  std::snprintf(frame, sizeof frame, "STUB %s", m_name.c_str());
  // Waits before it sends, so the first frame comes about 10 ms after the start.
  while (!m_frames.SleepOrStop(10)) {
    // Loaded once per round into a local, so the pointer tested is the one called. A callback set
    // in mid-stream applies from the next round, and setting null returns to the plain callback.
    if (PFN_EXT_DATA_CALLBACK ext = m_extData.load())
      ext(m_context, CODEC_MJPEG, FRAME_I, 1, 0, sizeof frame, 30, 320, 240, frame);
    else if (m_data)
      m_data(m_context, CODEC_MJPEG, FRAME_I, sizeof frame, 30, 320, 240, frame);
  }
}

void CStubSubDriver::Disconnect() {
  Log("Disconnect");
  // From inside its own frame callback it asks the thread to end and leaves the join to release.
  m_frames.RequestStop();
  m_frames.JoinForever();
}

void CStubSubDriver::GetModelName(char* out) {
  // Copies at most 31 characters plus the terminator, so the caller's buffer needs 32 bytes.
  if (out) std::strcpy(out, m_model.substr(0, 31).c_str());
}

HRESULT CStubSubDriver::QueryStreamMode(int, int* driverMode) {
  if (driverMode) *driverMode = 0;
  return S_OK;
}

HRESULT CStubSubDriver::LoadRTSPClient(char* path) {
  Log("LoadRTSPClient " + Text(path));
  return S_OK;
}

HRESULT CStubSubDriver::SetRTSPCommand(char* text) {
  Log("SetRTSPCommand " + Text(text));
  return S_OK;
}

HRESULT CStubSubDriver::SetRTSPTransport(int transport) {
  Log("SetRTSPTransport " + std::to_string(transport));
  return S_OK;
}

HRESULT CStubSubDriver::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                    _tagPTZINFO*) {
  Log("InitPTZCtrl " + std::to_string(cameraId) + " " + Text(address) + " " + std::to_string(port) + " " +
      Text(user) + " " + Text(password));
  // The INI's PtzInit decides the result; the PTZ info structure is not filled in.
  return m_ptzInit;
}

HRESULT CStubSubDriver::InitDioCtrl(char* address, int port, char* user, char* password, char* model) {
  Log("InitDioCtrl " + Text(address) + " " + std::to_string(port) + " " + Text(user) + " " + Text(password) + " " +
      Text(model));
  return m_dioInit;
}

HRESULT CStubSubDriver::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  *inputs = 2;
  *outputs = 1;
  return S_OK;
}

HRESULT CStubSubDriver::GetDiStatus(int port, int* state) {
  // The port number only goes to the log: any input reads as 1.
  Log("GetDiStatus " + std::to_string(port));
  if (!state) return E_POINTER;
  *state = 1;
  return S_OK;
}

HRESULT CStubSubDriver::GetDoStatus(int port, int* state) {
  Log("GetDoStatus " + std::to_string(port));
  if (!state) return E_POINTER;
  *state = 0;
  return S_OK;
}

// Only logs the request and stores nothing, so GetDoStatus goes on reporting 0 afterwards.
HRESULT CStubSubDriver::SetDoStatus(int port, int state) {
  Log("SetDoStatus " + std::to_string(port) + " " + std::to_string(state));
  return S_OK;
}

HRESULT CStubSubDriver::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  Log("SetExtDataCallback");
  m_extData = callback;
  return S_OK;
}

GUID CStubSubDriver::GetDriverID() { return platform::Guid("{5A1D2E3F-0B4C-4D6E-8F70-912A3B4C5D6E}"); }

HRESULT CStubSubDriver::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, "STUB");
  return S_OK;
}

extern "C" NETDEV_EXPORT HRESULT Create(REFIID iid, void** out) {
  auto* object = new (std::nothrow) netdev::CObjectLifetime<CStubSubDriver>();
  if (!object) return E_OUTOFMEMORY;
  // When the interface is refused the caller holds no pointer through which to release the object,
  // so it is deleted here. On success its life is in the hands of whoever holds the interface.
  HRESULT hr = object->NonDelegatingQueryInterface(iid, out);
  if (FAILED(hr)) delete object;
  return hr;
}

// Stops the build if the signature of Create drifts from PFN_CREATE. A lookup by name at run time
// would not notice the difference.
static_assert(std::is_same_v<decltype(&Create), PFN_CREATE>);
