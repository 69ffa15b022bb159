// Module paths, the host folder and run-time library loading.
#pragma once

#include <string>

namespace platform {

// Full path of the shared object (or program) that contains `address`; empty when unknown.
std::string ModulePathOf(const void* address);
// Full path of the running program.
std::string ExecutablePath();
// Folder of the host program with a trailing '/'. The environment variable NETDEV_HOST_DIR, or
// SetHostFolder, overrides it (tests give each process a folder of its own).
std::string HostFolder();
void SetHostFolder(const std::string& folder);
// `path` with everything from its last '.' (after the last '/') replaced by `ext` (".ini").
std::string ReplaceExtension(const std::string& path, const std::string& ext);
// Folder part of a path including the trailing '/', or "" when the path has none.
std::string DirName(const std::string& path);

// A library opened with dlopen(RTLD_NOW | RTLD_LOCAL); closed by the destructor.
class DynLib {
 public:
  DynLib() = default;
  explicit DynLib(const std::string& path) { Open(path, false); }
  ~DynLib() { Close(); }
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  DynLib(DynLib&& o) noexcept : m_handle(o.m_handle), m_error(std::move(o.m_error)) { o.m_handle = nullptr; }

  // keepLoaded: the library stays in the process after Close (for libraries whose own
  // dependencies cannot be unloaded cleanly).
  bool Open(const std::string& path, bool keepLoaded = false);
  void Close();
  bool IsOpen() const { return m_handle != nullptr; }
  void* Symbol(const char* name) const;
  template <typename Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }
  const std::string& Error() const { return m_error; }

 private:
  void* m_handle = nullptr;
  std::string m_error;
};

}  // namespace platform
