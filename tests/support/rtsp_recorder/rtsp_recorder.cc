/*
 * Keeps a log of what a driver asks of its RTSP client and plays the client's answers from a
 * script, both held in one journal behind a table of plain functions. The factory at the end makes
 * an adapter for the generation chosen at build time, which forwards its virtual calls to a shared
 * client class. Start copies the frame script and launches a thread that sends the frames first,
 * then waits for injected codes. Frames must therefore be set before Start, and a code reaches
 * only clients whose thread exists. The journal's mutex and each client's own mutex guard separate
 * state.
 */
#include "rtsp_recorder.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtsp_client/rtsp_client.h"

namespace {

struct Journal {
  std::mutex m;
  std::vector<std::string> events;
  std::deque<int> openResults;
  int videoCodec = CODEC_H264, fps = 25, width = 1280, height = 720;
  // An audio codec of 0 stands for a stream without audio and makes GetAudioFormat fail.
  int audioCodec = 0, channelValue = 0, bits = 16, rate = 8000;
  int frameCount = 0, frameCodec = CODEC_H264;
  // The canned frames' bytes and kind when a test chose them (kind below 0: key, then others).
  std::string framePayload;
  int frameKind = -1;
  int lateCallbacks = 0, frames = 0, codes = 0;
  int nextId = 1;
  bool refuseClients = false;
  // Not owned: the constructor adds a client, Close takes it out, and reset leaves the list alone.
  std::vector<class RecordingClient*> clients;
};

// The reference comes without a lock, so callers take J().m before they touch a field.
Journal& J() {
  static Journal j;
  return j;
}

// Takes the journal's mutex itself, and that mutex is not recursive: calling this with J().m held
// would deadlock.
void Record(const std::string& e) {
  std::lock_guard<std::mutex> g(J().m);
  J().events.push_back(e);
}

// The client of every generation: the adapters below put its operations in each generation's slots.
class RecordingClient {
 public:
  RecordingClient() {
    std::lock_guard<std::mutex> g(J().m);
    m_id = J().nextId++;
    J().clients.push_back(this);
  }

  virtual ~RecordingClient() = default;

