// Short socket time-outs for a test's lifetime; the settings before it are put back at its end.
#pragma once

#include "sdk_settings.h"

class ScopedTimeouts {
 public:
  explicit ScopedTimeouts(int ms, bool usePcTime = true) : m_saved(CurrentSdkSettings()) {
    SdkSettingsValues v = m_saved;
    v.receiveTimeoutMs = v.sendTimeoutMs = ms;
    v.usePcTime = usePcTime;
    SetCurrentSdkSettings(v);
  }
  ~ScopedTimeouts() { SetCurrentSdkSettings(m_saved); }
  ScopedTimeouts(const ScopedTimeouts&) = delete;
  ScopedTimeouts& operator=(const ScopedTimeouts&) = delete;

 private:
  SdkSettingsValues m_saved;
};
