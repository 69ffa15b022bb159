// Stand-in for the maker's CGI wrapper: brightness, contrast and saturation kept in the library,
// their ranges and failures as the tests' script says.
#include <mutex>

#include "snc_stand_in.h"

namespace {

// Guards the values and is held while logging too, so the log shows these calls in the order they
// took effect.
std::mutex g_lock;
// One set for the whole library: the handle is logged but does not select the values.
int32_t g_values[3] = {0, 0, 0};  // brightness, contrast, saturation

// Same order as g_values; the index "which" picks from both.
const char* const kNames[3] = {"Brightness", "Contrast", "Saturation"};

// The script is read on each call, so a test can change it between calls. Without a "range" entry
// the answer is 0 to 10; with "range 5 80" it is 5 to 80, and a later entry replaces an earlier
// one.
int32_t Options(int which, int32_t handle, SncRange* range) {
  std::lock_guard<std::mutex> g(g_lock);
  const auto words = snc_stand_in::ScriptWords();
  bool fail = false;
  SncRange r{0, 10};
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "fail-cgiw") fail = true;
    // Both numbers must be there: with "range 5" as the whole script, 0 + 2 < 2 is false and the
    // default stays.
    if (words[i] == "range" && i + 2 < words.size()) r = {std::atoi(words[i + 1].c_str()), std::atoi(words[i + 2].c_str())};
  }
  snc_stand_in::Log(std::string("Options") + kNames[which] + " " + std::to_string(handle) + (fail ? " -> 1" : " -> 0"));
  if (fail || !range) return 1;
  *range = r;
  return 0;
}

int32_t Get(int which, int32_t handle, int32_t* value) {
  std::lock_guard<std::mutex> g(g_lock);
  // A null pointer is answered, and logged, like a scripted failure.
  const bool fail = snc_stand_in::Scripted("fail-cgiw") || !value;
  snc_stand_in::Log(std::string("Get") + kNames[which] + " " + std::to_string(handle) + (fail ? " -> 1" : " -> 0"));
  if (fail) return 1;
  *value = g_values[which];
  return 0;
}

int32_t Set(int which, int32_t handle, int32_t value) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool fail = snc_stand_in::Scripted("fail-cgiw");
  snc_stand_in::Log(std::string("Set") + kNames[which] + " " + std::to_string(handle) + " " + std::to_string(value) +
                    (fail ? " -> 1" : " -> 0"));
  // A failed call leaves the earlier value in place.
  if (fail) return 1;
  g_values[which] = value;
  return 0;
}

}  // namespace

extern "C" {

// Only logs: no record of open cameras is kept, so Get and Set work without it.
SNCSDK_EXPORT int32_t sncwOpenCamera(int32_t handle) {
  snc_stand_in::Log("OpenCamera " + std::to_string(handle));
  return 0;
}
SNCSDK_EXPORT int32_t sncwCloseCamera(int32_t handle) {
  snc_stand_in::Log("CloseCamera " + std::to_string(handle));
  return 0;
}
SNCSDK_EXPORT int32_t sncwOptionsBrightness(int32_t h, SncRange* r) { return Options(0, h, r); }
SNCSDK_EXPORT int32_t sncwOptionsContrast(int32_t h, SncRange* r) { return Options(1, h, r); }
SNCSDK_EXPORT int32_t sncwOptionsSaturation(int32_t h, SncRange* r) { return Options(2, h, r); }
SNCSDK_EXPORT int32_t sncwGetBrightness(int32_t h, int32_t* v) { return Get(0, h, v); }
SNCSDK_EXPORT int32_t sncwGetContrast(int32_t h, int32_t* v) { return Get(1, h, v); }
SNCSDK_EXPORT int32_t sncwGetSaturation(int32_t h, int32_t* v) { return Get(2, h, v); }
SNCSDK_EXPORT int32_t sncwSetBrightness(int32_t h, int32_t v) { return Set(0, h, v); }
SNCSDK_EXPORT int32_t sncwSetContrast(int32_t h, int32_t v) { return Set(1, h, v); }
SNCSDK_EXPORT int32_t sncwSetSaturation(int32_t h, int32_t v) { return Set(2, h, v); }

}  // extern "C"
