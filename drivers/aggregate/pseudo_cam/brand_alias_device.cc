/*
 * Presents several sub-driver libraries, listed in an INI file beside this module, to the host as
 * one camera brand. A sub-driver is found by comparing the host's model text with the sub-drivers'
 * model lists, or by letting them identify the camera over the network; SelectDriver then loads it
 * and keeps it as m_chosen. Connect makes the chosen one m_connected: stream, picture and audio
 * calls go there first, while PTZ, digital I/O, profile and driver-info calls follow m_chosen.
 * Data and status come back through static relays that swap in the host's own context and
 * callback. m_lock guards the references, lists and defaults, and m_connectLock guards the
 * Connects a Disconnect must be able to cut short.
 */
#include "brand_alias_device.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/callback_relay.h"
#include "inc_readers/inc_readers.h"
#include "platform/ini_file.h"
#include "platform/resolve.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace pseudo {

// The size test comes first, so a text shorter than the prefix is refused. An empty prefix fits
// any text.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The list is comma-separated and an item fits when it occurs anywhere in the model, with case
// respected: "IP, DVR" accepts "XDVR4" through its second item but not "xdvr4". An empty list sets
// no limit.
bool IsModelNameAccepted(const std::string& matchList, const std::string& bareModel) {
  if (matchList.empty()) return true;
  size_t pos = 0;
  for (;;) {
    const size_t comma = matchList.find(',', pos);
    std::string item = matchList.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // Leading blanks go, trailing ones stay part of the item. An item of blanks becomes empty, and
    // an empty item is found in any model, so "IP," accepts every name.
    item.erase(0, item.find_first_not_of(" \t") == std::string::npos ? item.size() : item.find_first_not_of(" \t"));
    if (bareModel.find(item) != std::string::npos) return true;
    if (comma == std::string::npos) return false;
    pos = comma + 1;
  }
}

// The name is appended to the driver folder, so both kinds of slash and any ".." are refused, even
// inside a name such as "a..b". An empty name is refused too.
bool IsBareLibraryName(const std::string& name) {
  return !name.empty() && name.size() <= 127 && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// The size counts the terminating NUL: for "X(abc)" the parentheses stand at 1 and 5, giving 4,
// three letters and the NUL. Without ")" the name runs to the end, so "X(abc" gives 4 as well.
// Without "(" the name is empty and needs 1.
int ProfileNameSize(const std::string& entry) {
  const size_t open = entry.find('(');
  if (open == std::string::npos) return 1;
  const size_t close = entry.find(')', open);
  return static_cast<int>((close == std::string::npos ? entry.size() : close) - open);
}

// Must cut the text as ProfileNameSize measures it, since a host sizes its buffer by that answer.
// "X(abc)" and "X(abc" both give "abc".
std::string ProfileName(const std::string& entry) {
  const size_t open = entry.find('(');
  if (open == std::string::npos) return {};
  const size_t close = entry.find(')', open);
  return entry.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

}  // namespace pseudo

namespace {

constexpr size_t kTextMax = 127;  // model texts and INI values: 128-byte buffers
constexpr size_t kHostModelText = 64;  // the host's model text of an identification

// The first count entries a sub-driver says it has, bounded so a wrong count cannot hold the
// caller for long.
int Bounded(int count) { return std::clamp(count, 0, 4096); }

// Counts bytes, and the default of 127 leaves room for the NUL in a 128-byte buffer.
std::string Cut(std::string text, size_t max = kTextMax) {
  if (text.size() > max) text.resize(max);
  return text;
}

}  // namespace

CSubDriver::~CSubDriver() {
  // A pointer is null when the sub-driver does not offer that interface, or when loading stopped
  // before asking for it.
  for (IUnknown* p : std::initializer_list<IUnknown*>{create, src, procAmp, ptz, dio, extData, driverInfo, audioOut,
                                                      profile})
    if (p) p->Release();
  // Comes after the releases: the objects' code, Release included, lives in this library and must
  // still be mapped while they go.
  library.Close();
}

CBrandAliasDevice::CBrandAliasDevice() : CUnknown("CBrandAliasDevice", nullptr) { ReadSettings(); }

CBrandAliasDevice::~CBrandAliasDevice() { StopObjectThreads(); }

// Runs from the constructor, so it needs no lock. Sub-drivers are the [Brand] entries P1, P2 and
// so on, counted up to the first missing or empty one: with P1, P2 and P4 the count is 2 and P4 is
// not reached.
void CBrandAliasDevice::ReadSettings() {
  // The address of a function in this module leads to the module's own path, so the settings are
  // named after the library as installed: a copy under another name reads another .ini and .inc
  // and becomes another brand.
  const std::string self = platform::ModulePathOf(reinterpret_cast<const void*>(&pseudo::StartsWithNoCase));
  m_szIniPath = platform::ReplaceExtension(self, ".ini");
  m_szIncPath = platform::ReplaceExtension(self, ".inc");
  m_szDriverFolder = platform::DirName(m_szIniPath);
  const platform::IniDocument ini = platform::IniFile::Load(m_szIniPath);
  m_szName = Cut(ini.Get("Brand", "Name").value_or(""));
  if (m_szName.empty()) m_szName = "Pseudo";
  // When not 0, BuildModelList drops models whose text does not begin with the manufacturer name.
  m_nCheckIncludeName = platform::IniFile::ReadInt(m_szIniPath, "Brand", "CheckIncludeName", 1);
  while (!ini.Get("Brand", "P" + std::to_string(m_nDriverCount + 1)).value_or("").empty()) ++m_nDriverCount;
  m_nCustomBrand = platform::IniFile::ReadInt(m_szIncPath, "brand", "custom_brand", 0);
  // A custom brand takes its name from the .inc file; when that cannot be read or is empty, the
  // INI name set above stays.
  if (m_nCustomBrand) {
    std::string name;
    if (inc_readers::ReadIncBrandName(m_szIncPath, &name) && !name.empty()) m_szName = Cut(name);
  }
  // The brand's login is kept twice: m_szBrandUser stays as read here, while m_szDefaultUser is
  // the one in force and is replaced by ApplyDriverDefaults for the sub-driver at hand.
  m_szBrandUser = m_szDefaultUser = Cut(ini.Get("Brand", "default_username").value_or(""));
  m_szBrandPassword = m_szDefaultPassword = Cut(ini.Get("Brand", "default_password").value_or(""));
}

// Each interface is a separate base with its own address inside the object, so the cast must name
// exactly the interface asked for; handing out another base's pointer would call through the wrong
// function table.
HRESULT CBrandAliasDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  if (iid == IID_IQVNetDevSrcCtrl) return GetInterface(static_cast<IQVNetDevSrcCtrl*>(this), out);
  if (iid == IID_IQVNetDevVideoProcAmp) return GetInterface(static_cast<IQVNetDevVideoProcAmp*>(this), out);
  if (iid == IID_IDVRCreateIPCam) return GetInterface(static_cast<IDVRCreateIPCam*>(this), out);
  if (iid == IID_IQVNetDevPTZCtrl) return GetInterface(static_cast<IQVNetDevPTZCtrl*>(this), out);
  if (iid == IID_IQVNetDevDioCtrl) return GetInterface(static_cast<IQVNetDevDioCtrl*>(this), out);
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- object lifetime ----

bool CBrandAliasDevice::OnObjectThread() const { return m_callbackRelay.OnCallbackThread(); }

void CBrandAliasDevice::StopObjectThreads() {
  // The references are moved out under the lock but dropped when the method returns, after the
  // lock is released, so a sub-driver's teardown does not run under m_lock. A call still in
  // progress on another thread holds its own reference, and the object then ends with that call.
  SubDriverRef chosen, connected;
  {
    std::lock_guard<std::mutex> g(m_lock);
    chosen = std::move(m_chosen);
    connected = std::move(m_connected);
  }
}

// Turns a loaded sub-driver into a shared reference whose last holder deletes it. That holder may
// be a thread inside a host callback, which the sub-driver itself started; a teardown that waits
// for this thread would then wait for itself, so the deletion is handed to another thread.
CBrandAliasDevice::SubDriverRef CBrandAliasDevice::Hold(std::unique_ptr<CSubDriver> sub) {
  const void* owner = this;
  return SubDriverRef(sub.release(), [owner](CSubDriver* s) {
    // The owner's address only tells whether this thread runs inside one of its relays.
    if (netdev::CallbackThreadMark::IsMarked(owner))
      platform::HandToJoiner([s] { delete s; });
    else
      delete s;
  });
}

// Hands out a reference of its own, so the sub-driver and its library stay loaded through the
// caller's call even when another thread chooses a different one meanwhile.
CBrandAliasDevice::SubDriverRef CBrandAliasDevice::Chosen() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_chosen;
}

