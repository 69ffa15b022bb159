/*
 * Converts between the camera's key=value text and stream profiles, in both directions. Reading,
 * ParseStreamGet follows three index values into the mode table and builds a profile for each
 * stream of the active combination, while BuildStreamModeTree keeps the whole table for later
 * searches. Writing, BuildProfileChange compares a settings text with a profile, looks up a new
 * codec or resolution in that tree and composes the query; ApplyProfileChange then puts the
 * accepted change into the profile. In the table "@" separates modes, "#" codec combinations, ";"
 * resolution groups and "," streams. The functions keep no state of their own, so locking is the
 * caller's task.
 */
#include "shany_profiles.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "framework_a/profile_parser.h"
#include "platform/ini_file.h"

namespace shany {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The semicolon is left out because list values use it between their items; only table entries end
// there as well, see EndsEntry.
bool EndsValue(char c) { return c == '\r' || c == '\n' || c == '#' || c == '&' || c == ',' || c == '@'; }
bool EndsEntry(char c) { return EndsValue(c) || c == ';'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int LeadingInt(const std::string& text) { return platform::LeadingInt(text.c_str()); }

// Each line ends in CR LF, and GetValue stops at the CR, so a settings text written here can be
// read back by BuildProfileChange.
void AppendLine(std::string* text, const char* key, const std::string& value) {
  *text += key;
  *text += '=';
  *text += value;
  *text += "\r\n";
}

// The keys of streams 0, 1 and 2.
struct StreamKeys {
  const char* frameRate;
  const char* frameRateList;
  const char* rateControl;
  const char* bitrate;
};
// The row is the stream index. BuildProfileChange sends the same key names that ParseStreamGet
// reads, so a wrong name here breaks both directions.
constexpr StreamKeys kStreamKeys[3] = {{"framerate1", "frameratenameall1", "ratecontrol1", "mpeg4cvalue"},
                                       {"framerate2", "frameratenameall2", "ratecontrol2", "mpeg42cvalue"},
                                       {"framerate3", "frameratenameall3", "ratecontrol3", "mpeg43cvalue"}};
// The order is part of the protocol: the position is sent as the ratecontrol number, and
// GetRateControlName reads 0 as OFF and 1 as VBR.
constexpr const char* kRateControls = "OFF,VBR,CBR";
constexpr std::string_view kModeTable = "videocodecresname";

// The position behind the "=" of the mode table, npos without one.
size_t ModeTableStart(std::string_view reply) {
  const size_t key = FindKey(reply, kModeTable);
  // FindKey also accepts a key that ends the text, which is why the "=" is still checked
  // separately.
  if (key == std::string_view::npos) return key;
  const size_t eq = reply.find('=', key + kModeTable.size());
  return eq == std::string_view::npos ? eq : eq + 1;
}

// The position of item in a comma list (compared as the first generation's lists compare), -1
// when absent.
int ListPosition(const std::string& list, const std::string& item) {
  // Counts commas passed: "15" in "30,25,15" gives 2, the number the camera is sent in place of
  // the rate itself.
  int index = 0;
  for (size_t pos = 0;; ++index) {
    if (generic::CProfileParser::MatchKey(list.c_str() + pos, item.c_str(), ',')) return index;
    const size_t comma = list.find(',', pos);
    if (comma == std::string::npos) return -1;
    pos = comma + 1;
  }
}

std::string ListItem(const std::string& list, int index) {
  char item[kValueSize] = {};
  return generic::GetListItem(index, list.c_str(), item, sizeof item) ? std::string(item) : std::string();
}

// A stream without a wanted value matches anything, even a missing entry; a wanted value needs an
// equal entry at the same index.
bool Matches(const std::vector<std::optional<std::string>>& have, const std::optional<std::string>* wanted, int n) {
  for (int i = 0; i < n; ++i) {
    if (!wanted[i]) continue;
    if (static_cast<size_t>(i) >= have.size() || !have[i] || *have[i] != *wanted[i]) return false;
  }
  return true;
}

// Grows the vector as needed; places skipped over stay without a value, which Matches treats as no
// entry.
void Put(std::vector<std::optional<std::string>>* streams, size_t i, const std::string& value) {
  if (streams->size() <= i) streams->resize(i + 1);
  (*streams)[i] = value;
}

}  // namespace

// ---- the profile's texts ----

bool CShanyStreamProfile::IsMjpeg() const { return EqualsNoCase(codec, "MJPEG"); }

// Rebuilds the stored text from the fields, so it must run again after any field changes. MJPEG
// has a quality line where the other codecs have rate control and bitrate.
void CShanyStreamProfile::BuildSettings(int getMask) {
  settings.clear();
  if (getMask & kBitDimension) AppendLine(&settings, "Video dimension", resolution);
  if (getMask & kBitFrameRate) AppendLine(&settings, "Frame rate", std::to_string(frameRate));
  if (getMask & kBitCodec) AppendLine(&settings, "Compression format", codec);
  if (IsMjpeg()) {
    if (getMask & kBitQuality) AppendLine(&settings, "Quality level", std::to_string(quality));
    return;
  }
  if (getMask & kBitRateControl) AppendLine(&settings, "Bitrate control", bitrateControl);
  if (getMask & kBitBitrate) AppendLine(&settings, "Bitrate", std::to_string(bitrate));
}

// Fills two texts: codecCap with the codec line alone, and options with the rest, under the same
// MJPEG split as the settings.
void CShanyStreamProfile::BuildCapabilities(int capMask) {
  codecCap.clear();
  options.clear();
  if (capMask & kBitCodec) AppendLine(&codecCap, "Compression format", codecOption);
  if (capMask & kBitDimension) AppendLine(&options, "Video dimension", resolutionOption);
  if (capMask & kBitFrameRate) AppendLine(&options, "Frame rate", frameRateList);
  if (IsMjpeg()) {
    if (capMask & kBitQuality) AppendLine(&options, "Quality level", qualityRange);
    return;
  }
  if (capMask & kBitRateControl) AppendLine(&options, "Bitrate control", rateControlList);
  if (capMask & kBitBitrate) AppendLine(&options, "Bitrate", bitrateRange);
}

// ---- the items of a reply ----

size_t FindKey(std::string_view text, std::string_view key) {
  // An empty key would otherwise match in front of the first "=" or at the end of the text.
  if (key.empty()) return std::string_view::npos;
  for (size_t at = 0; at + key.size() <= text.size(); ++at) {
    if (!EqualsNoCase(text.substr(at, key.size()), key)) continue;
    size_t p = at + key.size();
    while (p < text.size() && IsBlank(text[p])) ++p;
    // The "=" must follow the key, blanks aside. So "videocodec" passes over "videocodeccombo="
    // and "videocodecresname=", and "Bitrate" passes over "Bitrate control=".
    if (p == text.size() || text[p] == '=') return at;
  }
  return std::string_view::npos;
}

// Tells a missing key (no value) from a key at the very end of the text (an empty string). Longer
// values are cut to kValueSize - 1 characters.
std::optional<std::string> GetValue(std::string_view text, std::string_view key) {
  const size_t at = FindKey(text, key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t p = at + key.size();
  while (p < text.size() && IsBlank(text[p])) ++p;
  if (p < text.size()) ++p;  // the "="
  while (p < text.size() && IsBlank(text[p])) ++p;
  size_t end = p;
  while (end < text.size() && !EndsValue(text[end]) && end - p < kValueSize - 1) ++end;
  return std::string(text.substr(p, end - p));
}

int GetInt(std::string_view text, std::string_view key, int def) {
  const auto value = GetValue(text, key);
  // The default stands only for a missing key; a key that is present goes through LeadingInt
  // whatever its value holds.
  return value ? LeadingInt(*value) : def;
}

std::string GetListValue(std::string_view text, std::string_view key) {
  std::string value = GetValue(text, key).value_or("");
  // ListPosition and ListItem split on commas, while the camera separates with semicolons:
  // "30;25;15" becomes "30,25,15".
  std::replace(value.begin(), value.end(), ';', ',');
  return value;
}

// Resolves a position into its list: index 2 with "30;25;15" steps over two semicolons and gives
// 15. Without the list the result is def; a negative index or one past the end gives 0.
int GetIndexedListInt(std::string_view text, std::string_view indexKey, std::string_view listKey, int def) {
  const auto list = GetValue(text, listKey);
  if (!list) return def;
  const int n = GetInt(text, indexKey, 0);
  if (n < 0) return 0;
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = list->find(';', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  // For the last item find returns npos, and the resulting large length makes substr run to the
  // end of the list.
  return LeadingInt(list->substr(pos, list->find(';', pos) - pos));
}

// A missing key reads as 0 and so as OFF; every number other than 0 and 1 reads as CBR.
std::string GetRateControlName(std::string_view text, std::string_view key) {
  const int value = GetInt(text, key, 0);
  return value == 0 ? "OFF" : value == 1 ? "VBR" : "CBR";
}

void AppendQueryParam(std::string* query, const std::string& item) {
  if (!query->empty() && query->back() != '?') *query += '&';
  *query += item;
}

// Reads one "codec:resolution" entry. From "H264:1280x720,JPEG:640x480" it takes H264 and
// 1280x720, reports the comma as ender and sets next to the J. The ender tells BuildStreamModeTree
// which level of the table comes next.
std::optional<CodecEntry> ParseCodecEntry(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  // The codec ends at ":"; an entry that ends first has none (the scan never runs on into the
  // entries behind it).
  size_t colon = pos;
  while (colon < text.size() && text[colon] != ':' && !EndsEntry(text[colon]) && colon - pos < kValueSize - 1) ++colon;
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  CodecEntry entry;
  entry.codec = std::string(text.substr(pos, colon - pos));
  size_t end = colon + 1;
  while (end < text.size() && !EndsEntry(text[end])) ++end;
  // Only the stored text is limited; end has already run to the real separator, so next stays
  // right after an overlong resolution.
  entry.resolution = std::string(text.substr(colon + 1, std::min(end - colon - 1, kValueSize - 1)));
  entry.ender = end < text.size() ? text[end] : '\0';
  entry.next = end < text.size() ? end + 1 : text.size();
  return entry;
}

// Both the tree and the profiles pass through here, so their codec names compare equal in Matches,
// and IsMjpeg recognizes the camera's JPG and JPEG.
std::string NormalizeCodecName(const std::string& codec) {
  if (EqualsNoCase(codec, "JPG") || EqualsNoCase(codec, "JPEG")) return "MJPEG";
  if (EqualsNoCase(codec, "H264")) return "H.264";
  return codec;
}

// Drops a bracketed suffix; without a bracket, find gives npos and the whole text stays.
std::string CutResolution(const std::string& resolution) { return resolution.substr(0, resolution.find('(')); }

// ---- the combinations ----

CStreamModeTree BuildStreamModeTree(std::string_view reply) {
  CStreamModeTree tree;
  size_t pos = ModeTableStart(reply);
  if (pos == std::string_view::npos) return tree;
  tree.built = true;
  // The first mode, combination and resolution group are opened up front, since separators stand
  // only between groups.
  tree.modes.emplace_back();
  tree.modes.back().codecs.emplace_back();
  tree.modes.back().codecs.back().resolutions.emplace_back();
  for (;;) {
    const size_t m = tree.modes.size() - 1;
    // These references are fetched anew on each turn, because the emplace_back calls below can
    // move the elements.
    CStreamModeTree::CodecGroup& codecs = tree.modes.back().codecs.back();
    // Codec names are taken from the first resolution group of a combination; later groups add
    // only their resolutions.
    const bool firstGroup = codecs.resolutions.size() == 1;
    CStreamModeTree::ResolutionGroup& group = codecs.resolutions.back();
    char ender = '\0';
    // Mode m lists m + 1 streams, so mode 0 reads one entry per group and mode 1 reads two.
    for (size_t i = 0; i <= m; ++i) {
      const auto entry = ParseCodecEntry(reply, pos);
      // An unreadable entry ends the parse but keeps what was read. A group left short cannot
      // match a wanted stream it lacks.
      if (!entry) return tree;
      Put(&group.streams, i, CutResolution(entry->resolution));
      if (firstGroup) Put(&codecs.streams, i, NormalizeCodecName(entry->codec));
      pos = entry->next;
      ender = entry->ender;
    }
    // The ender of the group's last entry picks the level to open: ";" a resolution group, "#" a
    // combination, "@" a mode. Anything else, including the end of the text, closes the table.
    if (ender == ';') {
      codecs.resolutions.emplace_back();
    } else if (ender == '#') {
      tree.modes.back().codecs.emplace_back();
      tree.modes.back().codecs.back().resolutions.emplace_back();
    } else if (ender == '@') {
      tree.modes.emplace_back();
      tree.modes.back().codecs.emplace_back();
      tree.modes.back().codecs.back().resolutions.emplace_back();
    } else {
      return tree;
    }
  }
}

std::optional<ModeIndexes> FindStreamModeIndexes(const CStreamModeTree& tree, const Wanted& wanted, int streams) {
  if (!tree.built) return std::nullopt;
  // Wanted has three places per list, so the count must not go beyond them.
  const int n = std::clamp(streams, 0, 3);
  // Runs from the last mode down, so when several modes fit, the one with the most streams wins;
  // inside a mode the first fit is taken.
  for (size_t m = tree.modes.size(); m-- > 0;) {
    const auto& codecs = tree.modes[m].codecs;
    for (size_t c = 0; c < codecs.size(); ++c) {
      if (!Matches(codecs[c].streams, wanted.codec, n)) continue;
      for (size_t r = 0; r < codecs[c].resolutions.size(); ++r)
        if (Matches(codecs[c].resolutions[r].streams, wanted.resolution, n))
          return ModeIndexes{static_cast<int>(m), static_cast<int>(c), static_cast<int>(r)};
    }
  }
  return std::nullopt;
}

// ---- the reply as profiles ----

std::vector<CShanyStreamProfile> ParseStreamGet(std::string_view reply, const ProfileMasks& masks) {
  std::vector<CShanyStreamProfile> out;
  const int mode = GetInt(reply, "videocodec", 0);
  const int combo = GetInt(reply, "videocodeccombo", 0);
  const int res = GetInt(reply, "videocodecres", 0);
  size_t pos = ModeTableStart(reply);
  if (pos == std::string_view::npos) return out;
  // The order matters, as each index counts from where the one before ended. With mode 1,
  // combination 0 and resolution 1,
  // "H264:1280x720@H264:1920x1080,H264:640x480;H264:1280x720,H264:640x480" is entered behind its
  // "@" and then behind the ";", giving streams of 1280x720 and 640x480.
  struct Skip {
    int times;
    char separator;
  } const skips[] = {{mode, '@'}, {combo, '#'}, {res, ';'}};
  for (const Skip& s : skips) {
    for (int i = 0; i < s.times; ++i) {
      pos = reply.find(s.separator, pos);
      // An index beyond the table gives no profiles at all.
      if (pos == std::string_view::npos) return out;
      ++pos;
    }
  }
  int counts[3] = {0, 0, 0};
  static constexpr const char* kCounted[3] = {"H.264", "MPEG4", "MJPEG"};
  // Mode n carries n + 1 streams, limited to the three that have keys. The bound also keeps the
  // comma search below from running on into the next group's entries.
  for (int i = 0; i <= mode && i < 3 && pos != std::string_view::npos; ++i) {
    CShanyStreamProfile p;
    if (const auto entry = ParseCodecEntry(reply, pos)) {
      p.codec = NormalizeCodecName(entry->codec);
      p.resolution = CutResolution(entry->resolution);
    }
    int count = 0;
    // Numbers the streams per codec: two H.264 streams and one MJPEG become "H.264 Main", "H.264
    // Sub" and "MJPEG". SetProfileSettings uses these names to recognize a profile after its
    // request.
    for (int k = 0; k < 3; ++k)
      if (p.codec == kCounted[k]) count = ++counts[k];
    if (p.codec == "MJPEG")
      p.name = count == 1 ? p.codec : p.codec + " " + std::to_string(count);
    else
      p.name = count == 1 ? p.codec + " Main" : count == 2 ? p.codec + " Sub" : p.codec + " " + std::to_string(count);
    p.codecOption = p.codec;
    p.resolutionOption = p.resolution;
    const StreamKeys& keys = kStreamKeys[i];
    p.frameRate = GetIndexedListInt(reply, keys.frameRate, keys.frameRateList, 0);
    p.bitrateControl = GetRateControlName(reply, keys.rateControl);
    // One quality key serves all streams, unlike the frame rate, rate control and bitrate keys.
    p.quality = GetInt(reply, "livequality", 0);
    p.bitrate = GetInt(reply, keys.bitrate, 0);
    p.frameRateList = GetListValue(reply, keys.frameRateList);
    // The texts come last because they are composed from the fields filled above.
    p.BuildSettings(masks.get);
    p.BuildCapabilities(masks.cap);
    out.push_back(std::move(p));
    const size_t comma = reply.find(',', pos);
    pos = comma == std::string_view::npos ? comma : comma + 1;
  }
  return out;
}

// ---- a change ----

std::optional<ProfileChange> BuildProfileChange(const CStreamModeTree& tree,
                                                const std::vector<const CShanyStreamProfile*>& profiles, int index,
                                                const CShanyStreamProfile& profile, std::string_view settings) {
  if (index < 0 || index > 2) return std::nullopt;
  ProfileChange change;
  change.query = "stream_set.htm?";
  // A settings text without one of these lines counts as asking for an empty value, which then has
  // to be found in the tree.
  change.codec = GetValue(settings, "Compression format").value_or("");
  change.resolution = GetValue(settings, "Video dimension").value_or("");
  // The three indexes are sent together or not at all, since a resolution index means something
  // only within its mode and combination.
  if (change.codec != profile.codec || change.resolution != profile.resolution) {
    Wanted wanted;
    for (int i = 0; i < 3; ++i) {
      if (i == index) {
        wanted.codec[i] = change.codec;
        wanted.resolution[i] = change.resolution;
      } else if (static_cast<size_t>(i) < profiles.size() && profiles[i]) {
        wanted.codec[i] = profiles[i]->codec;
        wanted.resolution[i] = profiles[i]->resolution;
      }
    }
    int n = static_cast<int>(profiles.size());
    // Includes a stream the list does not have yet: with one profile and index 2, three streams
    // are compared, and stream 1, without a wanted value, matches anything.
    if (index >= n) n = index + 1;
    // For the first stream only its own codec and resolution have to fit; the other streams do not
    // restrict the search.
    if (index == 0) n = 1;
    const auto found = FindStreamModeIndexes(tree, wanted, n);
    if (!found) return std::nullopt;
    AppendQueryParam(&change.query, "videocodec=" + std::to_string(found->mode));
    AppendQueryParam(&change.query, "videocodeccombo=" + std::to_string(found->combo));
    AppendQueryParam(&change.query, "videocodecres=" + std::to_string(found->res));
    change.codecSent = true;
  }
  // The camera takes the position in the list: "15" with "30,25,15" on stream 1 is sent as
  // framerate2=2. A rate not in the list gives -1 and is left out, while the rest of the change
  // still goes.
  if (const auto rate = GetValue(settings, "Frame rate")) change.frameRateIndex = ListPosition(profile.frameRateList, *rate);
  if (const auto control = GetValue(settings, "Bitrate control")) change.rateControlIndex = ListPosition(kRateControls, *control);
  if (const auto bitrate = GetValue(settings, "Bitrate")) change.bitrate = LeadingInt(*bitrate);
  const StreamKeys& keys = kStreamKeys[index];
  if (change.frameRateIndex >= 0)
    AppendQueryParam(&change.query, std::string(keys.frameRate) + "=" + std::to_string(change.frameRateIndex));
  if (change.rateControlIndex >= 0)
    AppendQueryParam(&change.query, std::string(keys.rateControl) + "=" + std::to_string(change.rateControlIndex));
  // Unlike the two before it, the bitrate goes out as the number itself, not as a position.
  if (change.bitrate) AppendQueryParam(&change.query, std::string(keys.bitrate) + "=" + std::to_string(*change.bitrate));
  if (profile.IsMjpeg()) {
    if (const auto quality = GetValue(settings, "Quality level")) {
      change.quality = LeadingInt(*quality);
      AppendQueryParam(&change.query, "livequality=" + std::to_string(*change.quality));
    }
  }
  return change;
}

// Meant for after the camera has accepted the query. Items the change did not carry keep their
// values.
void ApplyProfileChange(const ProfileChange& change, int getMask, CShanyStreamProfile* profile) {
  if (change.codecSent) {
    profile->codec = change.codec;
    profile->resolution = change.resolution;
  }
  // Turns the sent position back into the rate, so 2 in "30,25,15" stores 15.
  if (change.frameRateIndex >= 0) profile->frameRate = LeadingInt(ListItem(profile->frameRateList, change.frameRateIndex));
  if (change.rateControlIndex >= 0) profile->bitrateControl = ListItem(kRateControls, change.rateControlIndex);
  if (change.bitrate) profile->bitrate = *change.bitrate;
  if (change.quality) profile->quality = *change.quality;
  // The settings text is a stored copy that GetProfileSettings hands out, so without this it would
  // still show the old values.
  profile->BuildSettings(getMask);
}

}  // namespace shany
