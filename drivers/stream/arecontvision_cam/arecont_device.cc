/*
 * Drives an Arecont Vision camera over HTTP: finds cameras by a broadcast probe, identifies them,
 * opens the multipart video stream, and handles image values and the auxiliary input and output.
 * Connect takes the stream choice from the model text, GetStreamProps asks for size and quality,
 * and AfterConnect folds these into one request text kept under a lock. BeforeVideoStreaming sends
 * that text and checks the first two reply lines, leaving the rest in m_input for
 * StreamingVideoData. Digital I/O goes through m_dio, which Disconnect and StopObjectThreads stop
 * before calling the base.
 */
#include "arecont_device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arecont_texts.h"
#include "common/cgi_exchange.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "framework_a/model_names.h"
#include "platform/datagram.h"
#include "platform/log.h"
#include "platform/socket_set.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "stream_readers/byte_marker.h"
#include "stream_readers/multipart_stream.h"

namespace {

using netdev::CgiAnswer;
using netdev::CgiGet;
using netdev::CgiTarget;

constexpr int kCgiWaitMs = 5000;
constexpr size_t kCgiReplySize = 1024;
constexpr size_t kRegisterReplySize = 256;
constexpr uint32_t kReplyLineWaitMs = 5000;
constexpr size_t kReplyLineLimit = 2048;
constexpr uint32_t kSearchMinWaitMs = 500;
constexpr size_t kTokenLength = 31;
constexpr size_t kAuxWordLength = 255;

// The image values these cameras have; the others are no property of theirs.
struct ImageControl {
  LONG property;
  const char* name;
  LONG min, max, step, def;
};
// The name serves twice: it goes into the get and set queries, and with "=" behind it is the key
// looked for in the answer.
constexpr ImageControl kImageControls[] = {{0, "brightness", -99, 99, 1, 5}, {3, "saturation", 0, 125, 1, 100}};

const ImageControl* FindImageControl(LONG property) {
  for (const ImageControl& c : kImageControls)
    if (c.property == property) return &c;
  return nullptr;
}

// The generator is thread_local, so threads draw numbers without a lock. Both ends of the range, 1
// and 1000, can come up.
int SessionNumber() {
  static thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 1000)(generator);
}

// One reply line of the stream's opening (up to CR LF, at most kReplyLineLimit bytes, within one
// wait); nullopt when it does not come whole.
std::optional<std::string> ReadReplyLine(stream_readers::CStreamInput& in) {
  // One deadline covers the whole line, so a camera that sends it byte by byte does not gain a
  // fresh wait with each byte.
  const platform::Deadline deadline = platform::Deadline::After(kReplyLineWaitMs);
  for (;;) {
    const auto pending = in.Pending();
    if (auto at = stream_readers::FindMarker(pending.first(std::min(pending.size(), kReplyLineLimit)), "\r\n")) {
      // The text is copied before Consume because pending is a view of the input's own bytes. For
      // "HTTP/1.1 200 OK" the marker is at 15, so 17 bytes are consumed and the next call starts
      // at the following line.
      std::string line(reinterpret_cast<const char*>(pending.data()), *at);
      in.Consume(*at + 2);
      return line;
    }
    // The size is tested before more is read: once the limit is reached without a CR LF, waiting
    // for further bytes cannot help, as the search above looks no further.
    if (pending.size() >= kReplyLineLimit || in.More(deadline) != platform::RecvStatus::kData) return std::nullopt;
  }
}

}  // namespace

CArecontVisionDevice::CArecontVisionDevice() : CArecontVisionDevice(netdev::LoadDefaultLogin()) {}

CArecontVisionDevice::CArecontVisionDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("Arecont Vision", login.user.c_str(), login.password.c_str(), 1) {
  // No picture for as long as one read of a silent camera waits: the stream is lost.
  SetPictureSilenceLimit(stream_readers::kArecontMultipart.readWaitMs);
}

// ---------------------------------------------------------------------------------------------
// Search and identification

