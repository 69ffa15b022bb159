#include "geovision_device.h"

HRESULT CGeoVisionDevice::AfterConnect() {
  const HRESULT hr = fwa2::CGenericCamDevice::AfterConnect();
  // Whatever the setup gave; without a client there is nothing to clear.
  if (m_pVideoClient) {
    m_pVideoClient->SetStreamURI("", 0);
    m_pVideoClient->SetStreamURI("", 2);
  }
  return hr;
}
