/*
 * Loads a camera driver library, asks it through its COM-style interfaces what it supports and
 * which devices it finds, and records what it delivers through callbacks. The static callbacks
 * turn their user pointer back into a recorder, which stores frames and statuses under one mutex
 * and wakes waiting callers. A host folder publishes its path through an environment variable. A
 * library must be loaded before objects can be created from it, and each interface obtained here
 * is released before the function that asked for it returns.
 */
#include "host/stand_in_host.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "devbase/brand_names_size.h"
#include "platform/win_types.h"

namespace host {

namespace {
uint64_t Fnv1a(const char* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the upper bits
    // of the hash as well.
    h ^= static_cast<uint8_t>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// Accepts 0, 1, 2, 3 and 5, so 4 is reported. An unknown kind only adds a misuse entry; the frame
// is still counted and recorded.
bool KnownKind(uint32_t kind) { return kind <= 3 || kind == 5; }

struct NamedInterface {
  const IID* iid;
  const char* name;
};
constexpr NamedInterface kInterfaces[] = {
    {&IID_IDVRCreateIPCam, "IDVRCreateIPCam"},
    {&IID_IQVNetDevSrcCtrl, "IQVNetDevSrcCtrl"},
    {&IID_IQVNetDevVideoProcAmp, "IQVNetDevVideoProcAmp"},
    {&IID_IQVNetDevPTZCtrl, "IQVNetDevPTZCtrl"},
    {&IID_IQVNetDevDioCtrl, "IQVNetDevDioCtrl"},
    {&IID_IQVNetDevBrandInfo, "IQVNetDevBrandInfo"},
    {&IID_IQVNetDevExtDataCallback, "IQVNetDevExtDataCallback"},
    {&IID_IQVNetDevDriverInfo, "IQVNetDevDriverInfo"},
    {&IID_IQVNetDevStreamProfile, "IQVNetDevStreamProfile"},
    {&IID_IQVNetDevImaging, "IQVNetDevImaging"},
    {&IID_IQVNetDevAudioOut, "IQVNetDevAudioOut"},
    {&IID_IQVNetDevExtStatusCallback, "IQVNetDevExtStatusCallback"},
};

struct NamedStatus {
  int code;
  const char* name;
};
constexpr NamedStatus kStatuses[] = {
    {NETDEV_STATUS_OK, "ok"},
    {NETDEV_STATUS_RTSP_ERROR, "RTSP error"},
    {NETDEV_STATUS_CONNECT_FAILED, "connection failed"},
    {NETDEV_STATUS_NO_DATA, "stream lost"},
    {NETDEV_STATUS_CREATE_FAILED, "camera not created"},
    {NETDEV_STATUS_UNAUTHORIZED, "unauthorized"},
    {NETDEV_STATUS_REQUEST_FAILED, "request failed"},
    {NETDEV_STATUS_LIMIT_REACHED, "camera limit reached"},
    {NETDEV_STATUS_NOT_FOUND, "not found"},
};

// Returns 0 when the object has no driver information interface. Only the reference gained by the
// query is released; the caller keeps its own.
int DriverVersionOf(IUnknown* object) {
  void* q = nullptr;
  if (FAILED(object->QueryInterface(IID_IQVNetDevDriverInfo, &q))) return 0;
  auto* info = static_cast<IQVNetDevDriverInfo*>(q);
  const int version = info->GetDriverVersion();
  info->Release();
  return version;
}
}  // namespace

void CallbackRecorder::AddFrame(FrameRecord r, const char* data) {
  // Copied under the lock and called after it is released, so an observer may call Frames() or
  // other locking methods without deadlock. A frame already past the copy still reaches the old
  // observer after a replacement.
  std::function<void(const FrameRecord&, const char*)> observer;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_stopped) m_misuse.push_back("frame after stop");
    if (!KnownKind(r.kind)) m_misuse.push_back("unknown frame kind " + std::to_string(r.kind));
    if (r.length < 0 || (r.length > 0 && !data)) m_misuse.push_back("bad frame pointer or length");
    // A null pointer or a negative length counts as zero bytes, so the copies and checksum below
    // never read from it. A length of -1 gives a misuse entry and an empty head, yet the frame
    // still counts.
    size_t n = (data && r.length > 0) ? static_cast<size_t>(r.length) : 0;
    r.at = std::chrono::steady_clock::now();
    // Counted apart from m_frames, so waiting for frames also works when records are not kept.
    ++m_frameCount;
    if (m_keepRecords) {
      r.head.assign(data, data + std::min(n, kHeadBytes));
      r.checksum = Fnv1a(data, n);
      if (m_keepPayloads) m_payloads.emplace_back(data, data + n);
      m_frames.push_back(r);
    }
    observer = m_observer;
  }
  m_cv.notify_all();
  if (observer) observer(r, data);
}

