// What the sound backends share: ALSA's complaints go to the debug log, and the replaceable maker
// each kind of device comes from.
#pragma once

#include <alsa/asoundlib.h>

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// Installs the handler once per process; every ALSA backend calls it before its first ALSA call.
void InstallAlsaErrorHandler();
// Drops what the device still holds and closes it; pcm becomes NULL. Nothing for NULL.
void CloseAlsaPcm(snd_pcm_t*& pcm);

// The maker devices of one kind come from (tests and machines without sound set another); an empty
// maker means the fallback. Thread-safe.
template <typename Device>
class DeviceMaker {
 public:
  using Maker = std::function<std::unique_ptr<Device>()>;
  void Set(Maker maker) {
    std::lock_guard<std::mutex> g(m_lock);
    m_maker = std::move(maker);
  }
  std::unique_ptr<Device> Make(std::unique_ptr<Device> (*fallback)()) {
    Maker maker;
    {
      std::lock_guard<std::mutex> g(m_lock);
      maker = m_maker;
    }
    return maker ? maker() : fallback();
  }

 private:
  std::mutex m_lock;
  Maker m_maker;
};

}  // namespace platform
