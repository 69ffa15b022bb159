/*
 * Runs a scripted camera session on top of the base device class: each stream socket is first sent
 * its hello, then a loop reads fixed-size blocks, or header and payload, and passes them to
 * DeliverData. The loops end when IsTerminate says so, or with an error status when the socket
 * fails. Environment variables choose the constructor's mask, the identify answer and whether
 * AfterConnect fails, so a test must set each one before the call that reads it.
 */
#include "test_cam.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ini_file.h"

namespace {
// Settings the tests give the driver through the environment of their own process.
int EnvInt(const char* name, int def) {
  // A variable that is set but holds no number gives 0, not def, since atoi decides once it
  // exists.
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

// A single recv may return less than asked, so this loops until n bytes are in. A close by the
// peer counts as failure, even halfway through a block.
bool RecvAll(SOCKET s, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n) {
    ssize_t r = ::recv(s, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

CTestCam::CTestCam() : CNetDevice("TESTCAM", "tester", "", static_cast<ULONG>(EnvInt("TESTCAM_MASK", 1))) {}

CTestCam::~CTestCam() = default;

HRESULT CTestCam::SearchIPCam(int, int* count) {
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

HRESULT CTestCam::CheckIPCamModel(char*, int, char*, char*, char* model) {
  if (model) std::snprintf(model, 64, "TESTCAM - T100");
  // The model text is filled in whatever the answer is, so a failing identify still leaves a model
  // behind.
  return EnvInt("TESTCAM_IDENTIFY", 0);
}

HRESULT CTestCam::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  if (mac) mac[0] = '\0';
  return CheckIPCamModel(ip, port, user, password, model);
}

HRESULT CTestCam::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* mac) {
  if (mac) mac[0] = '\0';
  return GetIPCamModelFromSearch(index, model, address, port);
}

int CTestCam::BeforeVideoStreaming(SOCKET& video) {
  return SockSend(video, kTestVideoHello, 0) > 0 ? 0 : NETDEV_STATUS_REQUEST_FAILED;
}

int CTestCam::BeforeAudioStreaming(SOCKET& audio) {
  return SockSend(audio, kTestAudioHello, 0) > 0 ? 0 : NETDEV_STATUS_REQUEST_FAILED;
}

int CTestCam::StreamingVideoData(SOCKET& video) {
  std::vector<char> payload;
  while (!IsTerminate()) {
    TestFrameHeader h{};
    if (!RecvAll(video, &h, sizeof h)) return NETDEV_STATUS_CONNECT_FAILED;
    // The length is checked before the buffer is sized by it; exactly 16777216 bytes still passes.
    // A wrong magic ends the stream, as there is no way to find the next frame's start.
    if (h.magic != kTestFrameMagic || h.length > (16u << 20)) return NETDEV_STATUS_REQUEST_FAILED;
    payload.resize(h.length);
    if (h.length && !RecvAll(video, payload.data(), h.length)) return NETDEV_STATUS_CONNECT_FAILED;
    DeliverData(static_cast<CODEC_TYPE>(h.codec), h.kind, static_cast<LONG>(h.length), 30,
                static_cast<int>(h.width), static_cast<int>(h.height), payload.data());
  }
  return 0;
}

int CTestCam::StreamingAudioData(SOCKET& audio) {
  char buf[320];
  while (!IsTerminate()) {
    // A block is delivered only when whole; a shorter tail before a close is dropped.
    if (!RecvAll(audio, buf, sizeof buf)) return NETDEV_STATUS_CONNECT_FAILED;
    DeliverData(CODEC_AUDIO_G711U, FRAME_AUDIO, sizeof buf, 25, 0, 0, buf);
  }
  return 0;
}

HRESULT CTestCam::GetVideoProcRangeImpl(LONG, LONG* min, LONG* max, LONG* step, LONG* def) {
  *min = 0;
  *max = 100;
  *step = 1;
  *def = 50;
  return S_OK;
}

HRESULT CTestCam::GetVideoProcAmpImpl(LONG property, LONG* value) {
  *value = GetProcAmp(property);
  return S_OK;
}

HRESULT CTestCam::SetVideoProcAmpImpl(LONG property, LONG value) {
  SetProcAmp(property, value);
  return S_OK;
}

HRESULT CTestCam::AfterConnect() {
  m_bStreamByThreads = 1;
  return EnvInt("TESTCAM_AFTERCONNECT_FAIL", 0) ? E_FAIL : S_OK;
}

HRESULT CTestCam::GetStreamProps(_tagVideoParams*, _tagAudioParams*) { return S_OK; }
