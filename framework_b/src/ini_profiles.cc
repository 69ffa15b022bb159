/*
 * Turns a camera model's INI section into stream profile names, fills a profile parser with them
 * and hands out each profile's capability text. Names are numbered when the section declares two
 * or more streams or profiles, otherwise they come from the URL keys present. The two capability
 * functions work as a pair, size first and then copy; both rebuild the text stored in the profile,
 * so they need the same codec and mask for the size to fit.
 */
#include "framework_b/ini_profiles.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "framework_a/generic_device.h"

namespace fwb {
namespace {

struct CodecKey {
  const char* key;
  const char* name;   // the profile's name
  const char* codec;  // the word in front of a resolution entry
};
// Row order is the order of the resulting names. An empty codec word marks the row that withCustom
// gates and whose entries get no prefix.
constexpr CodecKey kCodecKeys[] = {{"rtsp.url.h.264", "H.264", "H.264"},
                                   {"rtsp.url.mpeg4", "MPEG4", "MPEG4"},
                                   {"rtsp.url.mjpeg", "MJPEG", "MJPEG"},
                                   {"rtsp.url.custom", "CUSTOM", ""}};

int ReadInt(const platform::IniDocument& doc, const std::string& section, const char* key, int def) {
  auto v = doc.Get(section, key);
  return v ? platform::LeadingInt(v->c_str()) : def;
}

std::vector<std::string> Numbered(const char* word, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(word + std::to_string(i));
  return out;
}

}  // namespace

std::vector<std::string> ResolutionEntryNames(const platform::IniDocument& doc, const std::string& section,
                                              int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    auto entry = doc.Get(section, section + std::to_string(i));
    // The first gap ends the list: with numbers 1 and 3 present, only 1 is returned.
    if (!entry) break;
    out.push_back(*entry);
  }
  return out;
}

// With key "rtsp.url.mjpeg", codec "MJPEG" and entry "640x480", the key "rtsp.url.mjpeg.640x480"
// yields "MJPEG 640x480". The key's presence is enough; its value is not checked.
std::vector<std::string> SubstreamProfileNames(const platform::IniDocument& doc, const std::string& section,
                                               const std::string& urlKey, const std::string& codec,
                                               const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& entry : entries)
    if (doc.Get(section, urlKey + "." + entry)) out.push_back(codec.empty() ? entry : codec + " " + entry);
  return out;
}

std::vector<std::string> IniProfileNames(const platform::IniDocument& doc, int modelIndex,
                                         const std::vector<std::string>& entries, bool withCustom) {
  const std::string section = "model" + std::to_string(modelIndex);
  // Numbered streams have no entry behind each to stop at: a count beyond any camera's streams is
  // cut, as the first generation cuts it.
  constexpr int kMost = ::CGenericCamDevice::kMostNumberedStreams;
  const int streams = std::min(ReadInt(doc, section, "stream_count", 1), kMost);
  const int profiles = std::min(ReadInt(doc, section, "profile_count", 1), kMost);
  // Streams win over profiles, and either count hides the URL keys below.
  if (streams >= 2) return Numbered("Stream", streams);
  if (profiles >= 2) return Numbered("Profile", profiles);
  std::vector<std::string> out;
  for (const CodecKey& c : kCodecKeys) {
    if (!withCustom && !*c.codec) continue;
    // An empty URL gives no main name, yet its resolution entries are still looked up.
    if (!doc.Get(section, c.key).value_or("").empty()) out.push_back(c.name);
    for (std::string& name : SubstreamProfileNames(doc, section, c.key, c.codec, entries)) out.push_back(std::move(name));
  }
  return out;
}

int LoadProfilesFromIni(const platform::IniDocument& doc, int modelIndex, const std::vector<std::string>& entries,
                        CProfileParser* profiles, bool withCustom) {
  // Cleared first, so that loading again replaces the list instead of appending to it.
  profiles->RemoveAllProfiles();
  for (const std::string& name : IniProfileNames(doc, modelIndex, entries, withCustom)) {
    auto p = std::make_unique<CStreamProfile>();
    p->name = name;
    profiles->AddProfile(std::move(p));
  }
  return profiles->GetProfileCount();
}

// The size includes the terminating zero; on failure *size is left untouched.
HRESULT GetProfileCapSize(CProfileParser& profiles, int index, const char* codec, int capMask, int* size) {
  if (!size) return E_POINTER;
  CStreamProfile* p = profiles.GetProfile(index);
  if (!p) return E_INVALIDARG;
  p->BuildCapabilityText(codec, capMask);
  if (p->capabilityText.empty()) return E_FAIL;
  *size = static_cast<int>(p->capabilityText.size()) + 1;
  return S_OK;
}

HRESULT GetProfileCap(CProfileParser& profiles, int index, const char* codec, int capMask, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  CStreamProfile* p = profiles.GetProfile(index);
  if (!p) return E_INVALIDARG;
  p->BuildCapabilityText(codec, capMask);
  if (p->capabilityText.empty()) return E_FAIL;
  // Must precede the subtraction below: a size of 0 would become a huge unsigned limit.
  if (size <= 0) return E_INVALIDARG;
  // Longer text is cut and still returns S_OK: size 5 takes four characters plus the zero.
  const size_t n = std::min(p->capabilityText.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, p->capabilityText.data(), n);
  buffer[n] = '\0';
  return S_OK;
}

}  // namespace fwb