  // Ends the client; the adapter then deletes itself.
  void Close() {
    // The event is written only if a thread was still running, so Stop followed by Destroy leaves
    // one Stop entry, not two. The join also has to come before the lock below, because the thread
    // needs J().m to count its last delivery.
    if (EndThread()) Record(Name() + " Stop");
    std::lock_guard<std::mutex> g(J().m);
    auto& c = J().clients;
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] == this) c.erase(c.begin() + static_cast<long>(i));
  }

  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
           int transport, const char* token) {
    char text[4096];
    // Null strings become "(null)" and a null token "-", so each field is present for readers that
    // search for " url=" or " transport=". Text beyond 4095 characters is cut off.
    std::snprintf(text, sizeof text, "%s Open ctx=%p cam=%d http=%d url=%s user=%s password=%s transport=%d token=%s",
                  Name().c_str(), ctx, cameraId, httpPort, url ? url : "(null)", user ? user : "(null)",
                  password ? password : "(null)", transport, token ? token : "-");
    Record(text);
    std::lock_guard<std::mutex> g(J().m);
    m_ctx = ctx;
    int r = 0;
    // Each Open uses up one scripted result: after pushes of -1 and 5, three calls return -1, 5
    // and 0. The event is already in the journal, so a failed Open is logged too.
    if (!J().openResults.empty()) {
      r = J().openResults.front();
      J().openResults.pop_front();
    }
    m_open = r >= 0;
    return r;
  }
  int SetStreamURI(const char* uri, int transport) {
    Record(Name() + " SetStreamURI " + (uri ? uri : "(null)") + " " + std::to_string(transport));
    return 0;
  }
  // Recorded also for a client opened and never started: a test sees an opened stream ended.
  int SetURL(const char* url) {
    Record(Name() + " SetURL " + (url ? url : "(null)"));
    return 0;
  }
  void Stop() {
    EndThread();
    // Written after the join, so the entry means that the delivery thread has ended. Unlike Close,
    // it is written even if no thread ran.
    Record(Name() + " Stop");
  }
  // True when a delivery thread was running.
  bool EndThread() {
    // The thread is moved out under the lock but joined without it, since Run needs m_m to see
    // m_stop. The move also leaves m_thread not joinable, so a later call returns false and Start
    // may launch a new thread.
    std::thread t;
    {
      std::lock_guard<std::mutex> g(m_m);
      if (m_thread.joinable()) {
        m_stop = true;
        t = std::move(m_thread);
      }
    }
    if (t.joinable()) {
      m_cv.notify_all();
      t.join();
      // Set only after the join: a callback still in progress while Stop waits is not counted as
      // late.
      m_stopped = true;
      return true;
    }
    return false;
  }
  int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
    Record(Name() + " Start");
    std::lock_guard<std::mutex> g(m_m);
    // A second Start while the thread exists is logged but keeps the first callbacks and frame
    // script.
    if (m_thread.joinable()) return 0;
    m_stop = false;
    m_stopped = false;
    m_data = data;
    m_status = status;
    int count, codec, kind;
    std::string payload;
    {
      // The lock order is m_m, then J().m. Nothing here may take m_m while holding the journal's
      // mutex. The copy also means that later script changes wait for the next Start.
      std::lock_guard<std::mutex> jg(J().m);
      count = J().frameCount;
      codec = J().frameCodec;
      payload = J().framePayload;
      kind = J().frameKind;
    }
    // Run takes m_m before its first callback, so nothing is delivered until Start has stored the
    // thread and released the lock.
    m_thread = std::thread([this, count, codec, payload = std::move(payload), kind] { Run(count, codec, payload, kind); });
    return 0;
  }
  void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) { m_ext = ext; }
  int GetVideoFormat(_tagVideoParams* params, int* fps, int* width, int* height) {
    std::lock_guard<std::mutex> g(J().m);
    // The record is the driver's live one, which its frame relay may be storing into: as the
    // host's client library, relaxed.
    if (params) StoreVideoCodec(*params, static_cast<CODEC_TYPE>(J().videoCodec));
    if (fps) *fps = J().fps;
    if (width) *width = J().width;
    if (height) *height = J().height;
    return 0;
  }
  // The values are written even when the result is -1: after a reset, bits is 16 and rate 8000
  // although the codec is 0.
  int GetAudioFormat(_tagAudioParams* params, int* channelValue, int* bits, int* rate) {
    std::lock_guard<std::mutex> g(J().m);
    if (params) StoreAudioCodec(*params, static_cast<CODEC_TYPE>(J().audioCodec));
    if (channelValue) *channelValue = J().channelValue;
    if (bits) *bits = J().bits;
    if (rate) *rate = J().rate;
    return J().audioCodec ? 0 : -1;
  }
  void SetupAudio(BOOL enable) { Record(Name() + " SetupAudio " + std::to_string(enable)); }
  BYTE* GetVideoExtraData() { return m_extra; }
  int GetVideoExtraDataSize() { return sizeof m_extra; }
  BYTE* GetAudioExtraData() { return nullptr; }
  int GetAudioExtraDataSize() { return 0; }
  BYTE GetVideoExtraFlag() { return 1; }

  void Inject(int code) {
    {
      std::lock_guard<std::mutex> g(m_m);
      // Without a thread the code is dropped, not kept for a later Start.
      if (!m_thread.joinable()) return;
      m_codes.push_back(code);
    }
    m_cv.notify_all();
  }

 private:
  std::string Name() const { return "c" + std::to_string(m_id); }

  void Run(int count, int codec, std::string payload, int chosenKind) {
    std::vector<char> canned = {0, 0, 0, 1, 0x65};
    canned.resize(64);
    std::vector<char> frame = payload.empty() ? canned : std::vector<char>(payload.begin(), payload.end());
    for (int i = 0; i < count; ++i) {
      // With no kind chosen, three frames get kinds 0, 1, 1; a chosen kind of 2 gives 2, 2, 2.
      const ULONG kind = chosenKind >= 0 ? static_cast<ULONG>(chosenKind) : (i == 0 ? 0 : 1);
      const LONG length = static_cast<LONG>(frame.size());
      {
        std::lock_guard<std::mutex> g(m_m);
        if (m_stop) return;
      }
      // The extended callback, when set, replaces the plain one. The count rises after the
      // callback returns, so a test that sees it knows the driver has finished with that frame; it
      // rises even with no callback set. Taking J().m only then lets a callback make client calls
      // that write to the journal.
      Deliver([&] {
        if (m_ext)
          m_ext(m_ctx, static_cast<CODEC_TYPE>(codec), kind, static_cast<ULONG>(i), 0, length, 25, 1280, 720,
                frame.data());
        else if (m_data)
          m_data(m_ctx, static_cast<CODEC_TYPE>(codec), kind, length, 25, 1280, 720, frame.data());
        std::lock_guard<std::mutex> g(J().m);
        ++J().frames;
      });
    }
    for (;;) {
      int code;
      {
        std::unique_lock<std::mutex> g(m_m);
        m_cv.wait(g, [this] { return m_stop || !m_codes.empty(); });
        // Stop is tested before the queue, so this run delivers no code still waiting when it is
        // told to end.
        if (m_stop) return;
        code = m_codes.front();
        m_codes.pop_front();
      }
      // Called with m_m released, so the status callback can use the client without blocking on
      // it.
      Deliver([&] {
        if (m_status) m_status(m_ctx, code);
        std::lock_guard<std::mutex> g(J().m);
        ++J().codes;
      });
    }
  }
  template <typename F>
  void Deliver(F f) {
    if (m_stopped) {
      std::lock_guard<std::mutex> g(J().m);
      ++J().lateCallbacks;
      return;
    }
    f();
  }

  int m_id;
  void* m_ctx = nullptr;
  bool m_open = false;
  std::mutex m_m;
  std::condition_variable m_cv;
  std::thread m_thread;
  bool m_stop = false;
  std::atomic<bool> m_stopped{false};
  std::deque<int> m_codes;
  PFN_DATA_CALLBACK m_data = nullptr;
  PFN_STATUS_CALLBACK m_status = nullptr;
  // Atomic because SetExtDataCallback stores it without a lock while the delivery thread may be
  // reading it.
  std::atomic<PFN_EXT_DATA_CALLBACK> m_ext{nullptr};
  BYTE m_extra[8] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f};
};