// Before the first Connect there is no connected sub-driver and the chosen one answers. Afterwards
// a new choice, for PTZ say, does not redirect the running stream's calls.
CBrandAliasDevice::SubDriverRef CBrandAliasDevice::Streaming() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_connected ? m_connected : m_chosen;
}

// ---- sub-drivers ----

bool CBrandAliasDevice::OpenDriverLibrary(int index, platform::DynLib* library) const {
  // Callers may pass an index outside the range: m_nDriverCount - 1 is -1 for a brand without
  // sub-drivers, and InitPTZCtrl takes a number from the INI.
  if (index < 0 || index >= m_nDriverCount) return false;
  const std::string name = platform::IniFile::ReadString(m_szIniPath, "Brand", SectionOf(index));
  // A name that reaches outside the driver folder is not a sub-driver of this brand.
  if (!pseudo::IsBareLibraryName(name)) return false;
  return library->Open(m_szDriverFolder + name);
}

// A probe is a short-lived load used to ask a sub-driver about models and cameras without choosing
// it. The answer is nullptr when the library does not open, exports no Create or creates no
// object; the loops over sub-drivers then go on to the next.
std::unique_ptr<CBrandAliasDevice::Probe> CBrandAliasDevice::LoadDriverLibrary(int index) const {
  auto probe = std::make_unique<Probe>();
  if (!OpenDriverLibrary(index, &probe->library)) return nullptr;
  auto create = probe->library.Function<PFN_CREATE>("Create");
  void* object = nullptr;
  if (!create || FAILED(create(IID_IDVRCreateIPCam, &object)) || !object) return nullptr;
  probe->create = static_cast<IDVRCreateIPCam*>(object);
  return probe;
}

// 0 stands for a sub-driver that offers no driver information, so the version comparison in
// IdentifyModel still has a number to work with. The interface is a reference of its own and is
// released here.
int CBrandAliasDevice::GetSubDriverVersion(IUnknown* object) {
  IQVNetDevDriverInfo* info = nullptr;
  if (FAILED(object->QueryInterface(IID_IQVNetDevDriverInfo, reinterpret_cast<void**>(&info))) || !info) return 0;
  const int version = info->GetDriverVersion();
  info->Release();
  return version;
}

void CBrandAliasDevice::ApplyDriverDefaults(int index) {
  // The file is read before m_lock is taken, so other threads do not wait on the disk.
  const platform::IniDocument ini = platform::IniFile::Load(m_szIniPath);
  const std::string user = Cut(ini.Get(SectionOf(index), "default_username").value_or(""));
  const std::string password = Cut(ini.Get(SectionOf(index), "default_password").value_or(""));
  std::lock_guard<std::mutex> g(m_lock);
  // The brand's own defaults first, so one sub-driver's login is never tried on another.
  m_szDefaultUser = user.empty() ? m_szBrandUser : user;
  // User and password fall back separately: a section that names a user but no password gets its
  // own user with the brand's password.
  m_szDefaultPassword = password.empty() ? m_szBrandPassword : password;
}

// The user name decides for both values. With a user, the host's password is taken even when empty
// or NULL; without one, a given password is ignored and both defaults are used. Those defaults
// belong to the sub-driver last passed to ApplyDriverDefaults, so that call has to come first.
void CBrandAliasDevice::GetCredentials(const char* user, const char* password, std::string* userOut,
                                       std::string* passwordOut) {
  if (user && *user) {
    *userOut = user;
    *passwordOut = password ? password : "";
    return;
  }
  std::lock_guard<std::mutex> g(m_lock);
  *userOut = m_szDefaultUser;
  *passwordOut = m_szDefaultPassword;
}

// Makes the sub-driver at index the chosen one. There is no return value: when loading fails
// m_chosen is left empty, so callers look at Chosen() and, where it matters, compare its index.
void CBrandAliasDevice::SelectDriver(int index) {
  SubDriverRef previous;
  bool reused = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // The same index keeps the loaded object along with the state its PTZ, I/O or profile part
    // already holds.
    if (m_chosen && m_chosen->index == index) return;
    previous = std::move(m_chosen);
    // The connected sub-driver streams on: choosing it again takes the very object.
    if (m_connected && m_connected->index == index) {
      m_chosen = m_connected;
      reused = true;
    }
  }
  // Dropped outside the lock and before the new library is opened; a sub-driver that is also
  // connected lives on through m_connected.
  previous.reset();
  if (reused) {
    ApplyDriverDefaults(index);
    return;
  }
  auto sub = std::make_unique<CSubDriver>();
  sub->index = index;
  // From here to the exchange below an early return leaves nothing chosen, and the half-filled
  // CSubDriver frees whatever it had got.
  if (!OpenDriverLibrary(index, &sub->library)) return;
  auto create = sub->library.Function<PFN_CREATE>("Create");
  void* object = nullptr;
  if (!create || FAILED(create(IID_IQVNetDevSrcCtrl, &object)) || !object) return;
  sub->src = static_cast<IQVNetDevSrcCtrl*>(object);
  // An interface the sub-driver does not have leaves its pointer null, which the forwarding
  // methods test before use. QueryInterface yields the address of the interface asked for, so the
  // void pointer is cast straight to the type of the target field.
  auto ask = [&](REFIID iid, auto** out) {
    void* p = nullptr;
    if (SUCCEEDED(sub->src->QueryInterface(iid, &p))) *out = static_cast<std::remove_reference_t<decltype(**out)>*>(p);
  };
  ask(IID_IDVRCreateIPCam, &sub->create);
  ask(IID_IQVNetDevVideoProcAmp, &sub->procAmp);
  ask(IID_IQVNetDevPTZCtrl, &sub->ptz);
  ask(IID_IQVNetDevDioCtrl, &sub->dio);
  ask(IID_IQVNetDevExtDataCallback, &sub->extData);
  ask(IID_IQVNetDevDriverInfo, &sub->driverInfo);
  ask(IID_IQVNetDevAudioOut, &sub->audioOut);
  ask(IID_IQVNetDevStreamProfile, &sub->profile);
  if (sub->driverInfo) sub->version = sub->driverInfo->GetDriverVersion();
  SubDriverRef held = Hold(std::move(sub));
  {
    std::lock_guard<std::mutex> g(m_lock);
    // The lock was free during loading, so another thread may have chosen meanwhile. The later one
    // wins, and the replaced reference ends with this method, outside the lock.
    previous = std::exchange(m_chosen, held);
  }
  ApplyDriverDefaults(index);
}

