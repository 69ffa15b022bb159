// Stream profiles of the INI-driven camera class and the framework's key=value text parser, used
// on camera replies ("Profile.1.Name=...") and on the host's RTSP command text.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace generic {

// Flag bits of the text builders and of the capability marks.
enum ProfileFlag : int {
  kProfileDimension = 1,
  kProfileFrameRate = 2,
  kProfileCompression = 4,
  kProfileQuality = 8,
  kProfileBitrateControl = 16,
  kProfileBitrate = 32,
  kProfileGop = 64,
};

// One profile: its name and, for drivers that fill them, its settings, options and capabilities.
// The texts that no builder reads are kept, empty, for drivers that use them.
class CStreamProfile {
 public:
  CStreamProfile() = default;
  virtual ~CStreamProfile() = default;

  // "key=value" lines, CR LF ended, of the current settings the flags select. An MJPEG profile
  // lists compression, dimension, frame rate and quality (without the quality flag).
  virtual void BuildSettingsText(int flags);
  // The compression format options line when bit 4 is given.
  virtual void BuildOptionsText(int flags);
  // The option lists the flags select for codec (MJPEG: dimension, frame rate, quality).
  virtual void BuildCapabilityText(const char* codec, int flags);

  std::string name;
  std::string reserved1;
  std::string compressionFormat;
  std::string videoDimension;
  std::string qualityLevel;
  int bitrate = 0;
  double frameRate = 0;
  int gop = 0;
  std::string bitrateControl;
  std::string settingsText;
  std::string reserved2, reserved3;
  std::string compressionFormatOptions;
  std::string reserved4;
  std::string videoDimensionOptions, reserved5;
  std::string qualityOptions, reserved6;
  std::string bitrateOptions, reserved7;
  std::string frameRateOptions, reserved8;
  std::string bitrateControlOptions, reserved9;
  std::string gopOptions, reserved10;
  std::string optionsText;
  std::string capabilityText;
  int qualityFlag = 0;
};

class CProfileParser {
 public:
  CProfileParser() = default;
  CProfileParser(char separator, char listSeparator, const char* terminators);

  // separator between key and value, list separator (does not end a value in GetValue), and the
  // characters that end a value (null keeps them).
  void SetSeparators(char separator, char listSeparator, const char* terminators);

  // 1 when text begins with key (ignoring case) and, past white space, the separator or the end
  // of the text follows.
  static int MatchKey(const char* text, const char* key, char separator);
  // The first place in text where MatchKey accepts key with the separator; nullptr when none.
  const char* FindKey(const char* text, const char* key) const;
  // The value after the key's separator, white space skipped, up to the first terminator other
  // than the list separator, the end of the text or size - 1 characters. 0 for a null text, a
  // missing key or separator, or a null or empty buffer.
  int GetValue(const char* text, const char* key, char* out, int size) const;
  int GetIntValue(const char* text, const char* key, int* value) const;
  int GetIntValueOr(const char* text, const char* key, int def) const;
  // GetValue with every `from` in the value turned into ",".
  int GetListValue(const char* text, const char* key, char* out, int size, char from) const;
  // Position in the comma-separated list of the first item matching the key's value; -1 when none.
  int GetValueIndex(const char* text, const char* key, const char* list) const;
  // "key=value" at the start of text (after white space): 1 with both parts, 0 when no separator
  // comes within keySize characters.
  int SplitKeyValue(const char* text, char* keyOut, int keySize, char* valueOut, int valueSize) const;
  int IsTerminator(char c) const;

  CStreamProfile* GetProfile(int index) const;
  int AddProfile(std::unique_ptr<CStreamProfile> profile);
  int RemoveProfile(int index);
  void RemoveAllProfiles() { m_Profiles.clear(); }
  int GetProfileCount() const { return static_cast<int>(m_Profiles.size()); }

  std::string m_bstrText;
  char m_cSeparator = '=';
  char m_cListSeparator = ',';
  std::string m_bstrTerminators = "\r\n@#,;&";

 private:
  std::vector<std::unique_ptr<CStreamProfile>> m_Profiles;
};

// The index-th (0-based) comma-separated item: 1 and copied (size - 1 characters), 0 when the list
// has fewer items.
int GetListItem(int index, const char* list, char* out, int size);
// 1 with the position of the first item whose leading decimal integer equals value; 0 when none.
int FindListItemIndex(int value, const char* list, int* out);
void RemoveQuotes(char* text);
void ReplaceChar(char* text, char from, char to);

}  // namespace generic