// The user pointer must be the CallbackRecorder itself, since it is cast back unchecked.
void CallbackRecorder::OnData(void* user, CODEC_TYPE codec, ULONG kind, LONG length, int rate, int width,
                              int height, char* data) {
  static_cast<CallbackRecorder*>(user)->AddFrame(
      FrameRecord{codec, kind, length, rate, width, height, false, 0, {}, 0, {}}, data);
}

void CallbackRecorder::OnExtData(void* user, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high,
                                 LONG length, int rate, int width, int height, char* data) {
  // Widened before the shift so the upper half is not lost: high 1 and low 5 give 4294967301.
  uint64_t stamp = (static_cast<uint64_t>(high) << 32) | low;
  static_cast<CallbackRecorder*>(user)->AddFrame(
      FrameRecord{codec, kind, length, rate, width, height, true, stamp, {}, 0, {}}, data);
}

void CallbackRecorder::OnStatus(void* user, int code) {
  auto* self = static_cast<CallbackRecorder*>(user);
  {
    std::lock_guard<std::mutex> g(self->m_mutex);
    if (self->m_stopped) self->m_misuse.push_back("status after stop: " + std::to_string(code));
    self->m_statuses.push_back(StatusRecord{code, false, {}, std::chrono::steady_clock::now()});
  }
  self->m_cv.notify_all();
}

void CallbackRecorder::OnExtStatus(void* user, int code, char* message) {
  auto* self = static_cast<CallbackRecorder*>(user);
  {
    std::lock_guard<std::mutex> g(self->m_mutex);
    if (self->m_stopped) self->m_misuse.push_back("ext status after stop: " + std::to_string(code));
    self->m_statuses.push_back(
        StatusRecord{code, true, message ? message : "", std::chrono::steady_clock::now()});
  }
  self->m_cv.notify_all();
}

void CallbackRecorder::SetFrameObserver(std::function<void(const FrameRecord&, const char*)> f) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_observer = std::move(f);
}

std::vector<FrameRecord> CallbackRecorder::Frames() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_frames;
}

std::vector<std::vector<uint8_t>> CallbackRecorder::Payloads() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_payloads;
}

std::vector<StatusRecord> CallbackRecorder::Statuses() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_statuses;
}

size_t CallbackRecorder::FrameCount() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_frameCount;
}

// The predicate runs with the mutex released, because the predicates used here call methods that
// lock it themselves.
bool CallbackRecorder::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> g(m_mutex);
  while (true) {
    g.unlock();
    bool ok = pred();
    g.lock();
    if (ok) return true;
    // A notification can arrive between the predicate and this wait and be missed, so no wait
    // lasts over 50 ms. With a timeout of 120 ms and no notifications, the predicate is retried at
    // about 50, 100 and 120 ms.
    if (m_cv.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      g.unlock();
      return pred();
    }
  }
}

bool CallbackRecorder::WaitForFrames(size_t count, int timeoutMs) {
  return WaitFor([&] { return FrameCount() >= count; }, timeoutMs);
}

// Looks through everything recorded since the last Clear, so a status that came before this call
// also satisfies it.
bool CallbackRecorder::WaitForStatus(int code, int timeoutMs) {
  return WaitFor(
      [&] {
        for (const auto& s : Statuses())
          if (s.code == code) return true;
        return false;
      },
      timeoutMs);
}

// Misuse entries, the stopped flag and the observer survive, so clearing does not hide earlier
// misuse.
void CallbackRecorder::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_frames.clear();
  m_frameCount = 0;
  m_payloads.clear();
  m_statuses.clear();
}

// Later callbacks are still recorded, but each also adds a misuse entry.
void CallbackRecorder::MarkStopped() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_stopped = true;
}

std::vector<std::string> CallbackRecorder::Misuse() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_misuse;
}

HostFolder::HostFolder() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/netdev_hostXXXXXX";
  // Without a folder of its own there is nothing to hand out, and nothing the destructor removes.
  const char* dir = mkdtemp(tmpl);
  if (!dir) return;
  m_path = std::string(dir) + "/";
  setenv("NETDEV_HOST_DIR", m_path.c_str(), 1);
}

// A folder given by the caller is kept on destruction. The creation error is ignored because the
// check below decides: an existing directory is fine, while an unusable one leaves m_path empty
// and the environment untouched.
HostFolder::HostFolder(const std::string& path) : m_keep(true) {
  std::error_code ec;
  std::filesystem::create_directory(path, ec);
  if (path.empty() || !std::filesystem::is_directory(path, ec) || access(path.c_str(), W_OK | X_OK) != 0) return;
  m_path = path.back() == '/' ? path : path + "/";
  setenv("NETDEV_HOST_DIR", m_path.c_str(), 1);
}

