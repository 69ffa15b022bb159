/*
 * Reads stream profiles from a camera's key=value pages and turns a host's changed settings back
 * into one request. LoadProfiles asks the system page once and the encoder page once per channel,
 * then puts the finished list in under m_csIniProfiles. SetProfileSettings goes the other way:
 * BuildEncoderRequest lays the settings text over the stored profile, and the request is sent
 * after the lock is released. A set does not touch the stored profile, so new values show only
 * after another LoadProfiles. The helpers in namespace fine do the parsing and hold no state.
 */
#include "fine_device.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "framework_a/cgi_request.h"
#include "common/reply_readers.h"
#include "platform/ini_file.h"
#include "platform/number.h"

namespace fine {

namespace {

void AddLine(std::string* text, const char* key, const std::string& value) {
  *text += key;
  *text += '=';
  *text += value;
  *text += "\r\n";
}

std::string Format(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

bool IsMjpeg(const std::string& codec) { return strcasecmp(codec.c_str(), "MJPEG") == 0; }

std::string Stripped(std::string text) {
  StripQuotes(&text);
  return text;
}

}  // namespace

std::string GetCodecDisplayName(const std::string& codec) {
  if (strcasecmp(codec.c_str(), "MJPEG") == 0) return "MJPEG";
  if (strcasecmp(codec.c_str(), "MPEG4") == 0) return "MPEG4";
  return "H.264";
}

int ParseBitrateText(const std::string& text) {
  // atof stops at the first character that is not part of the number, so "512K" gives 512 without
  // looking at the K, and text without a number gives 0.
  double kbps = std::atof(text.c_str());
  // "1.5M" becomes 1500. Rounding keeps a product that lands just under a whole number from losing
  // one in the cast. The range test that follows is written as a negation so that NaN fails it too
  // and gives 0.
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) kbps = std::round(kbps * 1000);
  // A camera's number beyond any bitrate is kept within int rather than overflowing.
  if (!(kbps > -1e9 && kbps < 1e9)) return kbps > 0 ? 1000000000 : 0;
  return static_cast<int>(kbps);
}

// Only tenths of a megabit survive: 1536 gives "1.5M", which ParseBitrateText reads back as 1500.
std::string FormatBitrateText(int kbps) {
  char buf[32];
  if (kbps < 1000)
    std::snprintf(buf, sizeof buf, "%dK", kbps);
  else if (kbps % 1000 == 0)
    std::snprintf(buf, sizeof buf, "%dM", kbps / 1000);
  else
    std::snprintf(buf, sizeof buf, "%.1fM", kbps * 0.001);
  return buf;
}

void StripQuotes(std::string* text) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  // Text that does not begin with a quote is left whole, even when it ends with one. The two
  // quotes need not be the same character, and a lone quote leaves an empty string.
  if (text->empty() || !quote(text->front())) return;
  text->erase(0, 1);
  if (!text->empty() && quote(text->back())) text->pop_back();
}

