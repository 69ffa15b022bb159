// A test sub-plug-in for vplg_cam: every entry of the sub-plug-in interface over state of its own
// (no device behind it). Streams synthetic frames on a thread of its own, keeps PTZ, digital-I/O
// and profile state, and notes every call in a journal. Tests drive it through the RQPLGTEST_
// entries, from a handle of their own on the same file (the library then stays loaded, and its
// state with it, while the driver loads and frees it).
//
// It also checks the driver's side of the interface: a handle that is not one of its live objects
// of the right service is noted as "bad ..." in the journal and refused, and the library aborts
// when it is unloaded while a frame thread still runs or when RQPLG_SRV_Delete is called on the
// object's own frame thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rqplg/rqplg.h"

// Keeps one Globals for the whole library, on which both the driver's RQPLG_ calls and the tests'
// RQPLGTEST_ calls work. A create entry puts an object into the live set, later entries look its
// handle up there through Live, and a delete entry takes it out. Only SRV objects own a thread:
// RQPLG_SRV_StartRecieve starts RunFrames, which rereads the settings each round and calls back
// without the lock. Whoever joins that thread must have released the lock first. The DIO port
// entries need RQPLG_DIO_InitDevice first, and the entries that read or change profiles need
// RQPLG_PROFILE_GetProfiles.
#define RQPLG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using rqplg::Handle;

// Live compares this tag before it casts, so an entry of one service refuses a live handle of
// another.
enum class Kind { kSrv, kPtz, kDio, kProfile };

// Base of the objects behind the handles. It has no virtual destructor, so an object must be
// deleted through its own type, not through Object.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  Kind kind;
};

// One frame the stream thread sends, in turn with the others of the list.
struct FrameSpec {
  int media = rqplg::kMediaMjpeg;
  int frameType = 0;
  int width = 320, height = 240;
};

struct Srv : Object {
  Srv() : Object(Kind::kSrv) {}
  bool connected = false;
  std::string address;
  // Stays joinable after a stop made from the object's own callback. It must be joined before the
  // object goes, because destroying a joinable std::thread terminates the process.
  std::thread thread;
  // Atomic because RunFrames tests it at the top of its loop without the lock.
  std::atomic<bool> stop{false};
};

struct Profile {
  std::string name, settings;
};

// Settings, device state and journal in one value, so RQPLGTEST_Reset restores them together by
// assigning a fresh State. It belongs to the library and not to a handle: an image value or output
// set through one object is seen through another.
struct State {
  std::vector<std::string> models{"TC-100", "TC-200"};
  std::string searchSpec;  // "address,port,model;..."
  std::vector<std::string> searched;  // the last search's entries, as given
  std::string identify = "TC-100";     // the name GetModelName reports; "" reports none
  std::string identifyAddress;         // when set, only a connection to it is identified
  int videoKind = 0, videoRate = 25, videoWidth = 320, videoHeight = 240;
  std::vector<FrameSpec> frames;       // empty: video frames of the configured size
  int frameGapMs = 10;
  int inputs = 2, outputs = 1;
  std::vector<int> di = {0, 1}, doState = {0};
  int imageValue[4] = {128, 128, 128, 128};
  std::vector<Profile> profiles{{"Main", "Video Dimension=320x240\r\nFrame Rate=25\r\n"},
                                {"Sub", "Video Dimension=176x144\r\nFrame Rate=10\r\n"}};
  bool audioOut = false;
  long audioOutBytes = 0;
  std::string journal;
};

// These sit outside Globals because they are used without its lock: the control entries write the
// first two while frame threads read them.
std::atomic<bool> g_paused{false};
std::atomic<int> g_pendingStatus{0};
std::atomic<int> g_frameThreads{0};

// The library's state, made at its first use (nothing runs when the library is loaded).
struct Globals {
  // Guards state and objects, and the connected and address fields of each Srv. It is not
  // recursive, so the helpers that work on state, such as Note, Live and ParseFrames, expect the
  // caller to hold it already.
  std::mutex lock;
  std::condition_variable wake;
  State state;
  std::set<Object*> objects;
  // Unloading the library while a frame thread runs would run freed code on that thread.
  ~Globals() {
    if (g_frameThreads.load() != 0) {
      std::fprintf(stderr, "RQPLG_Test: unloaded while %d frame thread(s) run\n", g_frameThreads.load());
      std::abort();
    }
  }
};
Globals& G() {
  static Globals g;
  return g;
}

// The caller holds the lock, which also keeps the lines in the order in which the calls took it.
void Note(const std::string& line) { G().state.journal += line + "\n"; }

// The live object h of kind k, or null (noted) for a handle that is not one.
template <class T>
T* Live(Handle h, Kind k, const char* entry) {
  auto* o = static_cast<Object*>(h);
  // The pointer is looked up in the live set before its kind is read, so a handle that was already
  // deleted is refused without touching its memory. The caller must hold the lock, and k must be
  // the kind that belongs to T, since the cast below relies on it.
  if (!o || !G().objects.count(o) || o->kind != k) {
    Note(std::string("bad ") + entry);
    return nullptr;
  }
  return static_cast<T*>(o);
}

