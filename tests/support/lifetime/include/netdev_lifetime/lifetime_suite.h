// The lifetime suite every driver library runs, as a host loads it, streaming from its fake
// camera: released without Disconnect, released inside each callback (calling every method, the
// camera's moves among them, from inside each callback), disconnected while its camera turns
// silent, trickles or stops mid-stream, and disconnected while its Connect waits on a silent or
// trickling camera or a stalled stream open; a second object of the driver acted on from inside
// the first one's callbacks, a callback waiting for another host thread's Disconnect of a second
// object, StartRecieve twice while the stream reconnects. No sanitizer report, no callback after
// the object is gone, no thread of the object left, no Disconnect or Connect held by the camera
// or by another object, no Create or Release held by another driver's UPnP search, no stream
// harmed by another driver's library that shares one with it going, no host hearing the status of
// another driver's camera that streams beside it (DriverCase::streamingBeside). A row that names stream faults
// (DriverCase::streamFaults) also has its camera go wrong after a good Connect, one fault a test: the host
// hears a status within the driver's silence limit, and frames come again once the camera behaves. The test
// library netdev_lifetime holds the cases (lifetime_tests.cc); each driver's row
// (<driver>/tests/<driver>_lifetime_row.h) gives its DriverCase and fake camera, and one program
// per group of drivers includes its rows and instantiates the suites over them
// (INSTANTIATE_TEST_SUITE_P(<Group>, DriverLifetime, ValuesIn(rows), CaseName), StreamFaultLifetime
// over StreamFaultCases(rows) and SharedLibraryLifetime over StreamingBesideCases(rows)).
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/stream_probes.h"
#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/hostile_proxy.h"
#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/thread_count.h"

namespace netdev_lifetime {

using netdev_test::HostileProxy;
using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

using netdev_test::ThreadCount;

// Whether this process has a child, running or exited and not yet reaped.
inline bool HasChildProcess() {
  siginfo_t info{};
  return !(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD);
}

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The TCP connections this network namespace has begun so far, whether they were taken or
// refused: the kernel's count of active opens.
inline long ActiveOpens() {
  std::ifstream in("/proc/net/snmp");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ActiveOpens") return std::stol(value);
  }
  return -1;
}

inline std::string ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Short gaps of a trickling camera: a limit restarted by every byte still never ends, and the test
// stays short.
inline constexpr int kTrickleGapMs = 100;

// A stall of 10 s in the middle of a stream: a driver whose silence limit is shorter tells the host
// of it before it is over, and the stall cases hold it to that rather than to the limit and a
// margin (a driver whose limit is 10 s lets such a stall pass with no status at all).
inline constexpr int kStallMs = 10000;

// What a camera does wrong in the middle of a good stream (the stream-fault case).
enum class StreamFault {
  kEndlessHeader,  // a part's header lines go on without end
  kEndlessBody,    // a part's body goes on without end
  kHugeLength,     // a part announces 2,000,000,000 bytes, far beyond any picture, and they come on
  kPictureTooBig,  // every picture is whole and well formed, and too big to take (40000 x 40000)
  kTrickle,        // the open connection goes on with the camera's bytes, one every kTrickleGapMs
  kStall,          // the open connection sends nothing more and stays open
};

// How long the stream-fault cases wait for the status of fault on a row with silence limit
// limitMs: within the limit, late by a timer's check on a loaded machine (marginMs), and a stall
// before it is over where the limit is below the stall.
inline int FaultStatusBoundMs(StreamFault fault, int limitMs, int marginMs) {
  if (fault == StreamFault::kStall && limitMs < kStallMs) return kStallMs;
  return limitMs + marginMs;
}

