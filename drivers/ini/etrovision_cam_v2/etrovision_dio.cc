// CEtrovisionV2Device's digital I/O and the event thread of the stream.
#include <cstdint>
#include <cstdio>

#include "etrovision_device.h"
#include "framework_a/model_names.h"

namespace etrovision {
namespace {

constexpr int kInputs = 2, kOutputs = 1;

}  // namespace

// A null address is refused before anything changes, so the earlier login stays in use. A null
// user or password becomes an empty string.
HRESULT CEtrovisionV2Device::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  std::lock_guard<std::mutex> g(m_dioLock);
  m_dioLogin.address = std::string(address).substr(0, 255);
  m_dioLogin.port = port;
  m_dioLogin.user = user ? std::string(user).substr(0, 63) : std::string();
  m_dioLogin.password = password ? std::string(password).substr(0, 63) : std::string();
  return S_OK;
}

HRESULT CEtrovisionV2Device::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  *inputs = kInputs;
  *outputs = kOutputs;
  return S_OK;
}

HRESULT CEtrovisionV2Device::GetDiStatus(int port, int* state) {
  DioLogin login;
  {
    // The login is copied out so that the lock is not held during the network exchange; a slow
    // camera then cannot block InitDioCtrl or StartRecieve on another thread.
    std::lock_guard<std::mutex> g(m_dioLock);
    login = m_dioLogin;
  }
  // The key names the port from 1; 64-bit so that the host's highest number cannot overflow.
  return ReadIoState(login, "in" + std::to_string(int64_t{port} + 1), state, ExchangeSockets());
}

HRESULT CEtrovisionV2Device::GetDoStatus(int port, int* state) {
  DioLogin login;
  {
    std::lock_guard<std::mutex> g(m_dioLock);
    login = m_dioLogin;
  }
  return ReadIoState(login, "out" + std::to_string(int64_t{port} + 1), state, ExchangeSockets());
}

// The port is ignored because there is one output; every nonzero state switches it on.
HRESULT CEtrovisionV2Device::SetDoStatus(int, int state) {
  DioLogin login;
  {
    std::lock_guard<std::mutex> g(m_dioLock);
    login = m_dioLogin;
  }
  return SwitchOutput(login, state != 0, ExchangeSockets());
}

HRESULT CEtrovisionV2Device::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  DioLogin login;
  {
    // Starting the stream replaces whatever InitDioCtrl stored, so later reads and switches go to
    // the camera being streamed.
    std::lock_guard<std::mutex> g(m_dioLock);
    m_dioLogin = {std::string(m_szIPAddr).substr(0, 255), m_nHttpPort, std::string(m_szUser).substr(0, 63),
                  std::string(m_szPassword).substr(0, 63)};
    login = m_dioLogin;
  }
  if (m_bEventsEnabled) {
    // The callback takes the camera number by value and so reads no device member from the event
    // thread.
    const int camera = m_nCameraID;
    // Start joins a thread a Disconnect just before left, so one runs at most.
    m_events.Start(login, kInputs, kOutputs, [camera](const char* name, int index, int value) {
      generic::WriteLatestSetting(camera, name, index, value);
    }, &RetryPace());
  }
  return CIniCamDevice::StartRecieve(data, status);
}

void CEtrovisionV2Device::Disconnect() {
  // The event thread is stopped before the base class disconnects, so it is not left running
  // beside a closed stream. StartRecieve can start it again later.
  m_events.Stop();
  CIniCamDevice::Disconnect();
}

void CEtrovisionV2Device::RequestObjectStop() {
  m_events.RequestStop();
  CIniCamDevice::RequestObjectStop();
}

void CEtrovisionV2Device::StopObjectThreads() {
  m_events.Stop();
  CIniCamDevice::StopObjectThreads();
}

}  // namespace etrovision
