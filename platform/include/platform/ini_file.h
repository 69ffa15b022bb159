// INI profile files with the Win32 profile semantics: case-insensitive sections and keys, values
// trimmed and unquoted, defaults, leading-integer reads and buffer truncation. A write keeps every
// other line of the file and replaces the file atomically; every read-modify-write is serialised
// in the process (mutex) and between processes (flock on the file's folder).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The parsed lines of one INI file, edited in memory.
class IniDocument {
 public:
  static IniDocument Parse(const std::string& text);
  std::string Serialize() const;

  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  // Adds the section at the end and the key at the end of its section when missing. A text that a
  // line cannot hold as itself (see Storable) changes nothing: false, and the document is marked
  // refused, so IniFile::Update writes none of its edits.
  bool Set(const std::string& section, const std::string& key, const std::string& value);
  // False when writing the texts would make lines of their own or change what is read back: a CR
  // or LF in any of them (a device's name that adds keys or sections), a ']' in the section, a
  // '=' in the key, or a key that would read as a comment or a section header.
  static bool Storable(const std::string& section, const std::string& key, const std::string& value);
  bool Refused() const { return m_refused; }
  void RemoveKey(const std::string& section, const std::string& key);
  void RemoveSection(const std::string& section);
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(const std::string& section) const;
  // What Get(section, prefix + k) finds for k = 1 .. last, in that order, the keys the section
  // lacks left out: a key is the prefix (any case) and k in decimal without leading zeros. One pass
  // over the section's lines, however large last is (a settings file's count bounds nothing).
  std::vector<std::string> NumberedValues(const std::string& section, const std::string& prefix, int last) const;
  bool HasSection(const std::string& section) const;

 private:
  // Index of the section header line, or -1; lines before the first header belong to no section.
  long FindSection(const std::string& section) const;
  // Line index of the key inside the section starting at header index, or -1.
  long FindKey(long header, const std::string& key) const;
  long SectionEnd(long header) const;

  std::vector<std::string> m_lines;
  bool m_refused = false;
};

// Replaces the file at path with text: the text goes to "<file>.tmp<pid>" (created exclusively,
// never through a symbolic link, with the mode of the file it replaces, 0644 for a new one), is
// flushed to the disk, renamed over the file, and the folder is flushed, so a power loss leaves
// the old or the new file whole. The temporaries that dead processes left behind are removed
// first. Callers serialise the writers of one file.
bool WriteFileAtomically(const std::string& path, const std::string& text);

class IniFile {
 public:
  // Whole-text reads; a missing file or key gives def.
  static std::string ReadString(const std::string& path, const std::string& section,
                                const std::string& key, const std::string& def = "");
  // GetPrivateProfileString with a caller's buffer: copies at most size - 1 characters and a NUL,
  // returns the count copied (size - 1 when cut). A missing key copies def with trailing blanks
  // removed. size 0 copies nothing.
  static uint32_t ReadString(const std::string& path, const char* section, const char* key,
                             const char* def, char* buffer, uint32_t size);
  // GetPrivateProfileInt: the value's leading decimal integer (leading blanks and one sign; no
  // digits reads 0); def when the key is missing.
  static int ReadInt(const std::string& path, const std::string& section, const std::string& key,
                     int def);
  static std::vector<std::string> ReadSectionNames(const std::string& path);
  static std::vector<std::string> ReadKeyNames(const std::string& path, const std::string& section);

  // WritePrivateProfileString: a null key removes the section, a null value removes the key.
  // Texts that IniDocument::Storable refuses are not written: false, the file unchanged.
  static bool WriteString(const std::string& path, const char* section, const char* key,
                          const char* value);
  static bool WriteInt(const std::string& path, const std::string& section, const std::string& key,
                       int value);
  // One serialised read-modify-write of the file: edit is called with the current content, which
  // then replaces the file through WriteFileAtomically. An edit the document refused writes
  // nothing and gives false.
  static bool Update(const std::string& path, const std::function<void(IniDocument&)>& edit);
  static IniDocument Load(const std::string& path);
  // Tests only: called with the temporary's path after it is written and before the rename.
  static void SetBeforeReplaceHookForTesting(void (*hook)(const std::string& temporary));
};

// The leading decimal integer of a text: leading blanks and one sign allowed; 0 without digits.
int LeadingInt(const char* text);
long long LeadingInt64(const char* text);
// The leading decimal number (digits, one '.', digits) of a text; 0 without digits.
double LeadingNumber(const char* text);

}  // namespace platform