void CopyOut(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  // One byte is kept for the terminator: with size 4, "TC-100" is cut to "TC-". The result is
  // terminated even when it is cut.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Empty items are dropped, so "a,,b" gives two items and an empty text gives none. Callers that
// count fields therefore see a missing field as a shorter list.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

// "v:WxH" (video of the configured kind), "a" (a G.711 audio frame), "pcm0" (PCM marked as a key
// frame), "x" (a media type the interface does not know).
std::vector<FrameSpec> ParseFrames(const std::string& text) {
  std::vector<FrameSpec> out;
  for (const std::string& item : Split(text, ',')) {
    FrameSpec f;
    // The kind is taken when the list is parsed, so "video" has to be set before "frames" for the
    // items to follow it. A later change of kind leaves the parsed list as it is.
    const int videoMedia = G().state.videoKind == rqplg::kVideoMpeg4 ? rqplg::kMediaMpeg4
                           : G().state.videoKind == rqplg::kVideoH264 ? rqplg::kMediaH264
                                                                    : rqplg::kMediaMjpeg;
    f.media = videoMedia;
    if (item == "a") {
      f.media = rqplg::kMediaG711;
      f.frameType = rqplg::kFrameAudio;
      f.width = f.height = 0;
    } else if (item == "pcm0") {
      f.media = rqplg::kMediaPcm;
    } else if (item == "x") {
      f.media = 0x999;
    } else if (std::sscanf(item.c_str(), "v:%dx%d", &f.width, &f.height) != 2) {
      // An item that does not parse is left out without an error: "v:640" yields one number and is
      // dropped. If no item is left, the list is empty and RunFrames falls back to frames of the
      // configured size.
      continue;
    }
    out.push_back(f);
  }
  return out;
}

// Body of the frame thread. Each round copies the settings under the lock and releases it before
// calling back, so a callback can call entries such as RQPLG_SRV_Disconnect, which take the same
// lock. The pointers passed to the frame callback are to a buffer on this stack that the next
// round overwrites.
void RunFrames(Srv* srv, rqplg::FrameCallback frame, rqplg::StatusCallback status, void* context) {
  uint64_t stamp = 0;
  unsigned counter = 0;
  char data[64];
  while (!srv->stop) {
    std::vector<FrameSpec> specs;
    int gap;
    {
      std::unique_lock<std::mutex> g(G().lock);
      specs = G().state.frames;
      // Without a list, the frame is rebuilt from the video settings each round, so a change made
      // by a test shows from the next round on.
      if (specs.empty()) {
        FrameSpec f;
        f.media = G().state.videoKind == rqplg::kVideoMpeg4 ? rqplg::kMediaMpeg4
                  : G().state.videoKind == rqplg::kVideoH264 ? rqplg::kMediaH264
                                                           : rqplg::kMediaMjpeg;
        f.width = G().state.videoWidth;
        f.height = G().state.videoHeight;
        specs.push_back(f);
      }
      gap = G().state.frameGapMs;
    }
    // The exchange takes the code and clears it in one step, so with several frame threads a
    // single one reports it. Code 0 means nothing is pending and is never reported.
    if (const int code = g_pendingStatus.exchange(0)) {
      if (status) status(context, code);
      continue;
    }
    if (g_paused) {
      std::unique_lock<std::mutex> g(G().lock);
      // Resume or a stop ends this wait early. Otherwise it ends after the gap, and the loop then
      // looks again for a pending code, which the wait condition itself does not cover.
      G().wake.wait_for(g, std::chrono::milliseconds(gap), [&] { return srv->stop.load() || !g_paused; });
      continue;
    }
    // The counter walks the list in turn: with two items, frames 0, 2 and 4 use the first and
    // frames 1 and 3 the second.
    const FrameSpec& f = specs[counter % specs.size()];
    // A whole picture of the frame's size: SOI, a one-component frame header, a scan whose coded
    // data is the frame's number, and EOI.
    std::memset(data, 0, sizeof data);
    // Height and width go in high byte first: 240 becomes 00 F0 and 320 becomes 01 40. The same
    // bytes are sent for each media type, so an audio frame carries this picture too, with both
    // sizes 0.
    const unsigned char head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08,
                                  static_cast<unsigned char>(f.height >> 8), static_cast<unsigned char>(f.height),
                                  static_cast<unsigned char>(f.width >> 8), static_cast<unsigned char>(f.width),
                                  0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    std::memcpy(data, head, sizeof head);
    // The limit leaves two bytes for the end marker. The head is 25 bytes, so frame 0 adds the 7
    // characters of "frame 0" and the marker, 34 bytes in all; the longest counter, at 10 digits,
    // gives 43 of the 64.
    const int coded = std::snprintf(data + sizeof head, sizeof data - sizeof head - 2, "frame %u", counter);
    data[sizeof head + static_cast<size_t>(coded)] = static_cast<char>(0xFF);
    data[sizeof head + static_cast<size_t>(coded) + 1] = static_cast<char>(0xD9);
    const size_t length = sizeof head + static_cast<size_t>(coded) + 2;
    // Frames that are not audio get their type from the counter: 0 for frames 0, 10, 20 and so on,
    // 1 for those between.
    const int type = f.frameType == rqplg::kFrameAudio ? rqplg::kFrameAudio : (counter % 10 == 0 ? 0 : 1);
    // The 64-bit stamp is split into a low and a high half. At 400000 a frame the low half wraps
    // at frame 10738, whose stamp 4295200000 is sent as low 232704 and high 1.
    frame(context, f.media, type, static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp >> 32),
          static_cast<int32_t>(length), 25, f.width, f.height, data);
    ++counter;
    stamp += 400000;
    std::unique_lock<std::mutex> g(G().lock);
    // The gap is waited on the condition and not slept, so StopFrames does not have to sit out a
    // long gap.
    G().wake.wait_for(g, std::chrono::milliseconds(gap), [&] { return srv->stop.load(); });
  }
}