// A camera the driver streams from; the stream ends (so the driver reports a status) when
// EndStream is called.
class FakeCamera {
 public:
  virtual ~FakeCamera() = default;
  // Before the driver connects: the camera a Connect reaches turns hostile (a proxy in front of
  // Port() by default) and stays so. Returns the port to connect to.
  virtual int TurnBeforeConnect(HostileProxy::Mode mode) {
    m_front = std::make_unique<HostileProxy>(Port(), kTrickleGapMs);
    m_front->Turn(mode);
    return m_front->Port();
  }
  // True once a Connect has met the camera TurnBeforeConnect turned; false after timeoutMs.
  virtual bool WaitUntilConnectMeetsHostile(int timeoutMs) { return m_front && m_front->WaitUntilHostile(timeoutMs); }
  virtual int Port() = 0;
  virtual void EndStream() = 0;
  // Serves again after EndStream (called from the status callback, before the host acts).
  virtual void Resume() {}
  // Whether the driver reaches the camera over TCP, so a hostile proxy can stand in front of it.
  virtual bool OverTcp() const { return true; }
  // Makes the camera hostile (see HostileProxy); the camera behind a proxy overrides these.
  virtual void Turn(HostileProxy::Mode) {}
  // True once the driver has met the hostile camera.
  virtual bool WaitUntilHostile(int) { return false; }
  // From now on the opening of the stream (the camera's RTSP server, or its stream path) is taken
  // and never answered, while the rest of the camera answers; false when this camera cannot (the
  // case then turns the whole camera silent once its Connect has returned).
  virtual bool StallStream() { return false; }
  // After StallStream: true once the driver has begun to open the stalled stream (it waits inside
  // that open then); false while it has not, or when this camera cannot tell.
  virtual bool StreamOpenBegan() { return false; }
  // Whether StreamOpenBegan tells; a case without it allows the driver a moment instead.
  virtual bool TellsStreamOpen() const { return false; }
  // From now on the stream plays fault, on the open connection and on the new ones, until Behave;
  // false when this camera cannot. The trickle and the stall are the hostile proxy's
  // (HostileCamera), on the open connection only: new connections pass.
  virtual bool PlayFault(StreamFault) { return false; }
  // Streams well again after PlayFault.
  virtual void Behave() {}
  // The RTSP transport the host chooses for the stream-fault cases (-1: the row's), where the
  // camera's faults are played on the RTSP connection, which then has to carry the pictures.
  virtual int FaultTransport() const { return -1; }

 private:
  std::unique_ptr<HostileProxy> m_front;
};

// The request path of an HTTP request text.
inline std::string PathOf(const std::string& request) {
  const size_t start = request.find(' ') + 1;
  const size_t end = request.find_first_of(" ?", start);
  return request.substr(start, end - start);
}

// An HTTP camera on the scripted server: each page answers and closes; the stream path sends its
// head, then one frame every 10 ms until EndStream drops it.
class ScriptedHttpCamera : public FakeCamera {
 public:
  using Pages = std::function<std::string(const std::string& path)>;
  ScriptedHttpCamera(std::string streamPath, std::string streamHead, std::string frame, Pages pages)
      : m_streamPath(std::move(streamPath)), m_head(std::move(streamHead)), m_frame(std::move(frame)),
        m_pages(std::move(pages)), m_server([this](TcpConnection& c) { Serve(c); }) {}
  int Port() override { return m_server.Port(); }
  void EndStream() override { m_server.DropAll(); }
  bool StallStream() override {
    m_stalled = true;
    return true;
  }
  bool StreamOpenBegan() override { return m_stalledOpens > 0; }
  bool TellsStreamOpen() const override { return true; }
  // The camera plays the faults of a server push too (PlayServerPushFault): its parts begin with
  // partStart and part makes one from a picture; endlessStart, where given, is how a part without
  // end begins in a framing that carries more than the part's header lines. Before the driver
  // connects.
  void PlayPushFaults(std::string partStart, std::function<std::string(const std::string&)> part,
                      std::string endlessStart = "") {
    m_partStart = std::move(partStart);
    m_part = std::move(part);
    m_endlessStart = std::move(endlessStart);
  }
  bool PlayFault(StreamFault fault) override;
  void Behave() override { m_fault.Behave(); }