std::optional<std::string> ReplyValue(const std::string& reply, const std::string& key) {
  // The key starts its line; a line that only begins with it (KEY_2=) is another key.
  const auto value = netdev::LineValue(reply, key, {.itemStarts = "\r\n", .separator = "=", .searchOn = true});
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::string ListItem(const std::string& list, int index) {
  size_t pos = 0;
  for (int i = 0; i < index; ++i) {
    // Each round moves past one ';', so item 1 of "H264;MJPEG" starts at position 5.
    pos = list.find(';', pos);
    if (pos == std::string::npos) return {};
    ++pos;
  }
  // For the last item find gives npos, and npos - pos is still at least as long as the rest, so
  // substr takes everything to the end.
  return list.substr(pos, list.find(';', pos) - pos);
}

int CountVideoChannels(const std::string& reply) {
  size_t from = 0;
  for (int n = 0;; ++n) {
    const std::string key = n == 0 ? "VIDEO_RESOLUTION_CAP" : "VIDEO" + std::to_string(n + 1) + "_RESOLUTION_CAP";
    const size_t at = reply.find(key + "=", from);
    if (at == std::string::npos) return n;
    // The next search starts at this hit, so the keys must stand in ascending order: a missing
    // VIDEO2_ ends the count at 1 even if VIDEO3_ is there.
    from = at;
  }
}

void CFineStreamProfile::BuildSettingsText(int flags) {
  settingsText.clear();
  if (flags & generic::kProfileCompression) AddLine(&settingsText, "Compression format", GetCodecDisplayName(compressionFormat));
  if (flags & generic::kProfileDimension) AddLine(&settingsText, "Video dimension", videoDimension);
  if (flags & generic::kProfileFrameRate) AddLine(&settingsText, "Frame rate", Format("%g", frameRate));
  // An MJPEG profile ends here with its quality as a plain number; bitrate control, bitrate and
  // GOP are left out whatever the flags ask for.
  if (IsMjpeg(compressionFormat)) {
    if (flags & generic::kProfileQuality)
      AddLine(&settingsText, "Quality level", std::to_string(platform::LeadingInt(qualityLevel.c_str())));
    return;
  }
  if (flags & generic::kProfileBitrateControl) AddLine(&settingsText, "Bitrate control", bitrateControl);
  if (flags & generic::kProfileBitrate) AddLine(&settingsText, "Bitrate", FormatBitrateText(bitrate));
  if (flags & generic::kProfileGop) AddLine(&settingsText, "GOP", std::to_string(gop) + "s");
  if (fromCamera && (flags & generic::kProfileQuality)) AddLine(&settingsText, "Quality level", h264Quality);
}

void CFineStreamProfile::BuildCapabilityText(const char* codec, int flags) {
  capabilityText.clear();
  if (flags & generic::kProfileDimension) AddLine(&capabilityText, "Video dimension", videoDimensionOptions);
  if (flags & generic::kProfileFrameRate) AddLine(&capabilityText, "Frame rate", frameRateOptions);
  // The codec asked about decides the lines, not the profile's current format. Null is tested
  // first because IsMjpeg would build a std::string from it, and it gets the same lines as a codec
  // other than MJPEG.
  if (codec && IsMjpeg(codec)) {
    if (flags & generic::kProfileQuality) AddLine(&capabilityText, "Quality level", qualityOptions);
    return;
  }
  if (flags & generic::kProfileBitrateControl) AddLine(&capabilityText, "Bitrate control", bitrateControlOptions);
  if (flags & generic::kProfileBitrate) AddLine(&capabilityText, "Bitrate", bitrateOptions);
  if (flags & generic::kProfileGop) AddLine(&capabilityText, "GOP", gopOptions);
  if (fromCamera && (flags & generic::kProfileQuality))
    AddLine(&capabilityText, "Quality level", qualityLevelOptions);
}

}  // namespace fine

HRESULT CFineDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // The cast selects the profile interface's own part of the object; handing out the object's
  // address without it could give the caller the wrong method table.
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return fwa2::CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

HRESULT CFineDevice::AfterConnect() {
  const HRESULT hr = fwa2::CGenericCamDevice::AfterConnect();
  // Done after the base class has succeeded, and whatever codec the host named in Connect; a
  // failure is passed on with the parameters left as the base class had them.
  if (hr >= 0) fwa2::ReportStreamAsH264(GetVideoParams());
  return hr;
}

