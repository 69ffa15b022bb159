#include "geovision_device.h"

HRESULT CGeoVisionDevice::AfterConnect() {
  const HRESULT hr = fwa2::CGenericCamDevice::AfterConnect();
  // Whatever the setup gave; without a client there is nothing to clear.
  if (VideoClient()) {
    VideoClient()->SetStreamURI("", 0);
    VideoClient()->SetStreamURI("", 2);
  }
  return hr;
}
