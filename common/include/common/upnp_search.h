// The UPnP search the drivers of several groups share: the rule that turns one of devbase's UPnP
// findings into a searched device, the reader of a presentation URL, and the loop over the base's
// seeker that adds what the rule takes to the object's searched-device list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

class CNetDevice;

namespace netdev {

// Which property of a UPnP finding names the model.
enum class UpnpModelField { kModelName, kModelNumber };

// A driver's UPnP search. No maker word: the driver has no UPnP search (E_NOTIMPL).
struct UpnpSearchRule {
  const char* makerWord = nullptr;
  // Maker word and manufacturer text compared with both lower-cased; else as written.
  bool caseInsensitive = false;
  UpnpModelField modelField = UpnpModelField::kModelName;
  // The searched device's text is "<entryPrefix> - <model>".
  const char* entryPrefix = "";
  // A model listed under this section of the host's model list is left to another driver and not
  // added (nullptr: none).
  const char* hiddenSection = nullptr;
};

// Where a presentation URL points: the host after "http://" up to the next ":" or "/" or the end,
// and the port after that ":" (80 without one, or when no number in 1..65535 follows). Matched in
// lower case. nullopt without "http://" or with an empty host. A host longer than maxHost is cut.
struct UrlHost {
  std::string host;
  int port = 80;
};
std::optional<UrlHost> ReadPresentationUrl(std::string_view url, size_t maxHost = std::string::npos);

// One UPnP finding as the record getters gave it; nullopt where the getter failed.
struct UpnpFinding {
  std::optional<std::string> manufacturer, model, presentationUrl;
};
struct UpnpEntry {
  std::string text, host;
  int port = 80;
};
// The searched device a finding makes under the rule: nullopt when a property could not be read,
// the manufacturer does not hold the maker word, or the URL names no host. The model is cut to 31
// characters, the host to 63 and the text to 63 (the fields the host reads them into).
std::optional<UpnpEntry> UpnpSearchEntry(const UpnpSearchRule& rule, const UpnpFinding& finding);

// "<brand> - <model>", cut to size - 1 characters, for the host's model texts.
std::string ModelText(std::string_view brand, std::string_view model, size_t size = 64);

// Whether the host's model list holds the model under the section (the rule's hiddenSection).
using ModelListCheck = std::function<bool(const char* section, std::string_view model)>;

// The UPnP search of the rule over devbase's seeker, on the caller's thread (it waits inside the
// base): E_NOTIMPL without a maker word; the base's result when its search fails; else every
// finding the rule takes (and listed does not hide) is added to device's searched list, and the
// answer is S_OK once UPnP found any device (listed or not), E_FAIL when it found none. count (may
// be null) gets the size of the searched list. A rule with a hidden section and no listed check
// hides nothing.
HRESULT SearchByUpnp(CNetDevice& device, const UpnpSearchRule& rule, int* count,
                     const ModelListCheck& listed = {});

}  // namespace netdev
