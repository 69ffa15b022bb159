// Stand-in for the maker's stream library: a started handle fetches its frames from the camera its
// network settings name (the records of kSncStreamPath) on a thread of the library, hands each to
// the frame callback, and posts the end message to the handle's window when the camera ends the
// stream. Every name of its list is exported (but one in the variant built with
// SNCSTRM_LACKING_A_NAME).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "snc_stand_in.h"

namespace {

// The state of one initialized handle. The map holds it by pointer so that its address stays put
// while the map changes, since the running thread keeps a bare Session pointer; it may be freed
// only after that thread has been joined.
struct Session {
  int32_t instance = 1;
  SncFrameCallback callback = nullptr;
  void* user = nullptr;
  // Negative means no window, and then no end message is sent.
  SncWindow window = -1;
  uint32_t message = 0;
  int64_t lParam = 0;
  // Set by StopLocked and cleared only in sncStart, after the old thread has been joined; clearing
  // it earlier could let that thread run on.
  bool stopping = false;
  int fd = -1;  // the stream socket while the thread has one
  std::thread thread;
};

std::mutex g_lock;  // the sessions and every field of them
std::map<int32_t, std::unique_ptr<Session>> g_sessions;

// The caller must hold g_lock; once it is released, another thread may finalize the session.
Session* Find(int32_t handle) {
  auto it = g_sessions.find(handle);
  return it == g_sessions.end() ? nullptr : it->second.get();
}

// recv may deliver less than asked, so it is repeated until n bytes are in. A closed connection
// (0) and an error both give false.
bool ReadExactly(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Low byte first: 0x80 0x07 is 128 + 7 * 256 = 1920.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift; as an int, a value of 128 or more would be
// moved into the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The reply's head, up to the empty line (8 KiB at most); true for a 200.
bool ReadHead(int fd) {
  std::string head;
  char c = 0;
  while (head.size() < 8192) {
    // One byte at a time, so that nothing after the empty line is taken: those bytes already
    // belong to the first record.
    if (::recv(fd, &c, 1, 0) != 1) return false;
    head += c;
    if (head.ends_with("\r\n\r\n")) return head.starts_with("HTTP/1.0 200") || head.starts_with("HTTP/1.1 200");
  }
  return false;
}

// Body of a session's thread. The settings and the instance are copies made at the start, so later
// changes to them count from the next sncStart. The session outlives this function because
// sncFinalize joins the thread before freeing it.
void Receive(Session* s, int32_t handle, SncNetworkSetting net, int32_t instance) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    std::lock_guard<std::mutex> g(g_lock);
    // A stop can arrive before the socket is stored, when there is nothing to shut down yet.
    // Testing the flag under the same lock that stores the socket means such a stop is not missed.
    if (s->stopping || fd < 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    s->fd = fd;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(net.httpPort);
  net.address[sizeof net.address - 1] = '\0';
  // Only a numeric address is accepted. A failure here or in the request skips the loop but still
  // reaches the end below, so a camera that cannot be reached also leads to the end message.
  bool ok = inet_pton(AF_INET, net.address, &to.sin_addr) == 1 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (ok) {
    const std::string request = std::string("GET ") + kSncStreamPath + "?instance=" + std::to_string(instance) +
                                " HTTP/1.0\r\nHost: " + net.address + "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the camera into an error instead of a SIGPIPE that
    // would end the process.
    ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
         ReadHead(fd);
  }
  std::vector<uint8_t> data;
  while (ok) {
    uint8_t head[kSncRecordHeaderSize];
    if (!ReadExactly(fd, head, sizeof head) || std::memcmp(head, "SNCF", 4) != 0) break;
    const uint32_t length = U32(head + 16);
    // Checked before the resize, so a damaged length cannot demand a huge buffer.
    if (length > kSncMaxRecord) break;
    data.resize(length);
    // A record without data skips the read and is still handed on.
    if (length && !ReadExactly(fd, data.data(), length)) break;
    SncVideoFrame video{};
    SncAudioFrame audio{};
    // Byte 4 of the head is 1 for video; any other value is taken as audio. The callback gets both
    // structures each time, the one not concerned left at its defaults.
    if (head[4] == 1) {
      video.data = data.data();
      video.length = length;
      video.kind = head[5];
      video.keyFrame = head[6];
      video.width = U16(head + 8);
      video.height = U16(head + 10);
      video.frameRate = U16(head + 12);
      std::strcpy(video.timeStamp, "0");
    } else {
      audio.data = data.data();
      audio.length = length;
    }
    SncFrameCallback callback;
    void* user;
    {
      std::lock_guard<std::mutex> g(g_lock);
      // Callback and user are read together, so a change by sncSetCallBack never mixes an old one
      // with a new one.
      if (s->stopping) break;
      callback = s->callback;
      user = s->user;
    }
    // Called without the lock, so the callback may itself call exports such as sncStop, which take
    // it. The data lies in a buffer that the next record overwrites, so it must be copied to be
    // kept.
    if (callback) callback(&video, &audio, user);
  }
  std::lock_guard<std::mutex> g(g_lock);
  // Cleared under the lock before the close, so StopLocked cannot shut down a descriptor number
  // that has since been given to something else.
  s->fd = -1;
  ::close(fd);
  // A requested stop is silent; the message is for a stream that ended by itself.
  if (s->stopping || s->window < 0) return;
  // The message goes out with g_lock held, so the send must not wait: MSG_DONTWAIT gives it up
  // when the window's socket is full.
  const SncWindowMessage m{s->message, 0, s->lParam};
  snc_stand_in::Log("StreamEnd " + std::to_string(handle));
  (void)::send(s->window, &m, sizeof m, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Asks the session's thread to end; returns it to be joined, or an empty one on that very thread
// (which then stays in the session until a later stop from another thread).
std::thread StopLocked(Session* s) {
  s->stopping = true;
  // The shutdown wakes a recv that is waiting, while the descriptor stays open; closing it is left
  // to Receive.
  if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
  // A thread cannot join itself. Leaving it in the session also tells the callers: if s->thread is
  // still joinable after this call, they are on that thread.
  if (s->thread.joinable() && s->thread.get_id() == std::this_thread::get_id()) return {};
  return std::move(s->thread);
}

// Shared body of the simple setters. The call is logged before the handle is checked, so refused
// calls show up too. Without an apply function the value is logged and otherwise has no effect.
int32_t Set(int32_t handle, const char* what, int32_t value, void (*apply)(Session*, int32_t)) {
  std::lock_guard<std::mutex> g(g_lock);
  Session* s = Find(handle);
  snc_stand_in::Log(std::string(what) + " " + std::to_string(handle) + " " + std::to_string(value));
  if (!s) return 1;
  if (apply) apply(s, value);
  return 0;
}

}  // namespace

extern "C" {

SNCSDK_EXPORT int32_t sncInitialize(int32_t handle) {
  std::lock_guard<std::mutex> g(g_lock);
  snc_stand_in::Log("Initialize " + std::to_string(handle));
  // A second Initialize is refused, so a session whose thread may be running is never replaced.
  if (handle < 0 || Find(handle)) return 1;
  g_sessions[handle] = std::make_unique<Session>();
  return 0;
}

SNCSDK_EXPORT int32_t sncFinalize(int32_t handle) {
  // Declared outside the locked block so that the session is freed on return, after the join, and
  // not while its thread still uses it.
  std::unique_ptr<Session> s;
  std::thread t;
  {
    std::lock_guard<std::mutex> g(g_lock);
    snc_stand_in::Log("Finalize " + std::to_string(handle));
    auto it = g_sessions.find(handle);
    if (it == g_sessions.end()) return 1;
    t = StopLocked(it->second.get());
    // The session stays in the map, already told to stop; another thread must finalize it later.
    if (it->second->thread.joinable()) return 1;  // on the session's own thread
    s = std::move(it->second);
    // From here the handle is unknown to other calls, even while its thread is still ending.
    g_sessions.erase(it);
  }
  // Joined without the lock, because Receive needs g_lock to finish and both would wait forever.
  if (t.joinable()) t.join();
  return 0;
}

SNCSDK_EXPORT void sncCloseAllHandle() {
  std::vector<int32_t> handles;
  {
    std::lock_guard<std::mutex> g(g_lock);
    snc_stand_in::Log("CloseAllHandle");
    // The handles are collected first because sncFinalize takes the lock itself and erases from
    // the map being walked.
    for (auto& [h, s] : g_sessions) handles.push_back(h);
  }
  for (int32_t h : handles) sncFinalize(h);
}

SNCSDK_EXPORT int32_t sncSetVideoInstance(int32_t handle, int32_t instance) {
  return Set(handle, "SetVideoInstance", instance, [](Session* s, int32_t v) { s->instance = v; });
}
// This and the three switches below check the handle and log the value; which frames are delivered
// does not change.
SNCSDK_EXPORT int32_t sncEnableVideoStream(int32_t handle, int32_t on) { return Set(handle, "EnableVideoStream", on, nullptr); }
SNCSDK_EXPORT int32_t sncEnableAudioStream(int32_t handle, int32_t on) { return Set(handle, "EnableAudioStream", on, nullptr); }
SNCSDK_EXPORT int32_t sncEnableVideoDecode(int32_t handle, int32_t on) { return Set(handle, "EnableVideoDecode", on, nullptr); }
SNCSDK_EXPORT int32_t sncEnableAudioDecode(int32_t handle, int32_t on) { return Set(handle, "EnableAudioDecode", on, nullptr); }

// The kind is only logged; there is one callback per session, and a new one takes over from the
// next frame.
SNCSDK_EXPORT int32_t sncSetCallBack(int32_t handle, int32_t kind, SncFrameCallback callback, void* user) {
  std::lock_guard<std::mutex> g(g_lock);
  snc_stand_in::Log("SetCallBack " + std::to_string(handle) + " " + std::to_string(kind));
  Session* s = Find(handle);
  if (!s) return 1;
  s->callback = callback;
  s->user = user;
  return 0;
}

// Receive reads these when the stream ends, so they may also be set while it runs.
SNCSDK_EXPORT int32_t sncSetMessageEnd(int32_t handle, SncWindow window, uint32_t message, int64_t lParam) {
  std::lock_guard<std::mutex> g(g_lock);
  snc_stand_in::Log("SetMessageEnd " + std::to_string(handle) + " " + std::to_string(message) + " " +
                    std::to_string(lParam));
  Session* s = Find(handle);
  if (!s) return 1;
  s->window = window;
  s->message = message;
  s->lParam = lParam;
  return 0;
}

// Needs a handle with settings in the core library and a session here. A stream that is already
// running is stopped and joined first, so a second Start is a restart.
SNCSDK_EXPORT int32_t sncStart(int32_t handle) {
  SncNetworkSetting net{};
  if (snccGetNetworkSetting(handle, &net) != 0) return 1;
  std::thread old;
  {
    std::lock_guard<std::mutex> g(g_lock);
    snc_stand_in::Log("Start " + std::to_string(handle));
    Session* s = Find(handle);
    if (!s) return 1;
    old = StopLocked(s);
    if (s->thread.joinable()) return 1;  // asked on the session's own thread
  }
  if (old.joinable()) old.join();
  std::lock_guard<std::mutex> g(g_lock);
  // The lock was free during the join, so the session is looked up again: it may have been
  // finalized, or another Start may already have given it a thread.
  Session* s = Find(handle);
  if (!s || s->thread.joinable()) return 1;
  s->stopping = false;
  // Started under the lock, so the new thread waits at its first lock until s->thread is set.
  s->thread = std::thread(Receive, s, handle, net, s->instance);
  return 0;
}

SNCSDK_EXPORT int32_t sncStop(int32_t handle) {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(g_lock);
    snc_stand_in::Log("Stop " + std::to_string(handle));
    Session* s = Find(handle);
    if (!s) return 1;
    // Called from the frame callback, this gives an empty thread: the function returns 0 without
    // waiting, and the stream ends after the callback returns. From another thread, no callback
    // runs once the join is done.
    t = StopLocked(s);
  }
  if (t.joinable()) t.join();
  return 0;
}

}  // extern "C"

SNC_UNUSED_EXPORT(sncGetLibraryVersion)
SNC_UNUSED_EXPORT(sncOpenHandle)
SNC_UNUSED_EXPORT(sncCloseHandle)
SNC_UNUSED_EXPORT(sncGetCurrentFrameNum)
SNC_UNUSED_EXPORT(sncResetAudioMemory)
SNC_UNUSED_EXPORT(sncSetFrameRate)
SNC_UNUSED_EXPORT(sncSetVideoDecConvertType)
SNC_UNUSED_EXPORT(sncGetVideoDecColorType)
SNC_UNUSED_EXPORT(sncStepFrame)
SNC_UNUSED_EXPORT(sncSetPause)
SNC_UNUSED_EXPORT(sncSetRawDataType)
SNC_UNUSED_EXPORT(sncSetVideoDecodeOpt)
SNC_UNUSED_EXPORT(sncSetMessageDecodeFinish)
SNC_UNUSED_EXPORT(sncSetMessageSplitFinish)
SNC_UNUSED_EXPORT(sncEnableVideoPlay)
SNC_UNUSED_EXPORT(sncEnableAudioPlay)
SNC_UNUSED_EXPORT(sncGetVideoCodecInfo)
SNC_UNUSED_EXPORT(sncGetAudioCodecInfo)
SNC_UNUSED_EXPORT(sncGetCurrentDecVideo)
SNC_UNUSED_EXPORT(sncGetCurrentRawVideo)
SNC_UNUSED_EXPORT(sncGetCurrentDecAudio)
SNC_UNUSED_EXPORT(sncGetCurrentRawAudio)
SNC_UNUSED_EXPORT(sncSetAudioVolume)
SNC_UNUSED_EXPORT(sncGetAudioVolume)
SNC_UNUSED_EXPORT(sncSetAudioMute)
SNC_UNUSED_EXPORT(sncGetAudioMute)
SNC_UNUSED_EXPORT(sncCreateScreen)
SNC_UNUSED_EXPORT(sncSetScreenPos)
SNC_UNUSED_EXPORT(sncGetScreenHandle)
SNC_UNUSED_EXPORT(sncSetNetwork)
SNC_UNUSED_EXPORT(sncGetNetworkSetting)
SNC_UNUSED_EXPORT(sncSetStreamProtocol)
SNC_UNUSED_EXPORT(sncSetUDPMulticastMode)
SNC_UNUSED_EXPORT(sncGetUDPMulticastMode)
SNC_UNUSED_EXPORT(sncSetVideoCodec)
SNC_UNUSED_EXPORT(sncSetJPEGInterval)
SNC_UNUSED_EXPORT(sncGetCameraInfo)
SNC_UNUSED_EXPORT(sncSendCGICommand)
SNC_UNUSED_EXPORT(sncSetMemory)
SNC_UNUSED_EXPORT(sncGetMemorySetting)
SNC_UNUSED_EXPORT(sncWriteVideoStream)
SNC_UNUSED_EXPORT(sncWriteAudioStream)
SNC_UNUSED_EXPORT(sncFinalizeAll)
SNC_UNUSED_EXPORT(sncSetMessageChangeImageSize)
SNC_UNUSED_EXPORT(sncSetMessageStartRender)
SNC_UNUSED_EXPORT(sncSetSuperImpose)
SNC_UNUSED_EXPORT(sncSetMouseDrawType)
SNC_UNUSED_EXPORT(sncGetMouseDrawType)
SNC_UNUSED_EXPORT(sncGetDrawFrame)
SNC_UNUSED_EXPORT(sncCheckAudioDevice)
SNC_UNUSED_EXPORT(sncSetDrawObject)
SNC_UNUSED_EXPORT(sncSetRenderingType)
SNC_UNUSED_EXPORT(sncSetEffectiveArea)
SNC_UNUSED_EXPORT(sncSearchEdgeStream)
SNC_UNUSED_EXPORT(sncGetEdgeSearchInfo)
SNC_UNUSED_EXPORT(sncDeleteEdgeStream)
SNC_UNUSED_EXPORT(sncSetEdgePlayback)
SNC_UNUSED_EXPORT(sncSetEdgePlaybackRange)
SNC_UNUSED_EXPORT(sncSetEdgePlaybackSpeed)
#ifndef SNCSTRM_LACKING_A_NAME
SNC_UNUSED_EXPORT(sncGetEdgePlaybackCurrentTime)
#endif
