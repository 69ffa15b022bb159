// Files the drivers append their logs to. A log may hold what a camera answered, so only the
// host's user may read it: the file is made 0600 (an older one is narrowed to it), and a symbolic
// link planted in its place is refused rather than followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace platform {

// One log file held open for appending.
class AppendFile {
 public:
  // Opens path for appending, making it when missing; false when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const { return m_fd.Valid(); }
  void Close() { m_fd.Reset(); }
  // The bytes the file holds; nullopt when it is not open.
  std::optional<uint64_t> Size() const;
  // Every byte of the file, written over the file at path (made like the log); false when the copy
  // is not whole.
  bool CopyTo(const std::string& path) const;
  // Empties the file; later appends start at its beginning.
  bool Truncate();
  // All of bytes at the file's end, short writes and signals carried on; false when not all went.
  bool Append(std::string_view bytes);

 private:
  UniqueFd m_fd;
};

// Opens path, appends bytes and closes it again.
bool AppendToFile(const std::string& path, std::string_view bytes);
// The size of the file at path; nullopt when there is none.
std::optional<uint64_t> FileSize(const std::string& path);

}  // namespace platform
