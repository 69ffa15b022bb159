// Fuzz target of the INI reader: a text parsed, its sections and keys listed and read, written out
// and parsed again; and the profile reads with a caller's buffer over the same text as a file. A
// key that is listed can be read, a written document reads back the same values, and no read passes the
// caller's buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ini_file.h"

namespace {
// The input as a file, rewritten for each run: a memory file named through /proc.
const std::string& InputFile(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("ini_fuzzer", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using platform::IniDocument;
  const IniDocument doc = IniDocument::Parse(text);
  const std::string written = doc.Serialize();
  const IniDocument again = IniDocument::Parse(written);
  // Written out and read again, the document holds the same sections and values (a line that
  // ended in two CRs may lose one: the value reads the same).
  if (again.SectionNames() != doc.SectionNames()) std::abort();
  size_t keys = 0;
  for (const std::string& section : doc.SectionNames()) {
    if (!doc.HasSection(section)) std::abort();
    for (const std::string& key : doc.KeyNames(section)) {
      auto value = doc.Get(section, key);
      if (!value || again.Get(section, key) != value) std::abort();
      (void)platform::LeadingInt(value->c_str());
      (void)platform::LeadingInt64(value->c_str());
      (void)platform::LeadingNumber(value->c_str());
      if (++keys > 64) break;
    }
    if (keys > 64) break;
  }
  IniDocument edited = doc;
  edited.Set("Fuzz", "Key", "value");
  if (edited.Get("fuzz", "KEY") != "value") std::abort();
  edited.RemoveSection("Fuzz");
  // Only the first of repeated sections goes, so this holds for a text without one.
  if (!doc.HasSection("Fuzz") && edited.HasSection("Fuzz")) std::abort();

  const std::string& path = InputFile(data, size);
  auto sections = platform::IniFile::ReadSectionNames(path);
  char buffer[17];
  for (size_t room : {size_t{1}, size_t{8}, sizeof buffer - 1}) {
    std::memset(buffer, 'Z', sizeof buffer);
    const std::string section = sections.empty() ? "Setting" : sections.front();
    const auto keyNames = platform::IniFile::ReadKeyNames(path, section);
    const std::string key = keyNames.empty() ? "Port" : keyNames.front();
    const uint32_t n = platform::IniFile::ReadString(path, section.c_str(), key.c_str(), "default value", buffer,
                                                     static_cast<uint32_t>(room));
    if (n >= room || buffer[room] != 'Z' || buffer[n] != '\0') std::abort();
    (void)platform::IniFile::ReadInt(path, section, key, -1);
  }
  return 0;
}