HRESULT CArecontVisionDevice::SearchIPCam(int waitMs, int* count) {
  // Fills the searched-device list and returns S_OK even when the socket cannot be opened or the
  // probe cannot be sent; the count is then that of the list just cleared. A waitMs of zero or
  // less selects the default wait.
  if (!count) return E_POINTER;
  ClearSearchedDevInfo();
  const uint32_t wait = waitMs > 0 ? static_cast<uint32_t>(waitMs) : kDefaultSearchWaitMs;
  platform::DatagramSocket sock;
  // The socket is entered among the exchange sockets so that a release can end the receive loop
  // early; it is taken out again once the search is done.
  if (sock.Open() && sock.SetBroadcast() && ExchangeSockets()->Add(sock.Fd())) {
    const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, arecont::kSearchPort);
    // Every reply that comes within the wait is taken (at least the half second a camera needs).
    const platform::Deadline deadline = platform::Deadline::After(std::max(wait, kSearchMinWaitMs));
    // Each replying camera is asked its model over HTTP on a thread of its own while the replies
    // come, and every question ends with the wait: a camera that answers the probe but not HTTP is
    // listed without its model instead of adding its five seconds to the search.
    struct Found {
      std::string address;
      char model[64] = "";
    };
    // Each entry is allocated on its own because the threads keep raw pointers to it: the vector
    // may move its elements as it grows, but the Found objects stay where they are.
    std::vector<std::unique_ptr<Found>> found;
    std::vector<std::thread> asking;
    platform::SocketSet identifying;
    if (sock.SendTo(to, arecont::kSearchProbe.data(), arecont::kSearchProbe.size())) {
      for (;;) {
        uint8_t buffer[1024];
        const platform::Datagram got = sock.ReceiveFrom(buffer, sizeof buffer, deadline);
        if (!got.Ok()) break;
        if (!arecont::IsSearchReply({buffer, got.count})) continue;
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &got.from.sin_addr, address, sizeof address);
        // A camera that replies more than once is asked and listed once. Reading the addresses
        // here needs no lock, since the threads write only to model.
        if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f->address == address; })) continue;
        found.push_back(std::make_unique<Found>(Found{address}));
        // The question gets what is left of the search, between 1 and 5000 ms. With a 3000 ms
        // wait, a reply after 800 ms leaves 2200 ms; with a 20000 ms wait it gets the full 5000.
        const int left = static_cast<int>(std::clamp<uint32_t>(deadline.RemainingMs(), 1, kCgiWaitMs));
        // The loop variables are captured by value because they are gone before the thread ends.
        // The set is captured by reference, which holds because the threads are joined while it
        // still exists.
        asking.emplace_back([this, f = found.back().get(), left, &identifying] {
          Identify(f->address.c_str(), 80, "", "", f->model, left, &identifying);
        });
      }
    }
    // The wait is over, or a release cut it short: the questions still open end now.
    identifying.ShutdownAll();
    // The join must come after the shutdown, or it could wait on a silent camera, and before the
    // list is read, because the threads fill in the models until they end.
    for (std::thread& t : asking) t.join();
    for (const auto& f : found) AddSearcheDevInfo(f->model, f->address.c_str(), 80);
    ExchangeSockets()->Remove(sock.Fd());
  }
  *count = GetSearchedDevCounts();
  return S_OK;
}

// Reads one camera register; page 3 and register 66 look for "Reg[3:66]=" in the answer. Gives
// nullopt when the status is not 200.
std::optional<int> CArecontVisionDevice::ReadCameraRegister(const char* address, int port, int page, int reg,
                                                            int waitMs, platform::SocketSet* sockets) {
  char request[64], key[32];
  std::snprintf(request, sizeof request, "GET /getreg?page=%d&reg=%d HTTP/1.1", page, reg);
  std::snprintf(key, sizeof key, "Reg[%d:%d]=", page, reg);
  const CgiAnswer a = CgiGet({address, port, m_szUser, m_szPassword}, request, kRegisterReplySize, waitMs, sockets);
  if (a.status != 200) return std::nullopt;
  return netdev::NumberAfter(a.reply, key);
}