// The prefix a sub-driver's model text must carry to count as this brand's. Without an INI entry
// the brand's own name is used.
std::string CBrandAliasDevice::ManufacturerName() const {
  return Cut(platform::IniFile::ReadString(m_szIniPath, "Brand", "ManufacturerName", m_szName));
}

// The form in which models are shown to the host: brand "Pseudo" and model "M1" give "Pseudo -
// M1".
std::string CBrandAliasDevice::BrandText(const std::string& text) const { return Cut(m_szName + " - " + text); }

// An entry reads "model, alias": for "M1, A1" the text "a1" becomes "M1" and the answer is 1. The
// whole alias must fit, in any case, and the first fitting entry counts; otherwise the text stays
// and the answer is 0.
int CBrandAliasDevice::MapAliasToModel(std::string* text) const {
  const platform::IniDocument inc = platform::IniFile::Load(m_szIncPath);
  const int count = platform::LeadingInt(inc.Get("model", "model_count").value_or("0").c_str());
  for (const std::string& value : inc.NumberedValues("model", "model", count)) {
    const std::string line = Cut(value, 1023);
    const size_t comma = line.find(',');
    // An entry without a comma names no alias and is passed over.
    if (comma == std::string::npos) continue;
    const size_t start = line.find_first_not_of(" \t", comma + 1);
    const std::string right = start == std::string::npos ? std::string() : line.substr(start);
    if (strcasecmp(right.c_str(), text->c_str()) == 0) {
      *text = line.substr(0, comma);
      return 1;
    }
  }
  return 0;
}

// Disconnect sets the flag from another thread under the same lock.
bool CBrandAliasDevice::IsCut(const ConnectInFlight& connect) {
  std::lock_guard<std::mutex> g(m_connectLock);
  return connect.cut;
}

HRESULT CBrandAliasDevice::IdentifyModel(const char* address, int port, const char* user, const char* password,
                                         char* modelOut, char* extra, int* index, ConnectInFlight* connect) {
  // Sub-drivers are asked from the last to the first, and an accepted model with answer 0 ends the
  // search. Another accepted answer is remembered while the rest are asked. Say index 2 accepts
  // with 1 and indexes 1 and 0 give E_FAIL: without a custom brand the result is 0, with index 2
  // and its model text.
  HRESULT result = E_FAIL;
  bool remembered = false;
  HRESULT rememberedAnswer = E_FAIL;
  std::string saved;
  *index = 0;
  const std::string manufacturer = ManufacturerName();
  const std::string match =
      Cut(platform::IniFile::ReadString(m_szIniPath, "Brand", "model_name.match"), 1023);
  for (int k = m_nDriverCount - 1; k >= 0; --k) {
    // An INI entry of 0 keeps a sub-driver out of identification; it can still be found by its
    // model list.
    if (platform::IniFile::ReadInt(m_szIniPath, SectionOf(k), "GetIPCamModel", 1) == 0) continue;
    std::unique_ptr<Probe> probe = LoadDriverLibrary(k);
    if (!probe) continue;
    IQVNetDevSrcCtrl* prober = nullptr;
    if (connect) {
      void* p = nullptr;
      if (SUCCEEDED(probe->create->QueryInterface(IID_IQVNetDevSrcCtrl, &p))) prober = static_cast<IQVNetDevSrcCtrl*>(p);
      std::lock_guard<std::mutex> g(m_connectLock);
      // Testing the flag and publishing the prober form one step under the lock. A Disconnect thus
      // either came earlier and is seen here, or comes later and finds the prober to cut.
      if (connect->cut) {
        if (prober) prober->Release();
        return E_FAIL;
      }
      connect->prober = prober;
    }
    // Must precede GetCredentials, which would otherwise offer this sub-driver the login of the
    // one asked before.
    ApplyDriverDefaults(k);
    std::string u, p;
    GetCredentials(user, password, &u, &p);
    // The interface takes plain char pointers, so the sub-driver gets writable copies, and a NULL
    // address becomes "".
    std::string a = address ? address : "";
    char text[128] = {};
    HRESULT answer;
    // A sub-driver below this version is asked through CheckIPCamModel, which has no extra text to
    // fill.
    if (GetSubDriverVersion(probe->create) < kRtspCommandVersion)
      answer = probe->create->CheckIPCamModel(a.data(), port, u.data(), p.data(), text);
    else
      answer = probe->create->GetIPCamModel(a.data(), port, u.data(), p.data(), text, extra);
    // Ends the text even when a sub-driver filled all 128 bytes.
    text[sizeof text - 1] = '\0';
    result = answer;
    if (connect) {
      bool cut;
      {
        std::lock_guard<std::mutex> g(m_connectLock);
        // Withdrawn under the lock before the release below. Disconnect calls the prober while
        // holding this lock, so it cannot meet a released object.
        connect->prober = nullptr;
        cut = connect->cut;
      }
      if (prober) prober->Release();
      if (cut) return E_FAIL;
    }
    // The library can go now, since the answer is in a local buffer and the prober, whose Release
    // needs the library's code, is already released.
    probe.reset();
    std::string bare(inc_readers::BareModel(text));
    // A camera that answers under another manufacturer's name, or with a model outside the match
    // list, does not belong to this brand, so the next sub-driver is asked.
    if (answer < 0 || !pseudo::StartsWithNoCase(text, manufacturer) || !pseudo::IsModelNameAccepted(match, bare))
      continue;
    // A custom brand must know the model in its .inc file. One it does not know counts as E_FAIL,
    // though its text is still written out.
    if (m_nCustomBrand && !inc_readers::MapIncModelPrefix(m_szIncPath, &bare)) answer = result = E_FAIL;
    const std::string shown = BrandText(bare);
    platform::CopyText(modelOut, 128, shown);
    if (answer == 0) {
      *index = k;
      return 0;
    }
    // The first usable answer is kept; one marked E_FAIL holds the place until a better one comes.
    if (!remembered || rememberedAnswer == E_FAIL) {
      remembered = true;
      *index = k;
      saved = shown;
      rememberedAnswer = answer;
    }
  }
  // Reached when no accepted model came with 0. Later sub-drivers may have overwritten the model
  // text, so the remembered one is put back. For a custom brand the last result stands.
  if (result != 0 && remembered && rememberedAnswer != E_FAIL) {
    platform::CopyText(modelOut, 128, saved);
    if (!m_nCustomBrand) result = 0;
  }
  return result;
}