// Asks the object's frame thread to end; joins it unless called on it (a stop from inside the
// object's own callback), which leaves it to a later call.
void StopFrames(Srv* srv) {
  {
    // Set under the lock the frame thread waits with, so the change cannot fall between its check
    // of stop and its sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> g(G().lock);
    srv->stop = true;
  }
  G().wake.notify_all();
  // Must run without the lock: the frame thread takes it each round and could not finish while the
  // joining thread held it. A thread cannot join itself, hence the id check.
  if (srv->thread.joinable() && srv->thread.get_id() != std::this_thread::get_id()) srv->thread.join();
}

template <class T>
int CreateObject(Handle* out, Kind k, const char* entry) {
  if (!out) return 1;
  auto* o = new T();
  std::lock_guard<std::mutex> g(G().lock);
  // From here on Live accepts the handle. A null out is refused above, before anything is made or
  // noted.
  G().objects.insert(o);
  Note(entry);
  *out = o;
  (void)k;
  return 0;
}

struct Ptz : Object {
  Ptz() : Object(Kind::kPtz) {}
};
struct Dio : Object {
  Dio() : Object(Kind::kDio) {}
  // Set by RQPLG_DIO_InitDevice and cleared by RQPLG_DIO_DeinitDevice; the port entries answer 1
  // while it is false.
  bool ready = false;
};
struct ProfileObj : Object {
  ProfileObj() : Object(Kind::kProfile) {}
  // Set by RQPLG_PROFILE_GetProfiles, not by RQPLG_PROFILE_InitDevice.
  bool loaded = false;
};

// Puts the connection fields in one line, so a test can check exactly what the driver passed:
// "SRV_Connect host 80 user pass". A null info gives "SRV_Connect null".
std::string ConnectLine(const char* entry, const rqplg::ConnectInfo* info) {
  if (!info) return std::string(entry) + " null";
  return std::string(entry) + " " + info->address + " " + std::to_string(info->port) + " " + info->user + " " +
         info->password;
}

}  // namespace

// ---- control entries of the tests ----

RQPLG_EXPORT void RQPLGTEST_Reset() {
  std::lock_guard<std::mutex> g(G().lock);
  // Clears the journal and puts settings and device state back to their defaults. Live objects and
  // running frame threads stay, and the threads pick up the defaults in their next round.
  G().state = State{};
  g_paused = false;
  g_pendingStatus = 0;
}

// Keys: "models" (comma list), "search" ("address,port,model;..."), "identify" (a name, "" for
// none), "identify_address", "video" ("kind,rate,width,height"), "frames" (see ParseFrames),
// "frame_gap_ms", "dio" ("inputs,outputs"), "di" (comma list of input states). 0, or 1 for an
// unknown key or a bad value.
RQPLG_EXPORT int RQPLGTEST_Set(const char* key, const char* value) {
  if (!key || !value) return 1;
  const std::string k = key, v = value;
  std::lock_guard<std::mutex> g(G().lock);
  if (k == "models") {
    G().state.models = Split(v, ',');
  } else if (k == "search") {
    G().state.searchSpec = v;
  } else if (k == "identify") {
    G().state.identify = v;
  } else if (k == "identify_address") {
    G().state.identifyAddress = v;
  } else if (k == "video") {
    if (std::sscanf(value, "%d,%d,%d,%d", &G().state.videoKind, &G().state.videoRate, &G().state.videoWidth,
                    &G().state.videoHeight) != 4)
      return 1;
  } else if (k == "frames") {
    G().state.frames = ParseFrames(v);
  } else if (k == "frame_gap_ms") {
    G().state.frameGapMs = std::atoi(value);
  } else if (k == "dio") {
    if (std::sscanf(value, "%d,%d", &G().state.inputs, &G().state.outputs) != 2) return 1;
    // Both lists are resized to the new counts and zeroed, so "di" has to be set after "dio" or
    // its values are lost.
    G().state.di.assign(G().state.inputs, 0);
    G().state.doState.assign(G().state.outputs, 0);
  } else if (k == "di") {
    std::vector<std::string> states = Split(v, ',');
    // States beyond the number of inputs are ignored, and inputs without a given state keep
    // theirs: with two inputs, "1" changes just the first.
    for (size_t i = 0; i < states.size() && i < G().state.di.size(); ++i) G().state.di[i] = std::atoi(states[i].c_str());
  } else {
    return 1;
  }
  return 0;
}