HRESULT CArecontVisionDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  return Identify(address, port, user, password, model, kCgiWaitMs, ExchangeSockets());
}

// Asks for the model first and then for a register that refines its text. Only the first answer is
// required. The wait is given to each of the two requests, so the whole call can take about twice
// waitMs. A non-null model must have room for 64 characters.
HRESULT CArecontVisionDevice::Identify(const char* address, int port, const char* user, const char* password,
                                       char* model, int waitMs, platform::SocketSet* sockets) {
  if (!address) return E_FAIL;
  const CgiAnswer a = CgiGet({address, port, user ? user : "", password ? password : ""}, "GET /get?model HTTP/1.1",
                             kCgiReplySize, waitMs, sockets);
  // Any HTTP status counts as an answer, so a camera that refuses the login with 401 is noted as
  // answering although identification fails.
  NoteCameraAnswer(a.status != 0);
  const auto token = a.status == 200 ? netdev::WordAfter(a.reply, "model=", kTokenLength) : std::nullopt;
  if (!token) return E_FAIL;
  // A register that cannot be read counts as 0 instead of failing the identification.
  const int reg = ReadCameraRegister(address, port, 3, 66, waitMs, sockets).value_or(0);
  if (model) platform::CopyText(model, 64, arecont::ModelText(*token, reg));
  return S_OK;
}

HRESULT CArecontVisionDevice::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port,
                                                        char* extra) {
  if (extra) extra[0] = '\0';
  return GetIPCamModelFromSearch(index, model, address, port);
}

// ---------------------------------------------------------------------------------------------
// Connection

HRESULT CArecontVisionDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                      char* password, int streamNumber, CODEC_TYPE, char* model) {
  // The video thread's reconnect passes the base's whole copy of the text back: it selects the same
  // stream.
  const arecont::StreamChoice choice = arecont::ChoiceFromModel(model ? model : "");
  // A model text without a frame rate keeps the earlier one, while the half setting is replaced on
  // each call. AfterConnect puts both into the stream request.
  if (choice.fps) m_fps = *choice.fps;
  m_half = choice.half;
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, choice.codec, model);
}

// Asks for the picture size and the two quality values, one request each. Whatever cannot be
// learned keeps its former value, and the result is still S_OK, so a camera that leaves a question
// open does not fail here.
HRESULT CArecontVisionDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams*) {
  if (!video) return E_POINTER;
  // Unknown here: the base's Connect then takes the codec the model text selected.
  StoreVideoCodec(*video, CODEC_UNKNOWN);
  struct Setting {
    const char* request;
    const char* key;
  };
  static constexpr Setting kSettings[] = {{"GET /get?sensorwidth HTTP/1.1", "sensorwidth="},
                                          {"GET /get?sensorheight HTTP/1.1", "sensorheight="},
                                          {"GET /get?qp HTTP/1.1", "qp="},
                                          {"GET /get?imgquality HTTP/1.1", "imgquality="}};
  LONG width = video->vih.bmiHeader.biWidth, height = video->vih.bmiHeader.biHeight;
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    const CgiAnswer a = CgiGet(CgiTarget{m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword}, kSettings[i].request,
                               kCgiReplySize, kCgiWaitMs, ExchangeSockets());
    // A request that could not be sent skips just this setting, and so does a 200 answer without
    // the key. Any other status ends the questions, leaving the remaining settings as they were.
    if (!a.sent) continue;
    if (a.status != 200) break;
    const auto value = netdev::NumberAfter(a.reply, kSettings[i].key);
    if (!value) continue;
    // The cases follow the order of kSettings, so a new entry there needs its case at the same
    // index.
    switch (i) {
      case 0: width = *value; break;
      case 1: height = *value; break;
      // Only the low byte is kept: 80 stays 80, while 300 (0x12C) would become 44.
      case 2: m_h264Quality = *value & 0xFF; break;
      case 3: m_mjpegQuality = *value & 0xFF; break;
    }
  }
  StoreVideoSize(*video, width, height);
  return S_OK;
}