HRESULT CFineDevice::LoadProfiles() {
  const std::string address = m_szProfileAddress, user = m_szProfileUser, password = m_szProfilePassword;
  std::string info;
  // Only a failed system page leads to the description file. A page that answers but names no
  // channels still gives S_OK, with an empty list.
  if (FAILED(CgiRequest(address.c_str(), m_nProfileHttpPort, user.c_str(), password.c_str(),
                        "cgi-bin/cmd/system?SYSTEM_INFO", &info, generic::kCgiReplySize))) {
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    LoadProfilesFromIni(m_nProfileModelIndex);
    return m_ProfileParser.GetProfileCount() > 0 ? S_OK : E_FAIL;
  }
  auto value = [&info](const std::string& key) { return fine::ReplyValue(info, key).value_or(""); };
  const int channels = fine::CountVideoChannels(info);
  // Built apart while the camera is asked, then put in at once under the lock the getters take.
  std::vector<std::unique_ptr<generic::CStreamProfile>> fresh;
  for (int i = 0; i < channels; ++i) {
    auto p = std::make_unique<fine::CFineStreamProfile>();
    p->name = "Stream" + std::to_string(i + 1);
    std::string encoder;
    const HRESULT got = CgiRequest(address.c_str(), m_nProfileHttpPort, user.c_str(), password.c_str(),
                                   "cgi-bin/cmd/encoder.cgi?CHANNEL=" + std::to_string(i + 1) +
                                       "&VIDEO_H264_QUALITY&VIDEO_MJPEG_QUALITY&VIDEO_GOP_LENGTH",
                                   &encoder, generic::kCgiReplySize);
    p->compressionFormat = fine::ListItem(value("ENCODER_CURRENT"), i);
    p->videoDimension = fine::ListItem(value("VIDEO_RESOLUTION_CURRENT"), i);
    p->bitrate = fine::ParseBitrateText(fine::ListItem(value("VIDEO_BITRATE_CURRENT"), i));
    // This list has two items per channel and the second is taken: in "1;30;1;15" channel 0 reads
    // item 1, which is 30, and channel 1 reads item 3, which is 15.
    p->frameRate = std::atof(fine::ListItem(value("VIDEO_FPS_CURRENT"), 2 * i + 1).c_str());
    // A failed encoder page does not drop the channel; its GOP, qualities and bitrate control just
    // keep their initial values.
    if (SUCCEEDED(got)) {
      if (auto gop = fine::ReplyValue(encoder, "VIDEO_GOP_LENGTH")) p->gop = platform::LeadingInt(fine::Stripped(*gop).c_str());
      if (auto q = fine::ReplyValue(encoder, "VIDEO_MJPEG_QUALITY")) p->qualityLevel = fine::Stripped(*q);
      if (auto q = fine::ReplyValue(encoder, "VIDEO_H264_QUALITY")) {
        p->h264Quality = fine::Stripped(*q);
        // The control mode is derived from the H.264 quality: NONE means CBR, any other value VBR.
        // BuildEncoderRequest applies the reverse when it sends NONE for CBR.
        p->bitrateControl = strcasecmp(p->h264Quality.c_str(), "NONE") == 0 ? "CBR" : "VBR";
      }
    }
    p->fromCamera = true;
    p->qualityFlag = 1;
    // The text is a snapshot, so this must come after the fields above and fromCamera are set;
    // without fromCamera the H.264 quality line would be missing.
    p->BuildSettingsText(m_nGetMask);
    const std::string codecs = value("ENCODER_CAP");
    // The loop fixes the order of the names, whatever order the camera lists them in.
    for (const char* c : {"H264", "MJPEG", "MPEG4"}) {
      if (codecs.find(c) == std::string::npos) continue;
      if (!p->compressionFormatOptions.empty()) p->compressionFormatOptions += ',';
      p->compressionFormatOptions += fine::GetCodecDisplayName(c);
    }
    p->videoDimensionOptions = fine::Stripped(
        value(i == 0 ? "VIDEO_RESOLUTION_CAP" : "VIDEO" + std::to_string(i + 1) + "_RESOLUTION_CAP"));
    p->qualityOptions = "1-100";
    p->bitrateOptions = fine::Stripped(value("VIDEO_BITRATE_CAP"));
    p->frameRateOptions = fine::Stripped(value("VIDEO_FPS_CAP"));
    // Only the group before the first ';' is kept, for each channel alike: "1,5,15,30;1,5,15"
    // gives "1,5,15,30". Without a ';' the text stays whole.
    p->frameRateOptions = p->frameRateOptions.substr(0, p->frameRateOptions.find(';'));
    p->bitrateControlOptions = "CBR,VBR";
    p->gopOptions = "1s,2s,3s,4s,5s";
    p->BuildOptionsText(m_nCapMask);
    if (!p->videoDimensionOptions.empty()) fresh.push_back(std::move(p));
  }
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  m_ProfileParser.RemoveAllProfiles();
  for (auto& p : fresh) m_ProfileParser.AddProfile(std::move(p));
  return S_OK;
}