// Finds the sub-driver from model lists alone, without contacting a camera, and selects it. It
// also sets the profile range that the profile methods use when the sub-driver has no profile
// interface. False means no list fits and the choice is unchanged.
bool CBrandAliasDevice::FindDriverForModel(const char* model, char* modelOut) {
  const std::string given = model ? model : "";
  if (modelOut) platform::CopyText(modelOut, 128, given);
  const std::string bare(inc_readers::BareModel(given));
  // The part in parentheses is a detail such as a profile and takes no part in the comparison.
  std::string key = bare.substr(0, bare.find('('));
  if (m_nCustomBrand) {
    // The sub-drivers' lists do not know the custom brand's aliases, so the alias is turned into
    // the model first. A key that is no alias stays as it is.
    MapAliasToModel(&key);
    if (modelOut) {
      const size_t open = bare.find('(');
      const std::string suffix = open == std::string::npos ? std::string() : bare.substr(open);
      // Puts the text together again around the replaced key: "Pseudo - A1(2)" with the alias A1
      // for M1 becomes "Pseudo - M1(2)". The lengths work because the bare model is the tail of
      // the given text.
      platform::CopyText(modelOut, 128, given.substr(0, given.size() - bare.size()) + key + suffix);
    }
  }
  bool found = false;
  int foundDriver = 0, foundEntry = 0;
  std::string candidateFound;
  for (int k = m_nDriverCount - 1; k >= 0; --k) {
    std::unique_ptr<Probe> probe = LoadDriverLibrary(k);
    if (!probe) continue;
    int m = 0;
    probe->create->GetSupportedIPCamModelCount(&m);
    bool exact = false;
    for (int i = 0; i < Bounded(m); ++i) {
      char text[128] = {};
      if (probe->create->GetSupportedIPCamModel(i, text) < 0) continue;
      text[sizeof text - 1] = '\0';
      const std::string candidate(inc_readers::BareModelKey(text));
      // Compares over the shorter length, so either name may be the beginning of the other: key
      // "M10" fits the entries "M1" and "M100". An empty key gives length 0 and fits any entry.
      const size_t n = std::min(candidate.size(), key.size());
      if (candidate.compare(0, n, key, 0, n) != 0) continue;
      // The first partial match is held until a full one replaces it. With key "M10" and the
      // entries "M1", "M100", "M10", the first is taken, the second ignored and the third wins.
      if (!found || candidate.size() == key.size()) {
        found = true;
        foundDriver = k;
        foundEntry = i;
        candidateFound = candidate;
      }
      if (candidate.size() == key.size()) {
        exact = true;
        break;
      }
    }
    // A full match ends the search; after a partial one the remaining sub-drivers are still looked
    // through.
    if (exact) break;
  }
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Cleared before selecting, so the counts of an earlier model do not outlast a failed search
    // or a sub-driver with its own profiles.
    m_nProfileCount = 0;
    m_nProfileStart = found ? foundEntry : 0;
  }
  if (!found) return false;
  SelectDriver(foundDriver);
  SubDriverRef s = Chosen();
  // Without a profile interface, neighbouring list entries of the same model serve as its
  // profiles. If the match is entry 4 and entries 4, 5 and 6 have the keys M1, M1 and M2, the
  // start is 4 and the count 2.
  if (s && s->index == foundDriver && !s->profile && s->create) {
    int m = 0;
    s->create->GetSupportedIPCamModelCount(&m);
    int profiles = 0;
    for (int i = foundEntry; i < Bounded(m); ++i) {
      char text[128] = {};
      if (s->create->GetSupportedIPCamModel(i, text) < 0) continue;
      text[sizeof text - 1] = '\0';
      const std::string candidate(inc_readers::BareModelKey(text));
      if (candidate.size() != candidateFound.size() || strcasecmp(candidate.c_str(), candidateFound.c_str()) != 0)
        break;
      ++profiles;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_nProfileCount = profiles;
  }
  return true;
}

// Goes from the first sub-driver up, so the host's list follows the INI order, unlike the
// searches, which start at the last. Sub-drivers are loaded one at a time and dropped again, and
// one that does not load adds no models.
std::vector<CBrandAliasDevice::ModelEntry> CBrandAliasDevice::BuildModelList() {
  std::vector<ModelEntry> list;
  const std::string manufacturer = ManufacturerName();
  for (int k = 0; k < m_nDriverCount; ++k) {
    std::unique_ptr<Probe> probe = LoadDriverLibrary(k);
    if (!probe) continue;
    int m = 0;
    probe->create->GetSupportedIPCamModelCount(&m);
    for (int j = 0; j < Bounded(m); ++j) {
      char text[128] = {};
      if (probe->create->GetSupportedIPCamModel(j, text) < 0) continue;
      text[sizeof text - 1] = '\0';
      // With the check off, models under foreign manufacturer names are listed under this brand as
      // well.
      if (m_nCheckIncludeName && !pseudo::StartsWithNoCase(text, manufacturer)) continue;
      // AddModel: the key takes its alias; the detail in parentheses stays.
      const std::string bare(inc_readers::BareModel(text));
      const size_t open = bare.find('(');
      std::string key = bare.substr(0, open);
      // A custom brand lists the models its .inc file maps and leaves the others out.
      if (m_nCustomBrand && !inc_readers::MapIncModelPrefix(m_szIncPath, &key)) continue;
      list.push_back({k, Cut(key + (open == std::string::npos ? std::string() : bare.substr(open)))});
    }
  }
  return list;
}

// ---- IDVRCreateIPCam ----

HRESULT CBrandAliasDevice::SearchIPCam(int mode, int* count) {
  const std::string manufacturer = ManufacturerName();
  // Gathered in a local list without m_lock, because searching the network may take long and other
  // calls need the lock.
  std::vector<SearchEntry> list;
  for (int k = m_nDriverCount - 1; k >= 0; --k) {
    // An INI entry of 0 leaves a sub-driver out of the search.
    if (platform::IniFile::ReadInt(m_szIniPath, SectionOf(k), "SearchIPCam", 1) == 0) continue;
    std::unique_ptr<Probe> probe = LoadDriverLibrary(k);
    if (!probe) continue;
    int found = 0;
    probe->create->SearchIPCam(mode, &found);
    for (int i = 0; i < Bounded(found); ++i) {
      char model[128] = {}, address[128] = {};
      int port = 0;
      const HRESULT answer = probe->create->GetIPCamModelFromSearch(i, model, address, &port);
      model[sizeof model - 1] = address[sizeof address - 1] = '\0';
      if (answer < 0 || !pseudo::StartsWithNoCase(model, manufacturer)) continue;
      std::string bare(inc_readers::BareModel(model));
      if (m_nCustomBrand && !inc_readers::MapIncModelPrefix(m_szIncPath, &bare)) continue;
      // Several sub-drivers may find the same camera. Address and port identify it, and the first
      // finder keeps the entry, which is the one with the higher index.
      const bool listed = std::any_of(list.begin(), list.end(), [&](const SearchEntry& e) {
        return e.address == address && e.port == port;
      });
      if (!listed) list.push_back({address, port, Cut(bare), answer});
    }
  }
  std::lock_guard<std::mutex> g(m_lock);
  // The new result replaces the earlier one as a whole, so indexes from a previous search no
  // longer apply.
  m_SearchList = std::move(list);
  if (count) *count = static_cast<int>(m_SearchList.size());
  return S_OK;
}

// Reads the list of the last SearchIPCam; before a search it is empty and any index fails. Each
// output may be NULL.
HRESULT CBrandAliasDevice::GetIPCamModelFromSearch(int index, char* model, char* address, int* port) {
  std::lock_guard<std::mutex> g(m_lock);
  if (index < 0 || static_cast<size_t>(index) >= m_SearchList.size()) return E_FAIL;
  const SearchEntry& e = m_SearchList[static_cast<size_t>(index)];
  if (model) platform::CopyText(model, 128, BrandText(e.model));
  if (address) platform::CopyText(address, 128, e.address);
  if (port) *port = e.port;
  // The sub-driver's own answer for this camera, which may be a success code other than S_OK.
  return e.result;
}

HRESULT CBrandAliasDevice::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port,
                                                     char* extra) {
  // The list keeps no extra text, so the host gets an empty one.
  if (extra) extra[0] = '\0';
  return GetIPCamModelFromSearch(index, model, address, port);
}

// Builds the model list on first use, as this loads all the sub-drivers in turn, and keeps it for
// later calls. An empty result is not remembered as done, so the next call tries again.
HRESULT CBrandAliasDevice::GetSupportedIPCamModelCount(int* count) {
  if (!count) return E_POINTER;
  bool empty;
  {
    std::lock_guard<std::mutex> g(m_lock);
    empty = m_ModelList.empty();
  }
  if (empty) {
    std::vector<ModelEntry> list = BuildModelList();
    std::lock_guard<std::mutex> g(m_lock);
    // Two threads may have built the list at the same time; the first one stored stays, so indexes
    // already in use keep their meaning.
    if (m_ModelList.empty()) m_ModelList = std::move(list);
  }
  std::lock_guard<std::mutex> g(m_lock);
  *count = static_cast<int>(m_ModelList.size());
  return S_OK;
}

