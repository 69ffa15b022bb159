/*
 * Appends to files readable and writable by their owner only, and can measure, copy and empty
 * them. AppendFile keeps one descriptor from Open on, and its other methods fail without it;
 * AppendToFile opens and closes the file for a single write.
 */
#include "platform/file_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr mode_t kPrivate = 0600;

int OpenPrivate(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivate);
  // O_CREAT's mode only applies to a new file; a log left wider by an older build is narrowed.
  if (fd >= 0) (void)::fchmod(fd, kPrivate);
  return fd;
}

// A write may take only part of the bytes, so the rest is sent again; a failure can leave a part
// written.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool AppendFile::Open(const std::string& path) {
  // Read access is for CopyTo. O_APPEND places each write at the current end, so the first one
  // after Truncate starts at 0.
  m_fd.Reset(OpenPrivate(path, O_RDWR | O_APPEND));
  return m_fd.Valid();
}

std::optional<uint64_t> AppendFile::Size() const {
  struct stat st {};
  if (!m_fd.Valid() || ::fstat(m_fd.Get(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool AppendFile::CopyTo(const std::string& path) const {
  if (!m_fd.Valid()) return false;
  UniqueFd out(OpenPrivate(path, O_WRONLY | O_TRUNC));
  if (!out.Valid()) return false;
  char buf[65536];
  for (off_t at = 0;;) {
    // Reading by explicit offset leaves the descriptor's own position alone.
    const ssize_t n = ::pread(m_fd.Get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out.Get(), std::string_view(buf, static_cast<size_t>(n)))) return false;
    at += n;
  }
}

bool AppendFile::Truncate() { return m_fd.Valid() && ::ftruncate(m_fd.Get(), 0) == 0; }

bool AppendFile::Append(std::string_view bytes) { return m_fd.Valid() && WriteAll(m_fd.Get(), bytes); }

bool AppendToFile(const std::string& path, std::string_view bytes) {
  AppendFile file;
  return file.Open(path) && file.Append(bytes);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace platform