// Starts from the stored profile and lets each recognized line replace one value, so the request
// carries a full set of parameters even when the host changes only one. Unknown keys are skipped,
// and when a key comes twice the last line counts.
std::optional<std::string> CFineDevice::BuildEncoderRequest(int index, const std::string& settings) {
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  // Null when the profile is of another class; the quality then comes from the common
  // qualityLevel, since h264Quality exists only in CFineStreamProfile.
  auto* p = dynamic_cast<fine::CFineStreamProfile*>(m_ProfileParser.GetProfile(index));
  generic::CStreamProfile* base = m_ProfileParser.GetProfile(index);
  if (!base) return std::nullopt;
  std::string codec = base->compressionFormat, resolution = base->videoDimension;
  std::string bitrate = fine::FormatBitrateText(base->bitrate);
  double frameRate = base->frameRate;
  int gop = base->gop;
  std::optional<std::string> quality;
  bool cbr = false;
  size_t pos = 0;
  while (pos < settings.size()) {
    // Splitting at either character turns CRLF into an extra empty line, which has no '=' and is
    // skipped below.
    size_t end = settings.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = settings.size();
    const std::string line = settings.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), v = line.substr(eq + 1);
    if (strcasecmp(key.c_str(), "Compression format") == 0) {
      // Turns the display name back into the camera's own, the reverse of GetCodecDisplayName; a
      // name not known here is sent as given.
      if (strcasecmp(v.c_str(), "H.264") == 0)
        codec = "H264";
      else if (strcasecmp(v.c_str(), "MJPEG") == 0)
        codec = "MJPEG";
      else if (strcasecmp(v.c_str(), "MPEG4") == 0)
        codec = "MPEG4";
      else
        codec = v;
    } else if (strcasecmp(key.c_str(), "Video dimension") == 0) {
      resolution = v;
    } else if (strcasecmp(key.c_str(), "Quality level") == 0) {
      quality = v;
    } else if (strcasecmp(key.c_str(), "Bitrate") == 0) {
      bitrate = v;
    } else if (strcasecmp(key.c_str(), "Frame rate") == 0) {
      frameRate = std::atof(v.c_str());
    } else if (strcasecmp(key.c_str(), "Bitrate control") == 0) {
      // Only a line in the settings sets this. A profile already in CBR needs no flag, because its
      // stored h264Quality is NONE and is sent when no quality line replaces it.
      cbr = strcasecmp(v.c_str(), "CBR") == 0;
    } else if (strcasecmp(key.c_str(), "GOP") == 0) {
      gop = platform::LeadingInt(v.c_str());
    }
  }
  // The key of the codec sent; a codec the camera does not name keeps the H.264 key.
  const bool mjpeg = strcasecmp(codec.c_str(), "MJPEG") == 0, mpeg4 = strcasecmp(codec.c_str(), "MPEG4") == 0;
  const char* qualityKey = mjpeg ? "VIDEO_MJPEG_QUALITY" : mpeg4 ? "VIDEO_MPEG4_QUALITY" : "VIDEO_H264_QUALITY";
  // Without a quality line the codec's own quality goes under the codec's key.
  if (!quality) quality = (mjpeg || mpeg4 || !p) ? base->qualityLevel : p->h264Quality;
  // Applied after all lines are read, so CBR overrides a quality line whether that came before or
  // after it.
  if (cbr) quality = "NONE";
  // Text values are percent-encoded so that a '&' or '=' in a host's line stays inside its value.
  // The frame rate is cut to a whole number, 12.7 to 12.
  return "cgi-bin/cmd/encoder.cgi?CHANNEL=" + std::to_string(index + 1) +
         "&VIDEO_ENCODER=" + generic::PercentEncode(codec) + "&VIDEO_RESOLUTION=" + generic::PercentEncode(resolution) +
         "&VIDEO_BITRATE=" + generic::PercentEncode(bitrate) + "&" + qualityKey + "=" +
         generic::PercentEncode(*quality) + "&VIDEO_FPS_NUM=" + std::to_string(platform::TruncToInt(frameRate)) +
         "&VIDEO_GOP_LENGTH=" + std::to_string(gop);
}

HRESULT CFineDevice::SetProfileSettings(int index, char* settings) {
  std::optional<std::string> request;
  {
    // The request is built from the list as it is now; the camera is asked without the lock.
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    // The range check and the build share one hold of the lock, so a reload cannot replace the
    // list between them. BuildEncoderRequest locks again, which works because the mutex is
    // recursive.
    if (index < 0 || index >= m_ProfileParser.GetProfileCount()) return E_INVALIDARG;
    // Null settings count as empty text, which sends the stored values again.
    request = BuildEncoderRequest(index, settings ? settings : "");
  }
  if (!request) return E_FAIL;
  const std::string address = m_szProfileAddress, user = m_szProfileUser, password = m_szProfilePassword;
  std::string reply;
  return CgiRequest(address.c_str(), m_nProfileHttpPort, user.c_str(), password.c_str(), *request, &reply,
                    generic::kCgiReplySize);
}