HRESULT CArecontVisionDevice::AfterConnect() {
  SetStreamThreadType(3);
  arecont::StreamRequest r;
  // Any codec other than H.264 is requested as MJPEG, including one still unknown.
  r.codec = m_VideoParams.codec == CODEC_H264 ? CODEC_H264 : CODEC_MJPEG;
  r.half = m_half;
  r.h264Quality = m_h264Quality;
  r.mjpegQuality = m_mjpegQuality;
  r.fps = m_fps;
  r.session = SessionNumber();
  r.host = m_szIPAddr;
  r.base64Login = m_szBase64Auth;
  // The lock pairs with the one in StreamRequestText, which hands out a copy, so a request being
  // sent is not changed by a reconnect that builds a new one.
  std::lock_guard<std::mutex> g(m_requestLock);
  m_request = arecont::BuildStreamRequest(r);
  return S_OK;
}

std::string CArecontVisionDevice::StreamRequestText() const {
  std::lock_guard<std::mutex> g(m_requestLock);
  return m_request;
}

// The settings are refreshed on each call, but m_dio is started only when it is not yet running,
// so repeated calls do not start it twice. The callback captures the camera ID by value and does
// not need this object.
HRESULT CArecontVisionDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  m_dio.SetSettings({m_szIPAddr, m_szUser, m_szPassword, m_nHttpPort});
  if (!m_dio.Running()) {
    m_dio.Start(static_cast<IQVNetDevDioCtrl*>(this), [id = GetCameraID()](const char* name, int index, int state) {
      generic::WriteLatestSetting(id, name, index, state);
    }, &RetryPace());
  }
  return CNetDevice::StartRecieve(data, status);
}

// m_dio was started with a pointer to this object, so it is stopped before the base takes the
// connection down.
void CArecontVisionDevice::Disconnect() {
  m_dio.Stop();
  CNetDevice::Disconnect();
}

void CArecontVisionDevice::StopObjectThreads() {
  m_dio.Stop();
  CNetDevice::StopObjectThreads();
}

HRESULT CArecontVisionDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  SetStreamThreadType(3);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream

int CArecontVisionDevice::BeforeVideoStreaming(SOCKET& video) {
  // The base has just opened this socket to the HTTP port, its receive buffer sized by the picture.
  if (video == INVALID_SOCKET) return NETDEV_STATUS_CONNECT_FAILED;
  const std::string request = StreamRequestText();
  if (SockSend(video, request.data(), static_cast<unsigned>(request.size())) <= 0) return NETDEV_STATUS_NO_DATA;
  // A new reader for each connection drops bytes left over from the previous one. It is a member
  // because it may already have read past the two lines checked here, and StreamingVideoData needs
  // those bytes.
  m_input = std::make_unique<stream_readers::CStreamInput>(video);
  const auto status = ReadReplyLine(*m_input);
  if (!status || status->find("200 OK") == std::string::npos) return NETDEV_STATUS_CONNECT_FAILED;
  // Content-Type must be the very next line after the status; a reply with another header field in
  // between is treated as a failed connection.
  const auto type = ReadReplyLine(*m_input);
  if (!type || type->find("Content-Type:") == std::string::npos) return NETDEV_STATUS_CONNECT_FAILED;
  // The rest of the reply header stays for the part reader.
  return NETDEV_STATUS_OK;
}

// Needs BeforeVideoStreaming to have created m_input. The data is read through that reader and not
// from the socket argument, as direct reads would miss what it has buffered.
int CArecontVisionDevice::StreamingVideoData(SOCKET& video) {
  if (!m_input) return NETDEV_STATUS_CONNECT_FAILED;
  if (m_bTerminate) return NETDEV_STATUS_OK;
  // What the opening's reader holds goes first, then the socket in blocks.
  return stream_readers::DeliverMultipartParts(*this, m_reader, stream_readers::StreamInputSource(*m_input),
                                               m_bTerminate);
}