// Does not build the list, so GetSupportedIPCamModelCount has to be called first; until then any
// index gives E_INVALIDARG.
HRESULT CBrandAliasDevice::GetSupportedIPCamModel(int index, char* text) {
  std::lock_guard<std::mutex> g(m_lock);
  if (index < 0 || static_cast<size_t>(index) >= m_ModelList.size()) return E_INVALIDARG;
  if (text) platform::CopyText(text, 128, BrandText(m_ModelList[static_cast<size_t>(index)].text));
  return S_OK;
}

HRESULT CBrandAliasDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  // The extra text is needed for the call and then discarded.
  char extra[128] = {};
  return GetIPCamModel(ipAddress, port, user, password, model, extra);
}

HRESULT CBrandAliasDevice::GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model,
                                         char* extra) {
  char text[128] = {};
  int index = 0;
  // No ConnectInFlight is passed, so a Disconnect does not interrupt this identification. The
  // index found is dropped as well: identifying a camera does not select its sub-driver.
  const HRESULT hr = IdentifyModel(ipAddress, port, user, password, text, extra, &index);
  // The sub-drivers answer into 128 bytes; the host's model text holds 64.
  if (model) platform::CopyText(model, kHostModelText, text);
  return hr;
}

HRESULT CBrandAliasDevice::GetIPCamCaps(int modelIndex, _tagIPCAM_SUPPORTED_CAPS* caps) {
  // With a sub-driver chosen, its answer stands; before that audio, PTZ and I/O are all reported
  // as supported.
  if (SubDriverRef s = Chosen(); s && s->create) return s->create->GetIPCamCaps(modelIndex, caps);
  if (!caps) return E_POINTER;
  caps->bAudio = caps->bPTZ = caps->bDio = 1;
  return S_OK;
}

// ---- IQVNetDevSrcCtrl ----

HRESULT CBrandAliasDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                   char* password, int streamNo, CODEC_TYPE codec, char* model) {
  // The resolved address serves identification; the sub-driver's own Connect gets the host's
  // address unchanged. If the name does not resolve, this stays empty.
  std::string resolved;
  if (address) {
    if (auto a = platform::ResolveIPv4(address, 7000)) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &*a, text, sizeof text);
      resolved = text;
    }
  }
  // Until its sub-driver's Connect is under way, a Disconnect reaches this Connect through it.
  ConnectInFlight inFlight;
  {
    std::lock_guard<std::mutex> g(m_connectLock);
    m_connecting.push_back(&inFlight);
  }
  // Takes the entry off the list on every way out. It is declared after inFlight and so destroyed
  // before it, which keeps a dead stack object out of m_connecting.
  struct Leave {
    CBrandAliasDevice* self;
    ConnectInFlight* connect;
    ~Leave() {
      std::lock_guard<std::mutex> g(self->m_connectLock);
      std::erase(self->m_connecting, connect);
    }
  } leave{this, &inFlight};
  char modelOut[128] = {};
  // A model found in the lists spares the network round; otherwise the sub-drivers are asked about
  // the camera itself.
  if (!FindDriverForModel(model, modelOut)) {
    int index = m_nDriverCount - 1;
    char text[128] = {}, extra[128] = {};
    if (IdentifyModel(resolved.c_str(), port, user, password, text, extra, &index, &inFlight) < 0) return E_FAIL;
    // A Disconnect may come just after the last sub-driver answered; loading a driver would then
    // be wasted.
    if (IsCut(inFlight)) return E_FAIL;
    SelectDriver(index);
  }
  SubDriverRef s = Chosen();
  if (!s || !s->src) return E_FAIL;
  // Asked again because loading the library may have taken a while.
  if (IsCut(inFlight)) return E_FAIL;
  std::string u, p;
  GetCredentials(user, password, &u, &p);
  std::string client, command;
  int audio, transport;
  {
    // Settings the host made before there was a sub-driver are copied here and replayed below
    // without the lock, since the calls run sub-driver code.
    std::lock_guard<std::mutex> g(m_lock);
    client = m_szRtspClientPath;
    command = m_szRtspCommand;
    audio = m_nAudio;
    transport = m_nRtspTransport;
  }
  if (!client.empty()) s->src->LoadRTSPClient(client.data());
  s->src->SetAudio(audio);
  // Older sub-drivers are not called with these two methods, the same limit SetRTSPCommand and
  // SetRTSPTransport keep.
  if (s->version >= kRtspCommandVersion) {
    s->src->SetRTSPCommand(command.data());
    s->src->SetRTSPTransport(transport);
  }
  std::string handed = modelOut;
  // The command travels as the model's detail too: "Pseudo - M1" with the command "live" becomes
  // "Pseudo - M1(live)". A model that already has parentheses keeps its own.
  if (!command.empty() && handed.find('(') == std::string::npos) handed = Cut(handed + "(" + command + ")");
  SubDriverRef previous;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Published before its Connect runs, so that a Disconnect from another thread reaches this
    // sub-driver through Streaming() while it is still connecting.
    previous = std::exchange(m_connected, s);
  }
  previous.reset();
  // Stored before the sub-driver connects, as its callbacks may come from then on. The sub-driver
  // gets this device as context and the relays put the host's back.
  m_pHostContext = hostContext;
  // A missing context stays missing, so the sub-driver refuses it as it would the host's.
  const HRESULT hr = s->src->Connect(hostContext ? static_cast<void*>(this) : nullptr, address, cameraId, port,
                                     u.data(), p.data(), streamNo, codec, handed.data());
  // A Disconnect that came before the sub-driver's Connect began did not reach it.
  if (IsCut(inFlight)) {
    // The connection came about after the host had given it up, so it is undone before failing.
    if (SUCCEEDED(hr)) s->src->Disconnect();
    return E_FAIL;
  }
  return hr;
}

HRESULT CBrandAliasDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  SubDriverRef s = Streaming();
  if (!s || !s->src) return E_FAIL;
  // Both callbacks are stored before the sub-driver starts, so the first sample already finds
  // them.
  m_pfnData = data;
  m_pfnStatus = status;
  // A missing callback is passed on as missing, not as a relay with nothing behind it.
  return s->src->StartRecieve(data ? &RelayData : nullptr, status ? &RelayStatus : nullptr);
}

void CBrandAliasDevice::Disconnect() {
  {
    // Held while the probers are called, which keeps IdentifyModel from releasing one in the
    // middle of the call.
    std::lock_guard<std::mutex> g(m_connectLock);
    for (ConnectInFlight* connect : m_connecting) {
      connect->cut = true;
      // Its exchanges with the camera are cut; the identification then ends.
      if (connect->prober) connect->prober->Disconnect();
    }
  }
  // Covers a sub-driver that is streaming or inside its own Connect. The reference stays in place,
  // so parameters can still be read after a disconnect.
  if (SubDriverRef s = Streaming(); s && s->src) s->src->Disconnect();
}

_tagVideoParams* CBrandAliasDevice::GetVideoParams() {
  SubDriverRef s = Streaming();
  // The pointer is the sub-driver's own. The local reference ends here, so it relies on the device
  // still holding that sub-driver.
  return s && s->src ? s->src->GetVideoParams() : nullptr;
}

_tagAudioParams* CBrandAliasDevice::GetAudioParams() {
  SubDriverRef s = Streaming();
  return s && s->src ? s->src->GetAudioParams() : nullptr;
}

