// A small sub-plug-in with one model and no search, identification or stream entries. Built twice:
// as RQPLG_Alpha.so it reports a later interface version (1.1), which vplg_cam passes over though
// it would list a model; as RQPLG_NoSeeker.so (RQPLG_MINOR 0) it is listed with its model but
// never contributes to a search.
#include <cstring>

#include "rqplg/rqplg.h"

#define RQPLG_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef RQPLG_MINOR
#define RQPLG_MINOR 1
#endif

namespace {
int g_object;
}

RQPLG_EXPORT void RQPLG_GetVersion(unsigned char* major, unsigned char* minor) {
  if (major) *major = 1;
  if (minor) *minor = RQPLG_MINOR;
}

RQPLG_EXPORT int RQPLG_SRV_Create(rqplg::Handle* out) {
  if (!out) return 1;
  *out = &g_object;
  return 0;
}

RQPLG_EXPORT void RQPLG_SRV_Delete(rqplg::Handle* inout) {
  if (inout) *inout = nullptr;
}

RQPLG_EXPORT int RQPLG_SRV_GetCountOfSupportedModels(rqplg::Handle, int* count) {
  if (!count) return 1;
  *count = 1;
  return 0;
}

RQPLG_EXPORT int RQPLG_SRV_GetSupportedModelInfo(rqplg::Handle, int index, char model[128]) {
  if (index != 0 || !model) return 1;
  std::strcpy(model, "AL-1");
  return 0;
}