// The journal so far (one call a line), cut to size; answers its whole length.
RQPLG_EXPORT int RQPLGTEST_Journal(char* out, int size) {
  std::lock_guard<std::mutex> g(G().lock);
  if (size > 0) CopyOut(out, static_cast<size_t>(size), G().state.journal);
  // The length leaves out the terminator, so a caller needs one byte more. A size of 0 copies
  // nothing and just asks for the length.
  return static_cast<int>(G().state.journal.size());
}

// Counts the objects of the four kinds together, so a test can see whether the driver deleted what
// it created.
RQPLG_EXPORT int RQPLGTEST_LiveObjects() {
  std::lock_guard<std::mutex> g(G().lock);
  return static_cast<int>(G().objects.size());
}

RQPLG_EXPORT int RQPLGTEST_FrameThreads() { return g_frameThreads.load(); }

// The stream ends: the frame threads report code once and send nothing until RQPLGTEST_Resume.
RQPLG_EXPORT void RQPLGTEST_EndStream(int code) {
  // Pausing comes before the code is set. In the other order a thread could report the end and
  // then still send a frame before it saw the pause.
  g_paused = true;
  g_pendingStatus = code;
  G().wake.notify_all();
}

RQPLG_EXPORT void RQPLGTEST_Resume() {
  g_paused = false;
  G().wake.notify_all();
}

// ---- the sub-plug-in interface ----

RQPLG_EXPORT void RQPLG_GetVersion(unsigned char* major, unsigned char* minor) {
  if (major) *major = rqplg::kVersionMajor;
  if (minor) *minor = rqplg::kVersionMinor;
}

RQPLG_EXPORT int RQPLG_SRV_Create(Handle* out) { return CreateObject<Srv>(out, Kind::kSrv, "SRV_Create"); }

// Ends an SRV object, and the PTZ object too (the interface has no delete entry of its own for it).
RQPLG_EXPORT void RQPLG_SRV_Delete(Handle* inout) {
  if (!inout || !*inout) return;
  Object* o = static_cast<Object*>(*inout);
  {
    std::lock_guard<std::mutex> g(G().lock);
    // The set is searched before the kind is read, so a handle already deleted is refused unread.
    // DIO and profile handles are refused here because they have delete entries of their own.
    if (!G().objects.count(o) || (o->kind != Kind::kSrv && o->kind != Kind::kPtz)) {
      Note("bad SRV_Delete");
      return;
    }
    Note(o->kind == Kind::kSrv ? "SRV_Delete srv" : "SRV_Delete ptz");
  }
  if (o->kind == Kind::kSrv) {
    auto* srv = static_cast<Srv*>(o);
    // Checked before StopFrames, which would skip the join on this thread and let the object be
    // freed beneath its own running loop.
    if (srv->thread.joinable() && srv->thread.get_id() == std::this_thread::get_id()) {
      std::fprintf(stderr, "RQPLG_Test: RQPLG_SRV_Delete on the object's own frame thread\n");
      std::abort();
    }
    // The lock was released above for this call, since the frame thread needs it to finish. The
    // object stays in the live set until the thread has ended.
    StopFrames(srv);
  }
  std::lock_guard<std::mutex> g(G().lock);
  G().objects.erase(o);
  // Deleted through the real type, because Object has no virtual destructor. Clearing the caller's
  // handle afterwards makes a second delete through it do nothing.
  if (o->kind == Kind::kSrv)
    delete static_cast<Srv*>(o);
  else
    delete static_cast<Ptz*>(o);
  *inout = nullptr;
}

RQPLG_EXPORT int RQPLG_SRV_GetCountOfSupportedModels(Handle h, int* count) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_GetCountOfSupportedModels") || !count) return 1;
  *count = static_cast<int>(G().state.models.size());
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetSupportedModelInfo(Handle h, int index, char model[128]) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_GetSupportedModelInfo") || !model) return 1;
  if (index < 0 || index >= static_cast<int>(G().state.models.size())) return 1;
  CopyOut(model, 128, G().state.models[index]);
  return 0;
}

RQPLG_EXPORT int RQPLG_SEEKER_Search(Handle h, int mode) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SEEKER_Search")) return 1;
  Note("SEEKER_Search " + std::to_string(mode));
  // The result is a copy made now. A later change of "search" does not show until the next search,
  // and before the first one the count is 0.
  G().state.searched = Split(G().state.searchSpec, ';');
  return 0;
}