void CBrandAliasDevice::SetAudio(int on) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Remembered as well as forwarded, because Connect hands it to whichever sub-driver it ends up
    // with.
    m_nAudio = on;
  }
  if (SubDriverRef s = Streaming(); s && s->src) s->src->SetAudio(on);
}

int CBrandAliasDevice::IsCamAlive() {
  SubDriverRef s = Streaming();
  return s && s->src ? s->src->IsCamAlive() : 0;
}

void CBrandAliasDevice::GetModelName(char* out) {
  // Without a sub-driver the buffer is left untouched, so the caller has to prepare it.
  if (SubDriverRef s = Streaming(); s && s->src) s->src->GetModelName(out);
}

int CBrandAliasDevice::GetNumbsOfVideoPort() {
  SubDriverRef s = Streaming();
  return s && s->src ? s->src->GetNumbsOfVideoPort() : 0;
}

HRESULT CBrandAliasDevice::QueryStreamMode(int hostMode, int* driverMode) {
  if (SubDriverRef s = Streaming(); s && s->src) return s->src->QueryStreamMode(hostMode, driverMode);
  // Without a sub-driver the mode is 0, and the call still succeeds.
  if (driverMode) *driverMode = 0;
  return S_OK;
}

HRESULT CBrandAliasDevice::LoadRTSPClient(char* path) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Kept for the sub-driver of the next Connect, cut to 259 characters. The current one gets the
    // full path below and its answer is not passed on.
    m_szRtspClientPath = Cut(path ? path : "", 259);
  }
  if (SubDriverRef s = Streaming(); s && s->src) s->src->LoadRTSPClient(path);
  return S_OK;
}

HRESULT CBrandAliasDevice::SetRTSPCommand(char* text) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Stored even when the current sub-driver is too old to take it, since Connect may pick a
    // newer one and also uses the text as the model's detail.
    m_szRtspCommand = Cut(text ? text : "");
  }
  SubDriverRef s = Streaming();
  if (s && s->src && s->version >= kRtspCommandVersion) return s->src->SetRTSPCommand(text);
  return 0;
}

HRESULT CBrandAliasDevice::SetRTSPTransport(int transport) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_nRtspTransport = transport;
  }
  SubDriverRef s = Streaming();
  if (s && s->src && s->version >= kRtspCommandVersion) return s->src->SetRTSPTransport(transport);
  return 0;
}

// Runs on the sub-driver's thread with the device as context, as Connect gave it. The call goes
// through m_callbackRelay, by which OnObjectThread recognises a host call made from inside the
// callback.
void CBrandAliasDevice::RelayData(void* self, CODEC_TYPE codec, ULONG kind, LONG length, int rate, int width,
                                  int height, char* data) {
  auto* d = static_cast<CBrandAliasDevice*>(self);
  if (!d) return;
  d->m_callbackRelay.Pass([&] {
    // The callback is read once into f, so replacing it with NULL from another thread cannot slip
    // in between the test and the call.
    if (PFN_DATA_CALLBACK f = d->m_pfnData.load()) f(d->m_pHostContext.load(), codec, kind, length, rate, width, height, data);
  });
}

void CBrandAliasDevice::RelayStatus(void* self, int code) {
  auto* d = static_cast<CBrandAliasDevice*>(self);
  if (!d) return;
  d->m_callbackRelay.Pass([&] {
    if (PFN_STATUS_CALLBACK f = d->m_pfnStatus.load()) f(d->m_pHostContext.load(), code);
  });
}

void CBrandAliasDevice::RelayExtData(void* self, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length,
                                     int rate, int width, int height, char* data) {
  auto* d = static_cast<CBrandAliasDevice*>(self);
  if (!d) return;
  d->m_callbackRelay.Pass([&] {
    if (PFN_EXT_DATA_CALLBACK f = d->m_pfnExtData.load())
      f(d->m_pHostContext.load(), codec, kind, low, high, length, rate, width, height, data);
  });
}

// ---- IQVNetDevVideoProcAmp ----

HRESULT CBrandAliasDevice::GetVideoProcRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // Picture settings belong to the stream, so they go to the connected sub-driver even when PTZ
  // has chosen another.
  SubDriverRef s = Streaming();
  return s && s->procAmp ? s->procAmp->GetVideoProcRange(property, min, max, step, def) : E_FAIL;
}

HRESULT CBrandAliasDevice::GetVideoProcAmp(LONG property, LONG* value) {
  SubDriverRef s = Streaming();
  return s && s->procAmp ? s->procAmp->GetVideoProcAmp(property, value) : E_FAIL;
}

HRESULT CBrandAliasDevice::SetVideoProcAmp(LONG property, LONG value) {
  SubDriverRef s = Streaming();
  return s && s->procAmp ? s->procAmp->SetVideoProcAmp(property, value) : E_FAIL;
}

// ---- IQVNetDevPTZCtrl ----

HRESULT CBrandAliasDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                       _tagPTZINFO* info) {
  // Identifies the camera, tries PTZ on the sub-driver responsible for it, and falls back to the
  // first sub-driver if any of that fails.
  int index = m_nDriverCount - 1;
  char text[128] = {}, extra[128] = {};
  if (IdentifyModel(address, port, user, password, text, extra, &index) >= 0) {
    const std::string bare(inc_readers::BareModel(text));
    // The [map] section can send a model's PTZ to another sub-driver and counts from 1. For a
    // camera identified at index 2, an entry of 1 gives k = 0; without an entry the default 3
    // leads back to 2. An entry of 0 gives -1, which selects nothing.
    const int k = platform::IniFile::ReadInt(m_szIniPath, "map", bare, index + 1) - 1;
    SelectDriver(k);
    // SelectDriver reports no failure, so the index shows whether the wanted one was really
    // loaded.
    if (SubDriverRef s = Chosen(); s && s->index == k && s->ptz) {
      std::string u, p;
      GetCredentials(user, password, &u, &p);
      if (s->ptz->InitPTZCtrl(cameraId, address, port, u.data(), p.data(), info) >= 0) return S_OK;
      // Clears what the failed attempt left before the first sub-driver is tried.
      s->ptz->DeinitPTZCtrl();
    }
  }
  // TryBasePTZ set to 0 forbids the fallback, and without sub-drivers there is nothing to fall
  // back to.
  if (m_nDriverCount < 1 || platform::IniFile::ReadInt(m_szIniPath, "Brand", "TryBasePTZ", 1) == 0) return E_FAIL;
  SelectDriver(0);
  SubDriverRef s = Chosen();
  if (!s || s->index != 0 || !s->ptz) return E_FAIL;
  std::string u, p;
  GetCredentials(user, password, &u, &p);
  return s->ptz->InitPTZCtrl(cameraId, address, port, u.data(), p.data(), info);
}

// Calls the chosen sub-driver's PTZ part and does nothing when there is none, as these methods
// have no way to report it. The local reference keeps the sub-driver loaded during the call, and
// do/while makes the macro a single statement.
#define NETDEV_PSEUDO_PTZ(call)                  \
  do {                                           \
    SubDriverRef s = Chosen();                   \
    if (s && s->ptz) s->ptz->call;               \
  } while (0)

