// CNetDevice: connection, the base's stream threads and frame delivery.
#include <cstring>

#include "devbase/net_device.h"

// Placeholders until the connection logic lands.
HRESULT CNetDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                            char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  return E_NOTIMPL;
}
HRESULT CNetDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  m_pfnDataCallback = data;
  m_pfnStatusCallback = status;
  return S_OK;
}
void CNetDevice::Disconnect() { m_bTerminate = 1; }
int CNetDevice::CheckDeviceAlive() { return 0; }
unsigned CNetDevice::MainProc(CNetDevice*) { return 0; }
unsigned CNetDevice::AudioRecvThrd(CNetDevice*) { return 0; }
void CNetDevice::DeliverData(CODEC_TYPE codec, ULONG frameType, LONG length, int frameRate, int width,
                             int height, char* data) {
  if (m_pfnDataCallback) m_pfnDataCallback(m_pUserContext, codec, frameType, length, frameRate, width, height, data);
}
int CNetDevice::OpenHttpConnection() { return 0; }
int CNetDevice::SendHttpRequest(char*, int) { return 0; }
int CNetDevice::GetHttpResponse(unsigned*, unsigned*, char*, unsigned, int) { return 0; }
int CNetDevice::AdvHttpOperation(int, char*, unsigned, unsigned*, unsigned*, char**, int) { return 0; }
