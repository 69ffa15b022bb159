// The stream profiles of Shany cameras without the device object: the key=value items of
// stream_get.htm, one profile per stream of the selected stream mode, the tree of the codec and
// resolution combinations the camera allows ("videocodecresname"), the search of that tree for the
// indexes a new codec and resolution need, and the stream_set.htm query of a settings text.
// Every function takes the reply text as received; none reads past it, whatever it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shany {

// Bits of the profile marks: which lines a profile's texts carry.
enum ProfileBit : int {
  kBitDimension = 1,
  kBitFrameRate = 2,
  kBitCodec = 4,
  kBitQuality = 8,
  kBitRateControl = 0x10,
  kBitBitrate = 0x20,
};

// The marks of the settings text (get) and of the capability texts (cap).
struct ProfileMasks {
  int get = 0;
  int cap = 0;
};

// Longest value kept of a reply item (the profile's text fields hold 1024 characters).
inline constexpr size_t kValueSize = 1024;

struct CShanyStreamProfile {
  std::string name;
  std::string codec;       // "H.264", "MPEG4", "MJPEG" or the camera's text
  std::string resolution;  // cut before "("
  int quality = 0;
  int bitrate = 0;
  int frameRate = 0;
  std::string bitrateControl;
  // Options.
  std::string codecOption, resolutionOption;
  std::string qualityRange = "1-100";
  std::string bitrateRange = "64-16000";
  std::string frameRateList;
  std::string rateControlList = "OFF,VBR,CBR";
  // The three texts; empty means the profile has none (a slot answers E_FAIL).
  std::string settings, codecCap, options;

  // The settings text from the get mark.
  void BuildSettings(int getMask);
  // The codec capability and option-range texts from the cap mark.
  void BuildCapabilities(int capMask);
  bool IsMjpeg() const;
};

// ---- the items of a reply ----
// The position of the first place where key stands (without regard to case) followed by optional
// blanks and "=" or the end of the text; npos when none.
size_t FindKey(std::string_view text, std::string_view key);
// The value after the key's "=" and its blanks, up to a line end, "#", "&", ",", "@" or the end
// (";" belongs to it), at most kValueSize - 1 characters; nullopt when the key is absent.
std::optional<std::string> GetValue(std::string_view text, std::string_view key);
int GetInt(std::string_view text, std::string_view key, int def);
// The value with every ";" turned into ",".
std::string GetListValue(std::string_view text, std::string_view key);
// Item n (the integer of indexKey, 0 when absent) of listKey's ";" list as an integer: def when
// listKey is absent, 0 when the list is shorter.
int GetIndexedListInt(std::string_view text, std::string_view indexKey, std::string_view listKey, int def);
// 0 (or absent) "OFF", 1 "VBR", any other "CBR".
std::string GetRateControlName(std::string_view text, std::string_view key);
// The item appended to a query, after "&" unless the query ends with "?".
void AppendQueryParam(std::string* query, const std::string& item);

// One "<codec>:<resolution>" entry at pos: blanks skipped, the codec up to ":" (an entry without
// ":" before its end gives nullopt), the resolution up to a line end, "#", "&", ",", ";", "@" or
// the end of the text. next: the position behind the character that ended it (text.size() at the
// end), ender: that character ('\0' at the end).
struct CodecEntry {
  std::string codec, resolution;
  size_t next = 0;
  char ender = '\0';
};
std::optional<CodecEntry> ParseCodecEntry(std::string_view text, size_t pos);
// "JPG" and "JPEG" are "MJPEG", "H264" is "H.264" (without regard to case); others stay.
std::string NormalizeCodecName(const std::string& codec);
// The resolution cut before "(".
std::string CutResolution(const std::string& resolution);

// ---- the combinations ----
// Stream mode m carries m + 1 streams; each of its codec groups names the codec of every stream
// and holds the resolution groups allowed with it. A position an entry could not fill is empty.
struct CStreamModeTree {
  struct ResolutionGroup {
    std::vector<std::optional<std::string>> streams;
  };
  struct CodecGroup {
    std::vector<std::optional<std::string>> streams;
    std::vector<ResolutionGroup> resolutions;
  };
  struct Mode {
    std::vector<CodecGroup> codecs;
  };
  std::vector<Mode> modes;
  bool built = false;  // a "videocodecresname" item was there
};
// The tree of the reply's "videocodecresname" (not built without it). The walk ends at an entry
// it cannot read, keeping what it read.
CStreamModeTree BuildStreamModeTree(std::string_view reply);

// The wanted codec and resolution of streams 0 to 2 (nullopt: any value matches).
struct Wanted {
  std::optional<std::string> codec[3], resolution[3];
};
struct ModeIndexes {
  int mode = 0, combo = 0, res = 0;
};
// The last stream mode, then the first codec group and resolution group in it, whose first
// `streams` positions match; nullopt when none does (or the tree was not built).
std::optional<ModeIndexes> FindStreamModeIndexes(const CStreamModeTree& tree, const Wanted& wanted, int streams);

// ---- the reply as profiles ----
// The streams of the selected mode, combination and resolution group (at most three), each with
// its texts built from the marks. Empty without "videocodecresname" or a separator to skip.
std::vector<CShanyStreamProfile> ParseStreamGet(std::string_view reply, const ProfileMasks& masks);

// ---- a change ----
// What stream_set.htm is sent for a settings text on profile `profile` at index (0 to 2);
// codecSent when the codec and resolution indexes are in it. nullopt (E_INVALIDARG) when the
// codec or resolution changed and no stream mode offers them.
struct ProfileChange {
  std::string query;
  bool codecSent = false;
  std::string codec, resolution;
  int frameRateIndex = -1, rateControlIndex = -1;
  std::optional<int> bitrate, quality;
};
std::optional<ProfileChange> BuildProfileChange(const CStreamModeTree& tree,
                                                const std::vector<const CShanyStreamProfile*>& others, int index,
                                                const CShanyStreamProfile& profile, std::string_view settings);
// The profile after the camera accepted the change.
void ApplyProfileChange(const ProfileChange& change, int getMask, CShanyStreamProfile* profile);

}  // namespace shany