 private:
  void Serve(TcpConnection& c) {
    std::string request;
    if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
    const std::string path = PathOf(request);
    if (path != m_streamPath) {
      c.Send(m_pages(path));
      return;
    }
    if (m_stalled) {
      ++m_stalledOpens;
      c.WaitForDrop();
      return;
    }
    if (!c.Send(m_head)) return;
    int faultsSeen = 0;
    while (!c.Dropped() && c.Send(m_fault.Next(m_frame, &faultsSeen)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string m_streamPath, m_head, m_frame;
  Pages m_pages;
  netdev_test::PushFault m_fault;
  std::string m_partStart, m_endlessStart;
  std::function<std::string(const std::string&)> m_part;
  std::atomic<bool> m_stalled{false};
  std::atomic<int> m_stalledOpens{0};
  ScriptedTcpServer m_server;
};

inline std::string Page(const std::string& body) { return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body; }

// Plays the faults a proxy in front of a camera's stream plays on the open connection, whatever
// the protocol: the trickle and the stall (new connections pass). False for the others.
inline bool PlayProxyFault(HostileProxy& proxy, StreamFault fault) {
  if (fault != StreamFault::kTrickle && fault != StreamFault::kStall) return false;
  proxy.Turn(fault == StreamFault::kTrickle ? HostileProxy::Mode::kTrickleMidStream : HostileProxy::Mode::kStallMidStream);
  return true;
}

// A camera behind a hostile proxy: itself until turned.
class HostileCamera : public FakeCamera {
 public:
  static constexpr int kTrickleGapMs = netdev_lifetime::kTrickleGapMs;
  explicit HostileCamera(std::unique_ptr<FakeCamera> camera)
      : m_camera(std::move(camera)), m_proxy(m_camera->Port(), kTrickleGapMs) {}
  int Port() override { return m_proxy.Port(); }
  void EndStream() override { m_camera->EndStream(); }
  void Turn(HostileProxy::Mode mode) override { m_proxy.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }
  bool StallStream() override { return m_camera->StallStream(); }
  bool StreamOpenBegan() override { return m_camera->StreamOpenBegan(); }
  bool TellsStreamOpen() const override { return m_camera->TellsStreamOpen(); }
  bool PlayFault(StreamFault fault) override { return PlayProxyFault(m_proxy, fault) || m_camera->PlayFault(fault); }
  void Behave() override {
    m_proxy.Turn(HostileProxy::Mode::kPass);
    m_camera->Behave();
  }

 private:
  std::unique_ptr<FakeCamera> m_camera;
  HostileProxy m_proxy;
};

// Plays fault on a server-push camera (netdev_test::PushFault) whose parts begin with partStart
// (what comes before a part's length line: its boundary line, its type line, each with its CR LF)
// and are made by part from a JPEG picture. False for the faults of the hostile proxy.
inline bool PlayServerPushFault(netdev_test::PushFault& push, StreamFault fault, const std::string& partStart,
                                const std::function<std::string(const std::string& picture)>& part) {
  const std::string filler(2000, 'Z');
  switch (fault) {
    case StreamFault::kEndlessHeader:
      push.Play(partStart, "X-Padding: " + std::string(64, 'a') + "\r\n");
      return true;
    case StreamFault::kEndlessBody:
      push.Play(partStart + "\r\n", filler);
      return true;
    case StreamFault::kHugeLength:
      push.Play(partStart + "Content-Length: 2000000000\r\n\r\n", filler);
      return true;
    case StreamFault::kPictureTooBig:
      push.Play("", part(netdev_test::BaselineJpeg(40000, 40000, 2000)));
      return true;
    case StreamFault::kTrickle:
    case StreamFault::kStall:
      break;
  }
  return false;
}

// Plays fault on a camera that frames each picture with a header of its own giving its length
// (netdev_test::PushFault): the part without end is begun (a frame's header, and what else the
// frame's start holds) and goes on with filler, the next header never coming; the pictures too big
// to take are tooBig, whole frames framed as the camera frames them, again and again. False for
// the faults of the hostile proxy and the others.
inline bool PlayFramedPushFault(netdev_test::PushFault& push, StreamFault fault, const std::string& begun,
                                const std::string& tooBig) {
  switch (fault) {
    case StreamFault::kEndlessBody:
      push.Play(begun, std::string(2000, 'Z'));
      return true;
    case StreamFault::kPictureTooBig:
      push.Play("", tooBig);
      return true;
    default:
      return false;
  }
}

inline bool ScriptedHttpCamera::PlayFault(StreamFault fault) {
  if (!m_part) return false;
  if (fault == StreamFault::kEndlessBody && !m_endlessStart.empty()) {
    m_fault.Play(m_endlessStart, std::string(2000, 'Z'));
    return true;
  }
  return PlayServerPushFault(m_fault, fault, m_partStart, m_part);
}

// Far above any picture a fake camera sends, and below the 40000 x 40000 of the too-big fault.
inline constexpr int kMostPictureSide = 16384;

// Whether a Motion JPEG frame is a whole picture: its start marker first and its end marker
// last, as the camera sent it (a part cut short or run on loses one of them).
inline bool WholeJpeg(const char* data, long length) {
  if (!data || length < 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  return b[0] == 0xFF && b[1] == 0xD8 && b[length - 2] == 0xFF && b[length - 1] == 0xD9;
}

// Whether a picture handed on is larger than any the driver takes: by the size it is labelled
// with, or for a JPEG by its own frame header, which a camera's record or part header may label
// with another size.
inline bool OversizedPicture(CODEC_TYPE codec, const char* data, long length, int width, int height) {
  if (width > kMostPictureSide || height > kMostPictureSide) return true;
  return codec == CODEC_MJPEG && data && length > 0 &&
         netdev::JpegFrameSizeRefused(
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)));
}

// One fault a row's camera plays in the stream-fault case, and the model text the host connects
// with for it (nullptr: the row's), for a fault only one of the driver's streams meets.
struct FaultPlay {
  StreamFault fault;
  const char* model = nullptr;
};

// Every fault a server-push camera can play, the pictures too big to take with tooBigModel.
inline std::vector<FaultPlay> EveryStreamFault(const char* tooBigModel = nullptr) {
  return {{StreamFault::kEndlessHeader}, {StreamFault::kEndlessBody},
          {StreamFault::kHugeLength},    {StreamFault::kPictureTooBig, tooBigModel},
          {StreamFault::kTrickle},       {StreamFault::kStall}};
}

// The digital-I/O calls of the second thread's case, which a driver without digital I/O answers
// with a failure (E_NOTIMPL), and others besides them.
inline std::vector<std::string> NoDigitalIo(std::vector<std::string> others = {}) {
  others.insert(others.begin(),
                {"InitDioCtrl", "GetCountsOfDioPorts", "GetDiStatus", "GetDoStatus", "SetDoStatus"});
  return others;
}

// A driver of another library that shares a library with a row's driver, as the host loads it
// beside the row's (DriverCase::neighbour): what its object connects to and how.
struct Neighbour {
  const char* library = nullptr;
  const char* user = "";
  const char* password = "";
  const char* model = nullptr;
  CODEC_TYPE codec = CODEC_MJPEG;
  std::function<std::unique_ptr<FakeCamera>(const std::string& folder)> camera;
};

struct DriverCase {
  const char* name;
  const char* library;
  const char* user;
  const char* password;
  const char* model;
  CODEC_TYPE codec;
  std::function<std::unique_ptr<FakeCamera>(const std::string& folder)> camera;
  bool rtspClient = false;  // the host loads its RTSP client library into the object first
  int rtspTransport = -1;   // 0 and up: the host chooses this RTSP transport before Connect
  // The library is proxy_cam: its Create2 runs this driver (a library of the build) in devhost.
  // The driver's objects then live in another process, so "gone" also means no devhost is left.
  const char* proxiedDriver = nullptr;
  // The object plays a local source (a recording), not a camera: it has no stream that ends with
  // a status (the cases acting from the status callback are left out) and no Connect that waits on
  // a camera (the Connect cut is left out); its camera's hostile turn leaves it playing, so
  // Disconnect is timed while it plays.
  bool localSource = false;
  // The driver reports stream statuses to the host; a driver that reports none (or only long
  // after the stream stops) skips the cases that act inside the status callback.
  bool reportsStatus = true;
  // The driver's Connect exchanges nothing with the camera (it takes the stream on the video
  // thread only), so there is no Connect in flight to cut: that case is left out.
  bool connectMeetsCamera = true;
  // The driver's Disconnect tells the camera its session ends, on a connection of its own once the
  // base's Disconnect has returned: the prompt-Disconnect case also has the camera leave the
  // network (its open connections go quiet, its SYNs go unanswered), where that connection's
  // connect would wait out its own limit.
  bool disconnectMeetsCamera = false;
  // The camera's EndStream ends the stream of one object of the process only (whichever reads it
  // first): the cases with two objects act from the frame callback alone.
  bool oneStreamEnds = false;
  // The stream-fault case: the longest the driver streams without handing the host a picture
  // before it reports the stream lost (its silence limit), and the faults its camera plays. A row
  // without faults is left out of that case.
  int silenceLimitMs = 0;
  std::vector<FaultPlay> streamFaults;
  // The fixed port of the maker's that the driver's talk-back connects to, when it is not the
  // camera's own port (0): the talk-back case makes a gone camera there as well.
  int talkBackPort = 0;
  // Why the row cannot run the pace cases (a camera gone, asked at the object's one pace), where it
  // cannot; nullptr: it runs them, as every row should.
  const char* notPaced = nullptr;
  // A live camera of another address that a host's second thread identifies (CheckIPCamModel)
  // while the object streams, best one that the driver tells apart from the row's camera (another
  // family, another kind of stream), and what that identification answers. Without one the
  // identification goes to a refused port and answers a failure.
  std::function<std::unique_ptr<FakeCamera>(const std::string& folder)> sideCamera;
  HRESULT sideAnswer = S_OK;
  // The host calls of the second thread's case (by the names it times them under) that this row's
  // driver answers with a FAILED() code, before and while it streams, having nothing to do them
  // with against the row's camera; every other call of an interface the object offers that
  // answers an HRESULT succeeds. Most drivers have no digital I/O (the default); a row that
  // names its own list says why in a comment.
  std::vector<std::string> failingHostCalls = NoDigitalIo();
  // Calls whose answer the case does not check: a known fault (a success code for a call that did
  // nothing), each named with a comment in the row.
  std::vector<std::string> uncheckedHostCalls;
  // The driver of another library that the unload case streams, releases and unloads beside the
  // row's object: one sharing a library with the row's besides the device base (ipcam_sdk.so);
  // without one, a driver over the device base (appro_cam) where the row's objects are the base's.
  Neighbour neighbour;
  // The drivers of other libraries whose objects stream at once with the row's in one host process,
  // each for a host and from a camera of its own, sharing with it a library whose state is the
  // whole process's (ipcam_sdk.so): the shared-library case ends each camera's stream in turn. A
  // row that names none is left out of that case.
  std::vector<Neighbour> streamingBeside;
};

// What the host does inside a callback (Custom: the host's own action).
enum class Inside { Nothing, CallEverything, Disconnect, Release, Custom };

// A host whose callbacks act on the object once, from the first frame or the first status.
struct ActingHost {
  IQVNetDevSrcCtrl* device = nullptr;
  FakeCamera* camera = nullptr;
  Inside onData = Inside::Nothing;
  Inside onStatus = Inside::Nothing;
  std::atomic<int> frames{0}, statuses{0};
  // Pictures handed on that the camera did not send whole, or larger than any the driver takes;
  // the last status code.
  std::atomic<int> broken{0}, oversized{0}, lastStatus{-1};
  std::atomic<bool> acted{false}, actionDone{false}, released{false};
  // Set once the host's StartRecieve has returned: a host does not release or disconnect its
  // object from a callback while its own call on that object is still running on another thread.
  std::atomic<bool> started{false};
  std::atomic<int> afterRelease{0};
  // The last callback that came too late, so a failure says where it came from.
  std::atomic<int> lateStatus{-1};
  char lateThread[16] = "";
  std::mutex lateLock;
  // The row and camera port the object was connected with (the PTZ calls name them too).
  const DriverCase* row = nullptr;
  int port = 0;
  std::function<void()> custom;  // what Inside::Custom does

  void Act(Inside what) {
    if (what == Inside::Nothing || !started || acted.exchange(true)) return;
    if (what == Inside::CallEverything) {
      device->GetVideoParams();
      device->GetAudioParams();
      device->IsCamAlive();
      char model[64] = "";
      device->GetModelName(model);
      device->GetNumbsOfVideoPort();
      device->SetAudio(0);
      IQVNetDevVideoProcAmp* amp = nullptr;
      if (SUCCEEDED(device->QueryInterface(IID_IQVNetDevVideoProcAmp, reinterpret_cast<void**>(&amp)))) {
        LONG value = 0;
        amp->GetVideoProcAmp(0, &value);
        amp->Release();
      }
      MoveTheCamera();
      device->Disconnect();
    } else if (what == Inside::Disconnect) {
      device->Disconnect();
    } else if (what == Inside::Custom) {
      custom();
    } else if (what == Inside::Release) {
      // Callbacks on other threads of the object may still come while Release runs; none after.
      device->Release();
      released = true;
    }
    actionDone = true;
  }
  // A move and its stop in two directions and a preset, left to the object's release to wind down
  // (no DeinitPTZCtrl): a PTZ worker and its stop outlive the call that started them.
  void MoveTheCamera() {
    IQVNetDevPTZCtrl* ptz = nullptr;
    if (!row || FAILED(device->QueryInterface(IID_IQVNetDevPTZCtrl, reinterpret_cast<void**>(&ptz)))) return;
    _tagPTZINFO info{};
    std::string address = "127.0.0.1", user = row->user, password = row->password;
    ptz->InitPTZCtrl(1, address.data(), port, user.data(), password.data(), &info);
    ptz->PanLeft(true);
    ptz->PanLeft(false);
    ptz->ZoomIn(true);
    ptz->ZoomIn(false);
    ptz->GotoPreset(1);
    ptz->Release();
  }
  void NoteLate(int status) {
    ++afterRelease;
    lateStatus = status;
    std::lock_guard<std::mutex> g(lateLock);
    pthread_getname_np(pthread_self(), lateThread, sizeof lateThread);
  }
  // "" when no callback came late; else which kind came last, and on which thread.
  std::string Late() {
    if (afterRelease.load() == 0) return "";
    std::lock_guard<std::mutex> g(lateLock);
    const int status = lateStatus.load();
    return (status < 0 ? std::string("last late callback: a frame") : "last late callback: status " + std::to_string(status)) +
           ", thread \"" + lateThread + "\"";
  }
  static void OnData(void* user, CODEC_TYPE codec, ULONG frameType, LONG length, int, int width, int height,
                     char* data) {
    auto* h = static_cast<ActingHost*>(user);
    if (h->released) h->NoteLate(-1);
    if (frameType != FRAME_AUDIO && frameType != FRAME_EVENT) {
      if (codec == CODEC_MJPEG && !WholeJpeg(data, length)) ++h->broken;
      if (OversizedPicture(codec, data, length, width, height)) ++h->oversized;
    }
    ++h->frames;
    h->Act(h->onData);
  }
  static void OnStatus(void* user, int code) {
    auto* h = static_cast<ActingHost*>(user);
    if (h->released) h->NoteLate(code);
    h->lastStatus = code;
    ++h->statuses;
    // A status before the first frame is the stream's slow start on a loaded machine (the driver
    // reconnects by itself); the status the host acts on is the one after the stream is up.
    if (h->frames.load() == 0) return;
    if (h->onStatus != Inside::Nothing && !h->acted && h->camera) h->camera->Resume();
    h->Act(h->onStatus);
  }
};

// The object of case c, as the host's only reference: from the library's Create, or for a driver
// behind proxy_cam from its Create2.
inline IQVNetDevSrcCtrl* CreateObject(const host::DriverLibrary& lib, const DriverCase& c) {
  if (!c.proxiedDriver) return lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  using Create2Fn = HRESULT (*)(REFIID, void**, int, char*);
  auto create2 = reinterpret_cast<Create2Fn>(lib.Symbol("Create2"));
  std::string driver = host::BinFolder() + c.proxiedDriver;
  void* out = nullptr;
  if (!create2 || FAILED(create2(IID_IQVNetDevSrcCtrl, &out, 1, driver.data()))) return nullptr;
  return static_cast<IQVNetDevSrcCtrl*>(out);
}

// A new object of case c, set up as the host does before Connect (its RTSP client loaded, its
// transport chosen); nullptr when it could not be made. *failure names the first call that failed
// ("" when none did).
inline IQVNetDevSrcCtrl* PrepareObject(const host::DriverLibrary& lib, const DriverCase& c, ActingHost& host,
                                       std::string* failure) {
  failure->clear();
  auto* device = CreateObject(lib, c);
  if (!device) {
    *failure = "Create";
    return nullptr;
  }
  host.device = device;
  auto check = [&](HRESULT hr, const char* call) {
    if (hr != S_OK && failure->empty()) *failure = call;
  };
  if (c.rtspClient) {
    std::string client = host::BinFolder() + "rtsp_client.so";
    check(device->LoadRTSPClient(client.data()), "LoadRTSPClient");
  }
  if (c.rtspTransport >= 0) check(device->SetRTSPTransport(c.rtspTransport), "SetRTSPTransport");
  return device;
}

// The host's Connect of case c's object to the camera on 127.0.0.1:port.
inline HRESULT ConnectObject(IQVNetDevSrcCtrl* device, const DriverCase& c, int port, ActingHost& host) {
  host.row = &c;
  host.port = port;
  std::string address = "127.0.0.1", user = c.user, password = c.password, model = c.model ? c.model : "";
  return device->Connect(&host, address.data(), 1, port, user.data(), password.data(), 1, c.codec,
                         c.model ? model.data() : nullptr);
}

// A new object of case c connected to the camera on port, streaming to host's callbacks; nullptr
// when it could not be made. *failure names the first call that failed ("" when none did).
inline IQVNetDevSrcCtrl* StartStreaming(const host::DriverLibrary& lib, const DriverCase& c, int port,
                                        ActingHost& host, std::string* failure) {
  auto* device = PrepareObject(lib, c, host, failure);
  if (!device) return nullptr;
  auto check = [&](HRESULT hr, const char* call) {
    if (hr != S_OK && failure->empty()) *failure = call;
  };
  check(ConnectObject(device, c, port, host), "Connect");
  check(device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), "StartRecieve");
  host.started = true;
  return device;
}

// Case c's camera, behind a hostile proxy when the driver reaches it over TCP (a camera that is
// not plays hostile itself).
inline std::unique_ptr<FakeCamera> HostileCameraFor(const DriverCase& c, const std::string& folder) {
  std::unique_ptr<FakeCamera> camera = c.camera(folder);
  if (camera->OverTcp()) camera = std::make_unique<HostileCamera>(std::move(camera));
  return camera;
}

// The ways a camera turns hostile, in the order the suite and the benchmark take them.
struct HostileCase {
  const char* name;
  HostileProxy::Mode mode;
};
inline constexpr HostileCase kHostileCases[] = {
    {"silent", HostileProxy::Mode::kSilent},
    {"trickling", HostileProxy::Mode::kTrickle},
    {"stopping mid-stream", HostileProxy::Mode::kMidStream},
};

struct HostileDisconnect {
  std::string failure;  // what went wrong before Disconnect; "" when the measure was taken
  long long ms = -1;    // how long Disconnect took
};

// Streams case c from camera, turns the camera hostile (mode) and, once the driver has met it,
// times Disconnect. *device is the object (nullptr when it could not be made), disconnected when
// the measure was taken; the caller releases it.
inline HostileDisconnect DisconnectWhileHostile(const host::DriverLibrary& lib, const DriverCase& c,
                                                FakeCamera& camera, HostileProxy::Mode mode, ActingHost& host,
                                                IQVNetDevSrcCtrl*& device) {
  HostileDisconnect r;
  device = StartStreaming(lib, c, camera.Port(), host, &r.failure);
  if (!r.failure.empty()) return r;
  if (!WaitUntil([&] { return host.frames >= 2; }, 60000)) {
    r.failure = "no frames";
    return r;
  }
  camera.Turn(mode);
  if (!camera.WaitUntilHostile(30000)) {
    r.failure = "the driver never met the hostile camera";
    return r;
  }
  // Well inside the camera's wait, whichever it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  device->Disconnect();
  r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return r;
}

class DriverLifetime : public ::testing::TestWithParam<DriverCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_lib.Load(host::BinFolder() + GetParam().library)) << m_lib.Error();
    m_camera = GetParam().camera(m_folder.Path());
  }
  // A connected, streaming object whose callbacks go to host.
  IQVNetDevSrcCtrl* Streaming(ActingHost& host) {
    std::string failure;
    IQVNetDevSrcCtrl* device = StartStreaming(m_lib, GetParam(), m_camera->Port(), host, &failure);
    EXPECT_EQ(failure, "");
    return device;
  }
  // The host's Disconnect and last Release of device: every object is gone after it and no callback
  // came after the release.
  void DisconnectAndRelease(IQVNetDevSrcCtrl*& device, ActingHost& host) {
    device->Disconnect();
    host.released = true;
    EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
    EXPECT_TRUE(ObjectsGone());
    EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
  }
  // Every object of the driver is gone (and, behind proxy_cam, its devhost process).
  bool ObjectsGone() const {
    return CNetDevice::LiveObjectCount() == 0 && (!GetParam().proxiedDriver || !HasChildProcess());
  }
  host::HostFolder m_folder;
  host::DriverLibrary m_lib;
  std::unique_ptr<FakeCamera> m_camera;
};