HostFolder::~HostFolder() {
  if (m_keep || m_path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

bool DriverLibrary::Load(const std::string& path) {
  m_path = path;
  if (!m_lib.Open(path)) {
    m_error = m_lib.Error();
    return false;
  }
  m_create = m_lib.Function<PFN_CREATE>("Create");
  m_error.clear();
  return true;
}

HRESULT DriverLibrary::Create(REFIID iid, void** out) const {
  // Covers a library that was never loaded.
  if (!m_create) return E_FAIL;
  return m_create(iid, out);
}

// Returns false only without brand information; the other interfaces are optional and leave their
// fields untouched. The lists are appended to, so pass a fresh description.
bool DescribeDriver(const DriverLibrary& lib, DriverDescription* out, std::string* error) {
  auto* brand = lib.CreateAs<IQVNetDevBrandInfo>(IID_IQVNetDevBrandInfo);
  if (!brand) {
    if (error) *error = "the driver answers no brand information";
    return false;
  }
  out->brandVersion = brand->GetVersion();
  std::vector<char> names(kBrandNamesSize, '\0');
  char* p = names.data();
  if (SUCCEEDED(brand->GetBrandNames(&p))) {
    std::string all(names.data());
    size_t start = 0;
    // Empty parts are kept: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". Empty text
    // gives no brands.
    while (start <= all.size() && !all.empty()) {
      size_t comma = all.find(',', start);
      if (comma == std::string::npos) comma = all.size();
      out->brands.push_back(all.substr(start, comma - start));
      start = comma + 1;
    }
  }
  void* q = nullptr;
  if (SUCCEEDED(brand->QueryInterface(IID_IQVNetDevDriverInfo, &q))) {
    auto* info = static_cast<IQVNetDevDriverInfo*>(q);
    char name[260] = {};
    info->GetDriverName(name);
    out->driverName = name;
    out->driverId = platform::GuidToString(info->GetDriverID());
    out->classId = platform::GuidToString(info->GetDriverClassID());
    out->driverVersion = info->GetDriverVersion();
    info->Release();
  }
  q = nullptr;
  if (SUCCEEDED(brand->QueryInterface(IID_IDVRCreateIPCam, &q))) {
    auto* cam = static_cast<IDVRCreateIPCam*>(q);
    int count = 0;
    cam->GetSupportedIPCamModelCount(&count);
    for (int i = 0; i < count; ++i) {
      char text[256] = {};
      cam->GetSupportedIPCamModel(i, text);
      out->models.push_back(text);
    }
    cam->Release();
  }
  for (const NamedInterface& i : kInterfaces) {
    q = nullptr;
    if (FAILED(brand->QueryInterface(*i.iid, &q)) || !q) continue;
    out->interfaces.push_back(i.name);
    // Only the answer matters here, so the reference from each successful query is dropped at
    // once.
    static_cast<IUnknown*>(q)->Release();
  }
  brand->Release();
  return true;
}

// A failed search still returns true, with its code in result; false means there was no search
// interface. Devices are appended to out.
bool SearchDevices(const DriverLibrary& lib, int searchMs, std::vector<FoundDevice>* out, HRESULT* result,
                   std::string* error) {
  auto* cam = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  if (!cam) {
    if (error) *error = "the driver answers no search interface";
    return false;
  }
  // Below this version the interface ends before the form that also gives the MAC address.
  const bool withMac = DriverVersionOf(cam) >= kDriverVersionWithMac;
  int count = 0;
  const HRESULT hr = cam->SearchIPCam(searchMs, &count);
  if (result) *result = hr;
  for (int i = 0; i < count; ++i) {
    char model[260] = {}, address[260] = {}, mac[260] = {};
    int port = 0;
    const HRESULT r = withMac ? cam->GetIPCamModelFromSearchEx(i, model, address, &port, mac)
                              : cam->GetIPCamModelFromSearch(i, model, address, &port);
    // The first failing entry ends the list, and the devices before it are kept.
    if (FAILED(r)) break;
    // The last field is true only for result 0, which separates it from other success codes.
    // Without the MAC form, mac stays empty.
    out->push_back(FoundDevice{model, address, mac, port, r == 0});
  }
  cam->Release();
  return true;
}

// An unlisted code gives an empty string, never null.
const char* StatusName(int code) {
  for (const NamedStatus& s : kStatuses)
    if (s.code == code) return s.name;
  return "";
}

std::string BinFolder() {
  // An empty variable counts as unset. A missing final slash is added, so "/opt/x" becomes
  // "/opt/x/".
  if (const char* env = std::getenv("NETDEV_BIN_DIR"); env && *env) {
    std::string s = env;
    if (s.back() != '/') s.push_back('/');
    return s;
  }
  return platform::DirName(platform::ExecutablePath());
}

}  // namespace host
