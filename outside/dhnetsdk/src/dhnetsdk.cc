// Stand-in for the maker's LAN search library: "finds" the devices of a script file, so tests can
// make the driver's search find some, none, report a ragged or oversized byte count, or fail.
#include "dhnetsdk/dhnetsdk.h"
#include "script_file/script_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Script {
  struct Device {
    std::string address, type;
  };
  std::vector<Device> devices;
  bool fail = false;
  int extra = 0;
  bool fixedLength = false;
  int length = 0;
};

Script ReadScript() {
  Script s;
  standin::ForEachScriptLine(kDhNetSdkConfigEnv, [&](const std::string& first, std::istringstream& fields) {
    if (first == "fail") {
      s.fail = true;
    } else if (first == "extra") {
      fields >> s.extra;
    } else if (first == "length") {
      s.fixedLength = static_cast<bool>(fields >> s.length);
    } else {
      s.devices.push_back(Script::Device{first, standin::RestOfLine(fields)});
    }
    return true;
  });
  return s;
}

void PutField(char* record, int offset, int field, const std::string& text) {
  const size_t n = std::min(text.size(), static_cast<size_t>(field - 1));
  std::memcpy(record + offset, text.data(), n);
  record[offset + n] = '\0';
}

}  // namespace

extern "C" int32_t DhNetSdkStart(PFN_DhDisconnect, void*) { return 1; }

extern "C" int32_t DhNetSdkSearchDevices(char* buffer, int32_t size, int32_t* length, uint32_t) {
  const Script s = ReadScript();
  if (s.fail || !buffer || !length || size < 0) return 0;
  int written = 0;
  for (const Script::Device& d : s.devices) {
    if (written + kDhDeviceRecordSize > size) break;
    char* record = buffer + written;
    std::memset(record, 0, kDhDeviceRecordSize);
    // The bytes between the fields are the library's own.
    std::memset(record + kDhAddressField, 'x', kDhTypeOffset - kDhAddressField);
    PutField(record, kDhAddressOffset, kDhAddressField, d.address);
    PutField(record, kDhTypeOffset, kDhTypeField, d.type);
    written += kDhDeviceRecordSize;
  }
  *length = s.fixedLength ? s.length : std::min(written + s.extra, size);
  return 1;
}

extern "C" void DhNetSdkCleanup() {}