void CBrandAliasDevice::DeinitPTZCtrl() { NETDEV_PSEUDO_PTZ(DeinitPTZCtrl()); }
int CBrandAliasDevice::GetPortocalCounts() {
  // Written out because the macro returns no value; 0 says there are no protocols to ask for.
  SubDriverRef s = Chosen();
  return s && s->ptz ? s->ptz->GetPortocalCounts() : 0;
}
void CBrandAliasDevice::GetSupportedProtocal(int index, PTZ_PROTOCAL* out) {
  // Without a PTZ part the output stays as the caller left it.
  NETDEV_PSEUDO_PTZ(GetSupportedProtocal(index, out));
}
void CBrandAliasDevice::PanLeft(bool start) { NETDEV_PSEUDO_PTZ(PanLeft(start)); }
void CBrandAliasDevice::PanRight(bool start) { NETDEV_PSEUDO_PTZ(PanRight(start)); }
void CBrandAliasDevice::TiltUp(bool start) { NETDEV_PSEUDO_PTZ(TiltUp(start)); }
void CBrandAliasDevice::TiltDown(bool start) { NETDEV_PSEUDO_PTZ(TiltDown(start)); }
void CBrandAliasDevice::ZoomIn(bool start) { NETDEV_PSEUDO_PTZ(ZoomIn(start)); }
void CBrandAliasDevice::ZoomOut(bool start) { NETDEV_PSEUDO_PTZ(ZoomOut(start)); }
void CBrandAliasDevice::SetPreset(int preset) { NETDEV_PSEUDO_PTZ(SetPreset(preset)); }
void CBrandAliasDevice::GotoPreset(int preset) { NETDEV_PSEUDO_PTZ(GotoPreset(preset)); }
void CBrandAliasDevice::IrisOpen(bool start) { NETDEV_PSEUDO_PTZ(IrisOpen(start)); }
void CBrandAliasDevice::IrisClose(bool start) { NETDEV_PSEUDO_PTZ(IrisClose(start)); }
void CBrandAliasDevice::IrisAutoOn() { NETDEV_PSEUDO_PTZ(IrisAutoOn()); }
void CBrandAliasDevice::IrisAutoOff() { NETDEV_PSEUDO_PTZ(IrisAutoOff()); }
void CBrandAliasDevice::FocusFar(bool start) { NETDEV_PSEUDO_PTZ(FocusFar(start)); }
void CBrandAliasDevice::FocusNear(bool start) { NETDEV_PSEUDO_PTZ(FocusNear(start)); }
void CBrandAliasDevice::FocusAutoOn() { NETDEV_PSEUDO_PTZ(FocusAutoOn()); }
void CBrandAliasDevice::FocusAutoOff() { NETDEV_PSEUDO_PTZ(FocusAutoOff()); }
void CBrandAliasDevice::AutopanStart() { NETDEV_PSEUDO_PTZ(AutopanStart()); }
void CBrandAliasDevice::AutopanStop() { NETDEV_PSEUDO_PTZ(AutopanStop()); }
void CBrandAliasDevice::Reset() { NETDEV_PSEUDO_PTZ(Reset()); }
void CBrandAliasDevice::CustomCommand(int code, char* text) { NETDEV_PSEUDO_PTZ(CustomCommand(code, text)); }
void CBrandAliasDevice::OSDMenu() { NETDEV_PSEUDO_PTZ(OSDMenu()); }
void CBrandAliasDevice::OSDEnter() { NETDEV_PSEUDO_PTZ(OSDEnter()); }
void CBrandAliasDevice::SetPanSpeed(int speed) { NETDEV_PSEUDO_PTZ(SetPanSpeed(speed)); }
void CBrandAliasDevice::SetTiltSpeed(int speed) { NETDEV_PSEUDO_PTZ(SetTiltSpeed(speed)); }
void CBrandAliasDevice::SetAutopanP1() { NETDEV_PSEUDO_PTZ(SetAutopanP1()); }
void CBrandAliasDevice::SetAutopanP2() { NETDEV_PSEUDO_PTZ(SetAutopanP2()); }

#undef NETDEV_PSEUDO_PTZ

// ---- IQVNetDevDioCtrl ----

HRESULT CBrandAliasDevice::InitDioCtrl(char* address, int port, char* user, char* password, char* model) {
  // Works like InitPTZCtrl but without a map: the sub-driver that identified the camera is tried
  // first, then the first one.
  int index = m_nDriverCount - 1;
  char text[128] = {}, extra[128] = {};
  if (IdentifyModel(address, port, user, password, text, extra, &index) >= 0) {
    SelectDriver(index);
    if (SubDriverRef s = Chosen(); s && s->index == index && s->dio) {
      std::string u, p;
      GetCredentials(user, password, &u, &p);
      if (s->dio->InitDioCtrl(address, port, u.data(), p.data(), model) >= 0) return S_OK;
    }
  }
  // TryBaseDIO set to 0 forbids the fallback. Choosing the first sub-driver below also redirects
  // the PTZ and profile calls, which share m_chosen.
  if (m_nDriverCount < 1 || platform::IniFile::ReadInt(m_szIniPath, "Brand", "TryBaseDIO", 1) == 0) return E_FAIL;
  SelectDriver(0);
  SubDriverRef s = Chosen();
  if (!s || s->index != 0 || !s->dio) return E_FAIL;
  std::string u, p;
  GetCredentials(user, password, &u, &p);
  return s->dio->InitDioCtrl(address, port, u.data(), p.data(), model);
}

void CBrandAliasDevice::DeinitDioCtrl() {
  if (SubDriverRef s = Chosen(); s && s->dio) s->dio->DeinitDioCtrl();
}

HRESULT CBrandAliasDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  SubDriverRef s = Chosen();
  return s && s->dio ? s->dio->GetCountsOfDioPorts(inputs, outputs) : E_FAIL;
}

HRESULT CBrandAliasDevice::GetDiStatus(int port, int* state) {
  SubDriverRef s = Chosen();
  return s && s->dio ? s->dio->GetDiStatus(port, state) : E_FAIL;
}

HRESULT CBrandAliasDevice::GetDoStatus(int port, int* state) {
  SubDriverRef s = Chosen();
  return s && s->dio ? s->dio->GetDoStatus(port, state) : E_FAIL;
}

HRESULT CBrandAliasDevice::SetDoStatus(int port, int state) {
  SubDriverRef s = Chosen();
  return s && s->dio ? s->dio->SetDoStatus(port, state) : E_FAIL;
}

ULONG CBrandAliasDevice::GetAlarmMode() {
  SubDriverRef s = Chosen();
  // The return value is a mode and has no room for an error, so 0 stands for a missing I/O part,
  // where the neighbouring methods give E_FAIL.
  return s && s->dio ? s->dio->GetAlarmMode() : 0;
}

HRESULT CBrandAliasDevice::SetAlarmInterval(ULONG interval) {
  SubDriverRef s = Chosen();
  return s && s->dio ? s->dio->SetAlarmInterval(interval) : E_FAIL;
}

// ---- IQVNetDevBrandInfo ----

HRESULT CBrandAliasDevice::GetBrandNames(char** names) {
  if (!names || !*names) return E_POINTER;
  // Appends to what the first buffer holds, so the host must pass a terminated string with room
  // for up to 127 more characters and the NUL.
  std::strcat(*names, m_szName.c_str());
  return S_OK;
}

// ---- IQVNetDevExtDataCallback ----

HRESULT CBrandAliasDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  // Needs a loaded sub-driver with this interface. Connect does not hand the callback on, so it is
  // set on the sub-driver that answers for the stream at the time of this call.
  SubDriverRef s = Streaming();
  if (!s || !s->extData) return E_FAIL;
  // Stored before the relay is installed, so the first extended sample finds it.
  m_pfnExtData = callback;
  return s->extData->SetExtDataCallback(callback ? &RelayExtData : nullptr);
}

// ---- IQVNetDevDriverInfo ----