RQPLG_EXPORT int RQPLG_SEEKER_GetCountOfSearchedDevs(Handle h, int* count) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SEEKER_GetCountOfSearchedDevs") || !count) return 1;
  *count = static_cast<int>(G().state.searched.size());
  return 0;
}

RQPLG_EXPORT int RQPLG_SEEKER_GetSearchedDevInfo(Handle h, int index, char address[32], int* port, char model[32]) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SEEKER_GetSearchedDevInfo") || !address || !port || !model) return 1;
  if (index < 0 || index >= static_cast<int>(G().state.searched.size())) return 1;
  // As Split drops empty fields, an entry such as "cam,80," has two fields and fails just like one
  // with too few commas. The count still includes it, so its index stays taken.
  const std::vector<std::string> fields = Split(G().state.searched[index], ',');
  if (fields.size() != 3) return 1;  // an entry the test marks as failing
  CopyOut(address, 32, fields[0]);
  *port = std::atoi(fields[1].c_str());
  CopyOut(model, 32, fields[2]);
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_Connect(Handle h, rqplg::ConnectInfo* info) {
  std::lock_guard<std::mutex> g(G().lock);
  Srv* srv = Live<Srv>(h, Kind::kSrv, "SRV_Connect");
  // Noted before the checks, so a refused call also leaves its line, after the "bad SRV_Connect"
  // one if the handle was the reason.
  Note(ConnectLine("SRV_Connect", info));
  if (!srv || !info) return 1;
  srv->connected = true;
  // Kept for RQPLG_SRV_GetModelName, which compares it with "identify_address".
  srv->address = info->address;
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetModelName(Handle h, char name[256], char text[256]) {
  std::lock_guard<std::mutex> g(G().lock);
  Srv* srv = Live<Srv>(h, Kind::kSrv, "SRV_GetModelName");
  if (!srv || !name) return 1;
  // The name is emptied first, so a refused identification leaves an empty string and not the
  // caller's old bytes. The text is filled even then.
  name[0] = '\0';
  if (text) CopyOut(text, 256, "RQPLG_Test device");
  const bool known = G().state.identifyAddress.empty() || G().state.identifyAddress == srv->address;
  // Answers 7 when the device is not identified, apart from 1 for a bad call. With
  // "identify_address" set to "cam-a", a connection to "cam-b" gets 7.
  if (!srv->connected || !known || G().state.identify.empty()) return 7;
  CopyOut(name, 256, G().state.identify);
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_Disconnect(Handle h) {
  Srv* srv;
  {
    std::lock_guard<std::mutex> g(G().lock);
    srv = Live<Srv>(h, Kind::kSrv, "SRV_Disconnect");
    Note("SRV_Disconnect");
    if (!srv) return 1;
    srv->connected = false;
  }
  // Called after the lock is released, as the join requires. When the call comes from the object's
  // own frame callback, the thread is only told to stop and is joined by a later stop, start or
  // delete.
  StopFrames(srv);
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_SetProfileName(Handle h, const char* profileName) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_SetProfileName")) return 1;
  Note(std::string("SRV_SetProfileName ") + (profileName ? profileName : "(null)"));
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_SetProtocol(Handle h, int transport) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_SetProtocol")) return 1;
  Note("SRV_SetProtocol " + std::to_string(transport));
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_StartRecieve(Handle h, rqplg::FrameCallback frame, rqplg::StatusCallback status,
                                        void* context) {
  Srv* srv;
  {
    std::lock_guard<std::mutex> g(G().lock);
    srv = Live<Srv>(h, Kind::kSrv, "SRV_StartRecieve");
    Note("SRV_StartRecieve");
    if (!srv || !frame) return 1;
  }
  StopFrames(srv);  // a stream of an earlier StartRecieve ends first
  if (srv->thread.joinable()) return 1;  // still running its own callback
  // StopFrames has just raised the flag, so it must be lowered before the new thread starts, or
  // RunFrames would return at once.
  srv->stop = false;
  // Counted before the thread exists, so RQPLGTEST_FrameThreads already includes it when this
  // entry returns. The thread takes itself off the count after RunFrames has returned.
  ++g_frameThreads;
  srv->thread = std::thread([srv, frame, status, context] {
    RunFrames(srv, frame, status, context);
    --g_frameThreads;
  });
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetVideoConfig(Handle h, int* kind, int* frameRate, int* width, int* height) {
  std::lock_guard<std::mutex> g(G().lock);
  // These are the "video" settings, even while a "frames" list sends other sizes.
  if (!Live<Srv>(h, Kind::kSrv, "SRV_GetVideoConfig") || !kind || !frameRate || !width || !height) return 1;
  *kind = G().state.videoKind;
  *frameRate = G().state.videoRate;
  *width = G().state.videoWidth;
  *height = G().state.videoHeight;
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetAudioConfig(Handle h, int* codec, int* channels, int* sampleRate, int* bits,
                                          int* bitRate) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_GetAudioConfig") || !codec || !channels || !sampleRate || !bits || !bitRate)
    return 1;
  *codec = rqplg::kMediaG711;
  *channels = 1;
  *sampleRate = 8000;
  *bits = 8;
  *bitRate = 64000;
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetVideoProcAmpRange(Handle h, int property, int32_t* min, int32_t* max, int32_t* step,
                                                int32_t* def) {
  std::lock_guard<std::mutex> g(G().lock);
  // The limit of 3 matches the four slots of imageValue, which the get and set entries index with
  // the same property numbers.
  if (!Live<Srv>(h, Kind::kSrv, "SRV_GetVideoProcAmpRange") || property < 0 || property > 3) return 1;
  if (!min || !max || !step || !def) return 1;
  *min = 0;
  *max = 255 - property;  // each property its own range, so a swapped property shows
  *step = 1;
  *def = 128;
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetVideoProcAmp(Handle h, int property, int32_t* value) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_GetVideoProcAmp") || property < 0 || property > 3 || !value) return 1;
  *value = G().state.imageValue[property];
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_SetVideoProcAmp(Handle h, int property, int32_t value) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_SetVideoProcAmp") || property < 0 || property > 3) return 1;
  if (value < 0 || value > 255) return 1;
  G().state.imageValue[property] = value;
  Note("SRV_SetVideoProcAmp " + std::to_string(property) + " " + std::to_string(value));
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_EnableAudioOut(Handle h, int enable) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_EnableAudioOut")) return 1;
  G().state.audioOut = enable != 0;
  Note("SRV_EnableAudioOut " + std::to_string(enable));
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_SendAudioOut(Handle h, int32_t length, char* data) {
  std::lock_guard<std::mutex> g(G().lock);
  // Sending is refused until RQPLG_SRV_EnableAudioOut has turned the output on. The switch is part
  // of the shared state, so one object can turn it on for another. The samples themselves are not
  // read; the journal shows the length.
  if (!Live<Srv>(h, Kind::kSrv, "SRV_SendAudioOut") || !G().state.audioOut || length <= 0 || !data) return 1;
  G().state.audioOutBytes += length;
  Note("SRV_SendAudioOut " + std::to_string(length));
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetAudioOutFormat(Handle h, int* codec, int* channels, int* sampleRate, int* bits,
                                             int* bitRate) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Srv>(h, Kind::kSrv, "SRV_GetAudioOutFormat") || !codec || !channels || !sampleRate || !bits || !bitRate)
    return 1;
  *codec = rqplg::kMediaG711Mu;
  *channels = 1;
  *sampleRate = 8000;
  *bits = 8;
  *bitRate = 64000;
  return 0;
}

RQPLG_EXPORT int RQPLG_PTZ_Create(Handle* out) { return CreateObject<Ptz>(out, Kind::kPtz, "PTZ_Create"); }

// What the stand-in offers: every flag, autopan and reset; pan 1 to 8 from 4, tilt 2 to 6 from 3,
// 16 presets, no text (in the record's field order).
constexpr rqplg::PtzCaps kPtzCaps = {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1, 1, 8, 4, 2, 6, 3, 16, nullptr};

RQPLG_EXPORT int RQPLG_PTZ_InitDevice(Handle h, rqplg::ConnectInfo* info, rqplg::PtzCaps* caps) {
  std::lock_guard<std::mutex> g(G().lock);
  // Noted before the handle check, so here the "bad" line follows the call's own line. A null info
  // is noted but does not fail the call, while a null caps does.
  Note(ConnectLine("PTZ_InitDevice", info));
  if (!Live<Ptz>(h, Kind::kPtz, "PTZ_InitDevice") || !caps) return 1;
  *caps = kPtzCaps;
  return 0;
}

RQPLG_EXPORT int RQPLG_PTZ_DeinitDevice(Handle h) {
  std::lock_guard<std::mutex> g(G().lock);
  Note("PTZ_DeinitDevice");
  return Live<Ptz>(h, Kind::kPtz, "PTZ_DeinitDevice") ? 0 : 1;
}

RQPLG_EXPORT int RQPLG_PTZ_SendCommand(Handle h, int command, int value) {
  std::lock_guard<std::mutex> g(G().lock);
  if (!Live<Ptz>(h, Kind::kPtz, "PTZ_SendCommand")) return 1;
  // The command has no effect on any state; the journal line is what a test can check.
  Note("PTZ_SendCommand " + std::to_string(command) + " " + std::to_string(value));
  return 0;
}

RQPLG_EXPORT int RQPLG_DIO_Create(Handle* out) { return CreateObject<Dio>(out, Kind::kDio, "DIO_Create"); }

RQPLG_EXPORT void RQPLG_DIO_Delete(Handle* inout) {
  if (!inout || !*inout) return;
  // A Dio has no thread to join, so the check, the removal and the delete fit under one lock,
  // unlike in RQPLG_SRV_Delete.
  std::lock_guard<std::mutex> g(G().lock);
  Dio* dio = Live<Dio>(*inout, Kind::kDio, "DIO_Delete");
  if (!dio) return;
  Note("DIO_Delete");
  G().objects.erase(dio);
  delete dio;
  *inout = nullptr;
}

RQPLG_EXPORT int RQPLG_DIO_InitDevice(Handle h, rqplg::ConnectInfo* info) {
  std::lock_guard<std::mutex> g(G().lock);
  Note(ConnectLine("DIO_InitDevice", info));
  Dio* dio = Live<Dio>(h, Kind::kDio, "DIO_InitDevice");
  if (!dio || !info) return 1;
  dio->ready = true;
  return 0;
}

RQPLG_EXPORT int RQPLG_DIO_DeinitDevice(Handle h) {
  std::lock_guard<std::mutex> g(G().lock);
  Note("DIO_DeinitDevice");
  Dio* dio = Live<Dio>(h, Kind::kDio, "DIO_DeinitDevice");
  if (!dio) return 1;
  dio->ready = false;
  return 0;
}

RQPLG_EXPORT int RQPLG_DIO_GetCountOfDioPorts(Handle h, int* inputs, int* outputs) {
  std::lock_guard<std::mutex> g(G().lock);
  Dio* dio = Live<Dio>(h, Kind::kDio, "DIO_GetCountOfDioPorts");
  if (!dio || !dio->ready || !inputs || !outputs) return 1;
  *inputs = G().state.inputs;
  *outputs = G().state.outputs;
  return 0;
}

RQPLG_EXPORT int RQPLG_DIO_GetDiStatus(Handle h, int index, int* state) {
  std::lock_guard<std::mutex> g(G().lock);
  Dio* dio = Live<Dio>(h, Kind::kDio, "DIO_GetDiStatus");
  // The index is checked against the list itself, which "dio" sizes together with the count
  // reported by RQPLG_DIO_GetCountOfDioPorts.
  if (!dio || !dio->ready || !state || index < 0 || index >= static_cast<int>(G().state.di.size())) return 1;
  *state = G().state.di[index];
  return 0;
}

RQPLG_EXPORT int RQPLG_DIO_GetDoStatus(Handle h, int index, int* state) {
  std::lock_guard<std::mutex> g(G().lock);
  Dio* dio = Live<Dio>(h, Kind::kDio, "DIO_GetDoStatus");
  if (!dio || !dio->ready || !state || index < 0 || index >= static_cast<int>(G().state.doState.size())) return 1;
  *state = G().state.doState[index];
  return 0;
}

RQPLG_EXPORT int RQPLG_DIO_SetDoStatus(Handle h, int index, int state) {
  std::lock_guard<std::mutex> g(G().lock);
  Dio* dio = Live<Dio>(h, Kind::kDio, "DIO_SetDoStatus");
  if (!dio || !dio->ready || index < 0 || index >= static_cast<int>(G().state.doState.size())) return 1;
  // Stored as given and read back by RQPLG_DIO_GetDoStatus through any ready DIO object.
  G().state.doState[index] = state;
  Note("DIO_SetDoStatus " + std::to_string(index) + " " + std::to_string(state));
  return 0;
}

RQPLG_EXPORT int RQPLG_PROFILE_Create(Handle* out) {
  return CreateObject<ProfileObj>(out, Kind::kProfile, "PROFILE_Create");
}

RQPLG_EXPORT void RQPLG_PROFILE_Delete(Handle* inout) {
  if (!inout || !*inout) return;
  std::lock_guard<std::mutex> g(G().lock);
  ProfileObj* p = Live<ProfileObj>(*inout, Kind::kProfile, "PROFILE_Delete");
  if (!p) return;
  Note("PROFILE_Delete");
  G().objects.erase(p);
  delete p;
  *inout = nullptr;
}

RQPLG_EXPORT int RQPLG_PROFILE_InitDevice(Handle h, rqplg::ConnectInfo* info) {
  std::lock_guard<std::mutex> g(G().lock);
  Note(ConnectLine("PROFILE_InitDevice", info));
  // Reads as (live and info) ? 0 : 1. The profiles are still not loaded after this call.
  return Live<ProfileObj>(h, Kind::kProfile, "PROFILE_InitDevice") && info ? 0 : 1;
}

// Answers 5 (which the driver hands to the host unchanged) when the profiles were never loaded.
RQPLG_EXPORT int RQPLG_PROFILE_DeinitDevice(Handle h) {
  std::lock_guard<std::mutex> g(G().lock);
  Note("PROFILE_DeinitDevice");
  ProfileObj* p = Live<ProfileObj>(h, Kind::kProfile, "PROFILE_DeinitDevice");
  if (!p) return 1;
  // The old flag is read before it is cleared, so a second call in a row answers 5.
  const bool was = p->loaded;
  p->loaded = false;
  return was ? 0 : 5;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfiles(Handle h) {
  std::lock_guard<std::mutex> g(G().lock);
  ProfileObj* p = Live<ProfileObj>(h, Kind::kProfile, "PROFILE_GetProfiles");
  if (!p) return 1;
  p->loaded = true;
  return 0;
}

namespace {
// The loaded profile object h's profile at index, or null.
Profile* ProfileAt(Handle h, int index, const char* entry) {
  // The caller must hold the lock for as long as it uses the returned pointer, since
  // RQPLGTEST_Reset replaces the profile list. A bad handle is noted in the journal; a bad index
  // or profiles not yet loaded just give null.
  ProfileObj* p = Live<ProfileObj>(h, Kind::kProfile, entry);
  if (!p || !p->loaded || index < 0 || index >= static_cast<int>(G().state.profiles.size())) return nullptr;
  return &G().state.profiles[index];
}
// Counts the terminator, so the answer can be used directly as the buffer size for the matching
// copy entry: "Main" gives 5.
int SizeOf(const std::string& text, int* size) {
  if (!size) return 1;
  *size = static_cast<int>(text.size() + 1);
  return 0;
}
// A buffer that is too small gets a cut text and still the answer 0: "Main" with size 3 becomes
// "Ma".
int CopyTo(const std::string& text, char* out, int size) {
  if (!out || size <= 0) return 1;
  CopyOut(out, static_cast<size_t>(size), text);
  return 0;
}
// The size entry and the text entry both build from this function, so they agree: 13 characters,
// reported as 14.
std::string CodecCaps() { return "MJPEG\r\nH264\r\n"; }
// The length depends on the selector's digits: 2 gives a size of 26 and 10 gives 27, so the size
// has to be asked with the same selector as the text.
std::string CapText(int selector) { return "Selector=" + std::to_string(selector) + "\r\nQuality=1-5\r\n"; }
}  // namespace

RQPLG_EXPORT int RQPLG_PROFILE_GetCountOfProfiles(Handle h, int* count) {
  std::lock_guard<std::mutex> g(G().lock);
  ProfileObj* p = Live<ProfileObj>(h, Kind::kProfile, "PROFILE_GetCountOfProfiles");
  if (!p || !p->loaded || !count) return 1;
  *count = static_cast<int>(G().state.profiles.size());
  return 0;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfileNameSize(Handle h, int index, int* size) {
  std::lock_guard<std::mutex> g(G().lock);
  Profile* p = ProfileAt(h, index, "PROFILE_GetProfileNameSize");
  return p ? SizeOf(p->name, size) : 1;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfileName(Handle h, int index, char* name, int size) {
  std::lock_guard<std::mutex> g(G().lock);
  Profile* p = ProfileAt(h, index, "PROFILE_GetProfileName");
  return p ? CopyTo(p->name, name, size) : 1;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfileSize(Handle h, int index, int* size) {
  std::lock_guard<std::mutex> g(G().lock);
  Profile* p = ProfileAt(h, index, "PROFILE_GetProfileSize");
  return p ? SizeOf(p->settings, size) : 1;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfile(Handle h, int index, char* settings, int size) {
  std::lock_guard<std::mutex> g(G().lock);
  Profile* p = ProfileAt(h, index, "PROFILE_GetProfile");
  return p ? CopyTo(p->settings, settings, size) : 1;
}

RQPLG_EXPORT int RQPLG_PROFILE_SetProfile(Handle h, int index, const char* settings) {
  std::lock_guard<std::mutex> g(G().lock);
  Profile* p = ProfileAt(h, index, "PROFILE_SetProfile");
  if (!p || !settings) return 1;
  // Replaces the whole text, so a size asked earlier may no longer fit. The journal holds only the
  // index; the text is read back through RQPLG_PROFILE_GetProfile.
  p->settings = settings;
  Note("PROFILE_SetProfile " + std::to_string(index));
  return 0;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfileCodecCapSize(Handle h, int index, int* size) {
  std::lock_guard<std::mutex> g(G().lock);
  // The index has to name an existing profile, though the text is the same for each.
  return ProfileAt(h, index, "PROFILE_GetProfileCodecCapSize") ? SizeOf(CodecCaps(), size) : 1;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfileCodecCap(Handle h, int index, char* text, int size) {
  std::lock_guard<std::mutex> g(G().lock);
  return ProfileAt(h, index, "PROFILE_GetProfileCodecCap") ? CopyTo(CodecCaps(), text, size) : 1;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfileCapSize(Handle h, int index, int selector, int* size) {
  std::lock_guard<std::mutex> g(G().lock);
  return ProfileAt(h, index, "PROFILE_GetProfileCapSize") ? SizeOf(CapText(selector), size) : 1;
}

RQPLG_EXPORT int RQPLG_PROFILE_GetProfileCap(Handle h, int index, int selector, char* text, int size) {
  std::lock_guard<std::mutex> g(G().lock);
  // The selector is not checked: whatever value comes in is written into the text, so a test can
  // see that the driver passed it on.
  return ProfileAt(h, index, "PROFILE_GetProfileCap") ? CopyTo(CapText(selector), text, size) : 1;
}
