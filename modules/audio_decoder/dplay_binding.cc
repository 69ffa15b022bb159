#include "dplay_binding.h"

#include <mutex>
#include <string>

#include "platform/log.h"
#include "platform/module.h"

namespace audio_decoder {
namespace {

// The count is changed under the lock rather than by interlocked steps alone, so the library is
// loaded and started before a second filter can use it, and unloaded only after the last is gone.
std::mutex g_lock;
int g_objects = 0;
platform::DynLib* g_library = nullptr;
DPlay g_play;

}  // namespace

void AcquirePlayer() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_objects++ == 0) {
    const std::string path =
        platform::DirName(platform::ModulePathOf(reinterpret_cast<const void*>(&AcquirePlayer))) + "DPlay_SDK.so";
    g_library = new platform::DynLib(path);
    if (!g_library->IsOpen()) {
      NETDEV_LOGW("audio_decoder: playback library %s not loaded", path.c_str());
    } else {
      if (auto init = g_library->Function<decltype(&DOEM_Play_Init)>("DOEM_Play_Init")) init();
      if (auto create = g_library->Function<decltype(&DOEM_Play_CreatePlayer)>("DOEM_Play_CreatePlayer")) create();
      g_play.convertInit = g_library->Function<decltype(&DOEM_Play_AudioConvert_Init)>("DOEM_Play_AudioConvert_Init");
      g_play.convert = g_library->Function<decltype(&DOEM_Play_ConvertAudioData)>("DOEM_Play_ConvertAudioData");
      g_play.convertDeinit =
          g_library->Function<decltype(&DOEM_Play_AudioConvert_Deinit)>("DOEM_Play_AudioConvert_Deinit");
    }
  }
}

DPlay CurrentPlayer() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_play;
}

void ReleasePlayer() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_objects == 0 || --g_objects > 0) return;
  if (g_library && g_library->IsOpen()) {
    if (auto destroy = g_library->Function<decltype(&DOEM_Play_DestoryPlayer)>("DOEM_Play_DestoryPlayer")) destroy();
    if (auto deinit = g_library->Function<decltype(&DOEM_Play_Deinit)>("DOEM_Play_Deinit")) deinit();
  }
  g_play = DPlay{};
  delete g_library;
  g_library = nullptr;
}

}  // namespace audio_decoder