// The entries are matched to the fields of RtspRecorderApi by position alone. Several neighbours
// share a signature, such as the four counters, so a swap would compile and return the wrong
// number.
const RtspRecorderApi kApi = {
    [] {
      // nextId and clients are kept, so "c1" still names the same client after a reset. frameCodec
      // is kept too, but has no effect while frameCount is 0.
      std::lock_guard<std::mutex> g(J().m);
      J().events.clear();
      J().openResults.clear();
      J().frameCount = 0;
      J().framePayload.clear();
      J().frameKind = -1;
      J().audioCodec = 0;
      J().videoCodec = CODEC_H264;
      J().fps = 25;
      J().width = 1280;
      J().height = 720;
      J().channelValue = 0;
      J().bits = 16;
      J().rate = 8000;
      J().refuseClients = false;
      J().lateCallbacks = J().frames = J().codes = 0;
    },
    [] {
      std::lock_guard<std::mutex> g(J().m);
      return static_cast<int>(J().events.size());
    },
    [](int index, char* out, int size) {
      std::lock_guard<std::mutex> g(J().m);
      // The 0 past the end is what stops the readers' loops. Longer entries are truncated to size,
      // terminator included.
      if (index < 0 || index >= static_cast<int>(J().events.size()) || !out || size <= 0) return 0;
      std::snprintf(out, static_cast<size_t>(size), "%s", J().events[static_cast<size_t>(index)].c_str());
      return 1;
    },
    [](int r) {
      std::lock_guard<std::mutex> g(J().m);
      J().openResults.push_back(r);
    },
    [](int codec, int fps, int width, int height) {
      std::lock_guard<std::mutex> g(J().m);
      J().videoCodec = codec;
      J().fps = fps;
      J().width = width;
      J().height = height;
    },
    [](int codec, int channelValue, int bits, int rate) {
      std::lock_guard<std::mutex> g(J().m);
      J().audioCodec = codec;
      J().channelValue = channelValue;
      J().bits = bits;
      J().rate = rate;
    },
    [](int count, int codec) {
      std::lock_guard<std::mutex> g(J().m);
      J().frameCount = count;
      J().frameCodec = codec;
    },
    [](int code) {
      std::vector<RecordingClient*> clients;
      {
        // The list is copied so that Inject can take each client's m_m without J().m held; Start
        // takes the two in the opposite order, and holding both here could deadlock.
        std::lock_guard<std::mutex> g(J().m);
        clients = J().clients;
      }
      for (RecordingClient* c : clients) c->Inject(code);
    },
    [] {
      std::lock_guard<std::mutex> g(J().m);
      return J().lateCallbacks;
    },
    [] {
      std::lock_guard<std::mutex> g(J().m);
      return J().frames;
    },
    [] {
      std::lock_guard<std::mutex> g(J().m);
      return J().codes;
    },
    [] {
      std::lock_guard<std::mutex> g(J().m);
      return J().nextId - 1;
    },
    [](int refuse) {
      std::lock_guard<std::mutex> g(J().m);
      J().refuseClients = refuse != 0;
    },
    [](const char* bytes, int length, int kind) {
      std::lock_guard<std::mutex> g(J().m);
      // Null bytes or a length of 0 or less bring back the canned frame. The explicit length keeps
      // zero bytes inside the payload.
      J().framePayload = bytes && length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string();
      J().frameKind = kind;
    },
};