// Disconnects and releases an object a failed check left behind, so later cases start clean.
struct ReleaseOnFailure {
  IQVNetDevSrcCtrl*& device;
  const ActingHost* host = nullptr;  // a host that may release the object from a callback
  ~ReleaseOnFailure() {
    if (!device) return;
    if (host && host->acted && (host->onData == Inside::Release || host->onStatus == Inside::Release)) {
      // The host's callback owns that release; wait for it instead of releasing twice.
      WaitUntil([this] { return host->actionDone.load(); }, 60000);
      return;
    }
    device->Disconnect();
    device->Release();
  }
};

struct ConnectCut {
  std::string failure;         // what went wrong before the measure; "" when it was taken
  HRESULT connect = S_OK;      // what the cut Connect returned
  long long disconnectMs = -1; // how long Disconnect took
  long long cutMs = -1;        // from the start of Disconnect to the return of Connect
};

// Connects case c's new object on another thread to camera, turned hostile (mode) before the
// Connect, and once the Connect waits on it, times a Disconnect and the Connect's end.
// *device is the object (nullptr when it could not be made); the caller releases it.
inline ConnectCut CutConnectInFlight(const host::DriverLibrary& lib, const DriverCase& c, FakeCamera& camera,
                                     HostileProxy::Mode mode, ActingHost& host, IQVNetDevSrcCtrl*& device) {
  using Clock = std::chrono::steady_clock;
  ConnectCut r;
  device = PrepareObject(lib, c, host, &r.failure);
  if (!r.failure.empty()) return r;
  const int port = camera.TurnBeforeConnect(mode);
  std::atomic<bool> returned{false};
  Clock::time_point end;
  std::thread connecting([&] {
    r.connect = ConnectObject(device, c, port, host);
    end = Clock::now();
    returned = true;
  });
  struct Joiner {
    std::thread& t;
    ~Joiner() { t.join(); }
  } joiner{connecting};
  if (!camera.WaitUntilConnectMeetsHostile(30000)) {
    r.failure = "the Connect never met the hostile camera";
    device->Disconnect();
    return r;
  }
  // Well inside the camera's wait, whichever it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (returned) {
    r.failure = "the Connect returned before Disconnect";
    return r;
  }
  const auto start = Clock::now();
  device->Disconnect();
  r.disconnectMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Generous: a Connect nothing cuts ends after its own limits, tens of seconds.
  if (!WaitUntil([&] { return returned.load(); }, 120000)) {
    r.failure = "the Connect never returned";
    return r;
  }
  r.cutMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  return r;
}