// ---------------------------------------------------------------------------------------------
// Image values

HRESULT CArecontVisionDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // An unsupported property still gets a step of 1, with the other outputs left untouched. For a
  // known one, null outputs are skipped, so a caller can ask for a single value.
  const ImageControl* c = FindImageControl(property);
  if (!c) {
    if (step) *step = 1;
    return E_PROP_ID_UNSUPPORTED;
  }
  if (min) *min = c->min;
  if (max) *max = c->max;
  if (step) *step = c->step;
  if (def) *def = c->def;
  return S_OK;
}

// Asks the camera each time and keeps no copy. Property 0 sends "GET /get?brightness HTTP/1.1" and
// takes the number after "brightness=". On failure the caller's value is left as it was.
HRESULT CArecontVisionDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  const ImageControl* c = FindImageControl(property);
  if (!c) return E_PROP_ID_UNSUPPORTED;
  if (!value) return E_POINTER;
  char request[64];
  std::snprintf(request, sizeof request, "GET /get?%s HTTP/1.1", c->name);
  const CgiAnswer a = CgiGet(CgiTarget{m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword}, request, kCgiReplySize,
                             kCgiWaitMs, ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  const auto number = netdev::NumberAfter(a.reply, std::string(c->name) + "=");
  if (!number) return E_FAIL;
  *value = *number;
  return S_OK;
}

HRESULT CArecontVisionDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const ImageControl* c = FindImageControl(property);
  if (!c) return E_PROP_ID_UNSUPPORTED;
  char request[64];
  // The cast makes the argument match %d whatever width LONG has on the platform.
  std::snprintf(request, sizeof request, "GET /set?%s=%d HTTP/1.1", c->name, static_cast<int>(value));
  const CgiAnswer a = CgiGet(CgiTarget{m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword}, request, kCgiReplySize,
                             kCgiWaitMs, ExchangeSockets());
  return a.status == 200 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Digital I/O

HRESULT CArecontVisionDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  // Gives m_dio its address and login without starting it; StartRecieve later replaces them with
  // those of the connected camera.
  m_dio.SetSettings({address, user ? user : "", password ? password : "", port});
  return S_OK;
}

// With one input and one output, the status methods below can ignore the port number they are
// given.
HRESULT CArecontVisionDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (inputs) *inputs = 1;
  if (outputs) *outputs = 1;
  return S_OK;
}

// Asks for one auxiliary line by its key: "auxin=on" gives 1, and any other word gives 0. A reply
// without the key sets the state to 0 and fails, while a failed request leaves it untouched.
HRESULT CArecontVisionDevice::ReadAux(const char* key, int* state) {
  if (!state) return E_POINTER;
  char request[64];
  std::snprintf(request, sizeof request, "GET /get?%s HTTP/1.1", key);
  std::string reply;
  if (FAILED(m_dio.Request(request, &reply)) || HttpStatusOfReply(reply) != 200) return E_FAIL;
  const auto word = netdev::WordAfter(reply, std::string(key) + "=", kAuxWordLength);
  *state = word && *word == "on" ? 1 : 0;
  return word ? S_OK : E_FAIL;
}

HRESULT CArecontVisionDevice::GetDiStatus(int, int* state) { return ReadAux("auxin", state); }
HRESULT CArecontVisionDevice::GetDoStatus(int, int* state) { return ReadAux("auxout", state); }

// Any nonzero value switches the output on. Success needs both a completed request and a 200
// status from the camera.
HRESULT CArecontVisionDevice::SetDoStatus(int, int on) {
  std::string reply;
  const HRESULT hr = m_dio.Request(on ? "GET /set?auxout=on HTTP/1.1" : "GET /set?auxout=off HTTP/1.1", &reply);
  return SUCCEEDED(hr) && HttpStatusOfReply(reply) == 200 ? S_OK : E_FAIL;
}
