/*
 * Runs a UPnP search on a device object and adds the found cameras of one maker to its list.
 * SearchByUpnp reads each device's properties, UpnpSearchEntry keeps those whose manufacturer
 * contains the maker word, and ReadPresentationUrl supplies host and port. A device lacking a
 * needed property is skipped without ending the search.
 */
#include "common/upnp_search.h"

#include <algorithm>
#include <charconv>

#include "devbase/net_device.h"
#include "platform/text.h"

namespace netdev {

// The host comes back in lower case, because the whole URL is lowered to find the scheme.
// "Cam:8080" behind the scheme gives "cam" and 8080.
std::optional<UrlHost> ReadPresentationUrl(std::string_view url, size_t maxHost) {
  const std::string lower = platform::AsciiLower(std::string(url));
  const size_t at = lower.find("http://");
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(lower).substr(at + 7);
  const size_t end = rest.find_first_of(":/");
  // min also covers a URL that ends with the host, where end is npos. Cutting the host does not
  // disturb the port, which is read from the uncut text.
  UrlHost out{std::string(rest.substr(0, std::min(end, maxHost))), 80};
  if (out.host.empty()) return std::nullopt;
  if (end != std::string_view::npos && rest[end] == ':') {
    int port = 0;
    const char* first = rest.data() + end + 1;
    const auto [last, ec] = std::from_chars(first, rest.data() + rest.size(), port);
    // A port that is absent, unreadable or out of range, such as 0 or 70000, leaves the default of
    // 80.
    if (ec == std::errc() && last != first && port > 0 && port < 65536) out.port = port;
  }
  return out;
}

std::optional<UpnpEntry> UpnpSearchEntry(const UpnpSearchRule& rule, const UpnpFinding& finding) {
  if (!rule.makerWord || !finding.manufacturer || !finding.model || !finding.presentationUrl) return std::nullopt;
  const std::string maker = rule.caseInsensitive ? platform::AsciiLower(rule.makerWord) : rule.makerWord;
  const std::string made = rule.caseInsensitive ? platform::AsciiLower(*finding.manufacturer) : *finding.manufacturer;
  if (made.find(maker) == std::string::npos) return std::nullopt;
  auto where = ReadPresentationUrl(*finding.presentationUrl);
  if (!where) return std::nullopt;
  UpnpEntry e;
  e.text = ModelText(rule.entryPrefix, std::string_view(*finding.model).substr(0, 31));
  e.host = where->host.substr(0, 63);
  e.port = where->port;
  return e;
}

std::string ModelText(std::string_view brand, std::string_view model, size_t size) {
  std::string text = std::string(brand) + " - " + std::string(model);
  // size counts a terminating null as a C buffer would, so 32 keeps 31 characters; 0 means no
  // limit.
  if (size > 0 && text.size() > size - 1) text.resize(size - 1);
  return text;
}

HRESULT SearchByUpnp(CNetDevice& device, const UpnpSearchRule& rule, int* count, const ModelListCheck& listed) {
  if (!rule.makerWord) return E_NOTIMPL;
  const HRESULT started = device.SearchIPCamByUPnP(nullptr);
  if (FAILED(started)) return started;
  const int devices = device.GetUPnP_DeviceCounts();
  for (int i = 0; i < devices; ++i) {
    // Each property into a fresh buffer: a failed read leaves nothing of another device behind.
    auto read = [&](HRESULT (CNetDevice::*get)(int, char**)) -> std::optional<std::string> {
      char text[1024] = {};
      char* out = text;
      if (FAILED((device.*get)(i, &out))) return std::nullopt;
      return std::string(text);
    };
    UpnpFinding finding;
    finding.manufacturer = read(&CNetDevice::GetUPnP_Manufacturer);
    finding.model = read(rule.modelField == UpnpModelField::kModelNumber ? &CNetDevice::GetUPnP_ModelNumber
                                                                         : &CNetDevice::GetUPnP_ModelName);
    finding.presentationUrl = read(&CNetDevice::GetUPnP_PresentationURL);
    const auto entry = UpnpSearchEntry(rule, finding);
    if (!entry) continue;
    // The model can be dereferenced here because UpnpSearchEntry gives an entry only when it is
    // present.
    if (rule.hiddenSection && listed && listed(rule.hiddenSection, finding.model->substr(0, 31))) continue;
    device.AddSearcheDevInfo(entry->text.c_str(), entry->host.c_str(), entry->port);
  }
  // The total is the device object's own, not a count of the entries added in this loop.
  if (count) *count = device.GetSearchedDevCounts();
  // Success means that the search found devices, even if none of them passed the maker test.
  return devices > 0 ? S_OK : E_FAIL;
}

}  // namespace netdev