// ---- The stream-fault case: one test per row and fault its camera plays ----

struct StreamFaultCase {
  DriverCase row;  // with the fault's model text, where it names one
  StreamFault fault;
};

inline const char* StreamFaultName(StreamFault fault) {
  switch (fault) {
    case StreamFault::kEndlessHeader:
      return "endless_header";
    case StreamFault::kEndlessBody:
      return "endless_body";
    case StreamFault::kHugeLength:
      return "huge_length";
    case StreamFault::kPictureTooBig:
      return "picture_too_big";
    case StreamFault::kTrickle:
      return "trickle";
    case StreamFault::kStall:
      return "stall";
  }
  return "fault";
}

// Every fault of every row, in the rows' order.
template <size_t N>
std::vector<StreamFaultCase> StreamFaultCases(const DriverCase (&rows)[N]) {
  std::vector<StreamFaultCase> cases;
  for (const DriverCase& row : rows) {
    for (const FaultPlay& play : row.streamFaults) {
      StreamFaultCase c{row, play.fault};
      if (play.model) c.row.model = play.model;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

class StreamFaultLifetime : public ::testing::TestWithParam<StreamFaultCase> {};

// The rows that stream beside other drivers' objects over a library they share
// (DriverCase::streamingBeside), in the rows' order.
template <size_t N>
std::vector<DriverCase> StreamingBesideCases(const DriverCase (&rows)[N]) {
  std::vector<DriverCase> cases;
  for (const DriverCase& row : rows)
    if (!row.streamingBeside.empty()) cases.push_back(row);
  return cases;
}
// The row's object and those of the drivers streaming beside it, in one process.
class SharedLibraryLifetime : public DriverLifetime {};

// The four mid-stream faults one after the other on one object of each row that names none.
class MidStreamFaultLifetime : public ::testing::TestWithParam<DriverCase> {};

inline std::string StreamFaultCaseName(const ::testing::TestParamInfo<StreamFaultCase>& i) {
  return std::string(i.param.row.name) + "_" + StreamFaultName(i.param.fault);
}
inline void PrintTo(const StreamFaultCase& c, std::ostream* os) { *os << c.row.library; }

inline std::string CaseName(const ::testing::TestParamInfo<DriverCase>& i) { return std::string(i.param.name); }
// The row's library, which gtest prints as the test's parameter (the drivers' index check reads it).
inline void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.library; }

}  // namespace netdev_lifetime
