// Stand-in for a PTZ protocol library of the maker's SDK: the command's bytes are a text of its
// inputs, so a test reads what the driver put into the record.
#include <cstdio>

#include "nvssdk/nvssdk.h"

extern "C" NVSSDK_EXPORT int32_t GetControlCode(int32_t code, FinePtzCommand* command) {
  if (!command || code < 0) return 0;
  const int n = std::snprintf(reinterpret_cast<char*>(command->bytes), sizeof command->bytes,
                              "code=%d addr=%d preset=%d pan=%d tilt=%d", code, command->address, command->preset,
                              command->pan, command->tilt);
  command->length = n;
  return 1;
}