// The three generations' tables over the one client: what every generation has, what the Ex
// generations add, and each one's own Open and URL operation.
template <class Interface>
class Table : public Interface, public RecordingClient {
 public:
  void Destroy(int) override {
    // Close must come first, as the thread uses members that the delete destroys. The virtual
    // destructor of RecordingClient lets the delete, made from this base, destroy the whole Gen
    // object, which therefore has to come from new.
    Close();
    delete this;
  }
  // The qualified names matter: a plain Stop() would call this override again without end.
  void Stop() override { RecordingClient::Stop(); }
  int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override { return RecordingClient::Start(data, status); }
  void SetupAudio(BOOL enable) override { RecordingClient::SetupAudio(enable); }
  BYTE* GetVideoExtraData() override { return RecordingClient::GetVideoExtraData(); }
  int GetVideoExtraDataSize() override { return RecordingClient::GetVideoExtraDataSize(); }
  BYTE GetVideoExtraFlag() override { return RecordingClient::GetVideoExtraFlag(); }
};

template <class Interface>
class ExTable : public Table<Interface> {
 public:
  void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) override { RecordingClient::SetExtDataCallback(ext); }
  int GetVideoFormat(_tagVideoParams* params, int* fps, int* width, int* height) override {
    return RecordingClient::GetVideoFormat(params, fps, width, height);
  }
  int GetAudioFormat(_tagAudioParams* params, int* channelValue, int* bits, int* rate) override {
    return RecordingClient::GetAudioFormat(params, channelValue, bits, rate);
  }
};

// Built on Table directly, so it offers no extended callback or format getters, and its frames go
// through the plain data callback.
class Gen1 final : public Table<IRTSPClient> {
 public:
  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
           int transport) override {
    return RecordingClient::Open(ctx, cameraId, httpPort, url, user, password, transport, nullptr);
  }
  int SetURL(const char* url) override { return RecordingClient::SetURL(url); }
};

class Gen2 final : public ExTable<IRTSPClientEx> {
 public:
  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
           int transport) override {
    return RecordingClient::Open(ctx, cameraId, httpPort, url, user, password, transport, nullptr);
  }
};

class Gen3 final : public ExTable<IRTSPClientEx2> {
 public:
  int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
           int transport, const char* token) override {
    return RecordingClient::Open(ctx, cameraId, httpPort, url, user, password, transport, token);
  }
  int SetStreamURI(const char* uri, int transport) override { return RecordingClient::SetStreamURI(uri, transport); }
  BYTE* GetAudioExtraData() override { return RecordingClient::GetAudioExtraData(); }
  int GetAudioExtraDataSize() override { return RecordingClient::GetAudioExtraDataSize(); }
};

}  // namespace

// The generation of this build (NETDEV_RECORDER_GENERATION: 1, 2 or 3); no client while the
// journal refuses clients.
extern "C" NETDEV_EXPORT void* CreateRTSPClientFunc() {
  {
    // The lock ends with this block because the client's constructor takes the same mutex.
    std::lock_guard<std::mutex> g(J().m);
    if (J().refuseClients) return nullptr;
  }
#if NETDEV_RECORDER_GENERATION == 1
  // The cast comes before the conversion to void*, so the caller gets the address of the interface
  // part, which it can cast straight back.
  return static_cast<IRTSPClient*>(new Gen1());
#elif NETDEV_RECORDER_GENERATION == 2
  return static_cast<IRTSPClientEx*>(new Gen2());
#else
  return static_cast<IRTSPClientEx2*>(new Gen3());
#endif
}
extern "C" NETDEV_EXPORT const RtspRecorderApi* RtspRecorderGetApi() { return &kApi; }