GUID CBrandAliasDevice::GetDriverClassID() {
  // The device takes on the identity of the chosen sub-driver, so this and the ID, name and
  // version below can change after a Connect or an init call.
  SubDriverRef s = Chosen();
  return s && s->driverInfo ? s->driverInfo->GetDriverClassID() : CATID_QVNetDevDriver;
}

GUID CBrandAliasDevice::GetDriverID() {
  SubDriverRef s = Chosen();
  return s && s->driverInfo ? s->driverInfo->GetDriverID() : kDriverId;
}

HRESULT CBrandAliasDevice::GetDriverName(char* out) {
  if (SubDriverRef s = Chosen(); s && s->driverInfo) return s->driverInfo->GetDriverName(out);
  if (!out) return E_POINTER;
  // Takes 7 bytes with the NUL.
  std::strcpy(out, "Pseudo");
  return S_OK;
}

int CBrandAliasDevice::GetDriverVersion() {
  SubDriverRef s = Chosen();
  return s && s->driverInfo ? s->driverInfo->GetDriverVersion() : kDriverVersion;
}

// ---- IQVNetDevAudioOut ----

HRESULT CBrandAliasDevice::EnableAudioOut(BOOL on) {
  // Sound to the camera goes where the stream is, so it stays with the connected sub-driver.
  SubDriverRef s = Streaming();
  return s && s->audioOut ? s->audioOut->EnableAudioOut(on) : E_FAIL;
}

HRESULT CBrandAliasDevice::SendAudioOut(LONG length, char* data) {
  SubDriverRef s = Streaming();
  return s && s->audioOut ? s->audioOut->SendAudioOut(length, data) : E_FAIL;
}

HRESULT CBrandAliasDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  SubDriverRef s = Streaming();
  return s && s->audioOut ? s->audioOut->GetAudioOutFormat(out) : E_FAIL;
}

// ---- IQVNetDevStreamProfile ----

HRESULT CBrandAliasDevice::InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password,
                                           char* model) {
  char modelOut[128] = {};
  // An unknown model is given to the last sub-driver without asking the camera. The search also
  // sets the profile range, so it must come before the other profile calls.
  if (!FindDriverForModel(model, modelOut)) SelectDriver(m_nDriverCount - 1);
  SubDriverRef s = Chosen();
  // Not an error: the profiles may then come from the model list, which needs no init.
  if (!s || !s->profile) return S_OK;
  std::string u, p;
  GetCredentials(user, password, &u, &p);
  return s->profile->InitProfileCtrl(cameraId, address, port, u.data(), p.data(), modelOut);
}

// Returns from the calling method with the sub-driver's answer when it has profiles of its own;
// otherwise the lines after the macro give the model-list answer.
#define NETDEV_PSEUDO_PROFILE(call)                           \
  if (SubDriverRef s = Chosen(); s && s->profile) return s->profile->call

HRESULT CBrandAliasDevice::DeinitProfileCtrl() {
  NETDEV_PSEUDO_PROFILE(DeinitProfileCtrl());
  return S_OK;
}

HRESULT CBrandAliasDevice::LoadProfiles() {
  NETDEV_PSEUDO_PROFILE(LoadProfiles());
  std::lock_guard<std::mutex> g(m_lock);
  // The profiles were already counted by FindDriverForModel, so there is nothing to load; a count
  // of 0 means the model has none.
  return m_nProfileCount != 0 ? S_OK : E_NOTIMPL;
}

HRESULT CBrandAliasDevice::GetCountOfProfiles(int* count) {
  NETDEV_PSEUDO_PROFILE(GetCountOfProfiles(count));
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> g(m_lock);
  *count = m_nProfileCount;
  return S_OK;
}

HRESULT CBrandAliasDevice::GetProfileNameSize(int index, int* size) {
  // Written out because the model-list way below needs the same sub-driver reference.
  SubDriverRef s = Chosen();
  if (s && s->profile) return s->profile->GetProfileNameSize(index, size);
  int start, count;
  {
    // Copied so that the sub-driver is asked without the lock held.
    std::lock_guard<std::mutex> g(m_lock);
    start = m_nProfileStart;
    count = m_nProfileCount;
  }
  if (index < 0 || index >= count) return E_INVALIDARG;
  if (!size) return E_POINTER;
  char text[128] = {};
  // Profiles are neighbouring model entries: with a start of 4, profile 1 is entry 5.
  if (!s || !s->create || FAILED(s->create->GetSupportedIPCamModel(start + index, text))) return E_FAIL;
  text[sizeof text - 1] = '\0';
  *size = pseudo::ProfileNameSize(text);
  return S_OK;
}

HRESULT CBrandAliasDevice::GetProfileName(int index, char* buffer, int size) {
  SubDriverRef s = Chosen();
  if (s && s->profile) return s->profile->GetProfileName(index, buffer, size);
  int start, count;
  {
    std::lock_guard<std::mutex> g(m_lock);
    start = m_nProfileStart;
    count = m_nProfileCount;
  }
  if (index < 0 || index >= count) return E_INVALIDARG;
  if (!buffer) return E_POINTER;
  char text[128] = {};
  if (!s || !s->create || FAILED(s->create->GetSupportedIPCamModel(start + index, text))) return E_FAIL;
  text[sizeof text - 1] = '\0';
  // A size of 0 or less writes nothing and still succeeds; GetProfileNameSize tells the room
  // needed.
  if (size > 0) platform::CopyText(buffer, static_cast<size_t>(size), pseudo::ProfileName(text));
  return S_OK;
}

HRESULT CBrandAliasDevice::GetProfileSettingsSize(int index, int* size) {
  // Profiles from the model list have no settings, so the size is 1, the NUL of the empty text
  // GetProfileSettings writes.
  NETDEV_PSEUDO_PROFILE(GetProfileSettingsSize(index, size));
  std::lock_guard<std::mutex> g(m_lock);
  if (index < 0 || index >= m_nProfileCount) return E_FAIL;
  if (!size) return E_POINTER;
  *size = 1;
  return S_OK;
}

HRESULT CBrandAliasDevice::GetProfileSettings(int index, char* buffer, int size) {
  NETDEV_PSEUDO_PROFILE(GetProfileSettings(index, buffer, size));
  std::lock_guard<std::mutex> g(m_lock);
  if (index < 0 || index >= m_nProfileCount) return E_FAIL;
  if (!buffer) return E_POINTER;
  // The empty settings text, written when there is room for its NUL.
  if (size > 0) buffer[0] = '\0';
  return S_OK;
}

HRESULT CBrandAliasDevice::GetProfileCodecCapSize(int index, int* size) {
  NETDEV_PSEUDO_PROFILE(GetProfileCodecCapSize(index, size));
  // Codec capabilities come from a sub-driver's own profile interface; the model list holds
  // nothing to answer with. The same goes for the capability and settings methods below.
  return E_NOTIMPL;
}

HRESULT CBrandAliasDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  NETDEV_PSEUDO_PROFILE(GetProfileCodecCap(index, buffer, size));
  return E_NOTIMPL;
}

HRESULT CBrandAliasDevice::GetProfileCapSize(int index, const char* codec, int* size) {
  NETDEV_PSEUDO_PROFILE(GetProfileCapSize(index, codec, size));
  return E_NOTIMPL;
}

HRESULT CBrandAliasDevice::GetProfileCap(int index, const char* codec, char* buffer, int size) {
  NETDEV_PSEUDO_PROFILE(GetProfileCap(index, codec, buffer, size));
  return E_NOTIMPL;
}

HRESULT CBrandAliasDevice::SetProfileSettings(int index, char* settings) {
  NETDEV_PSEUDO_PROFILE(SetProfileSettings(index, settings));
  return E_NOTIMPL;
}

#undef NETDEV_PSEUDO_PROFILE
