#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {
namespace {

std::mutex g_folderMutex;
std::string g_hostFolder;
// The loader serialises dlopen and dlclose with a lock of its own that the thread checker cannot
// see: a library closed on one thread (its static destructors run) and opened again on another
// (its static constructors run at the same addresses) looked like a race. One lock of ours around
// both makes that order visible; the loader would wait at that point anyway.
std::recursive_mutex g_loaderMutex;

// FFmpeg's own dependencies (libgcrypt, pixman, libgomp among them) allocate when they load and
// never free, so a process that unloaded them with the last library using FFmpeg would leak on
// every load. Once any library has brought FFmpeg in, it stays for the life of the process, as in a
// recording host that decodes with it; a process whose libraries never use FFmpeg never loads it.
bool IsFfmpegLibrary(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (std::string_view stem : {"libavcodec.so", "libavdevice.so", "libavfilter.so", "libavformat.so",
                                "libavutil.so", "libpostproc.so", "libswresample.so", "libswscale.so"})
    if (name.substr(0, stem.size()) == stem) return true;
  return false;
}

void KeepFfmpegLoaded() {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && IsFfmpegLibrary(info->dlpi_name))
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        return 0;
      },
      &loaded);
  // Opening what is loaded already, with RTLD_NODELETE, only marks it to stay.
  for (const std::string& path : loaded)
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(h);
}

std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

}  // namespace

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

std::string HostFolder() {
  {
    std::lock_guard<std::mutex> g(g_folderMutex);
    if (!g_hostFolder.empty()) return g_hostFolder;
  }
  if (const char* env = std::getenv("NETDEV_HOST_DIR"); env && *env) return WithSlash(env);
  return DirName(ExecutablePath());
}

void SetHostFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_folderMutex);
  g_hostFolder = WithSlash(folder);
}

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

bool DynLib::Open(const std::string& path, bool keepLoaded) {
  std::lock_guard<std::recursive_mutex> g(g_loaderMutex);
  Close();
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
  if (!m_handle) {
    const char* e = dlerror();
    m_error = e ? e : "dlopen failed";
    return false;
  }
  KeepFfmpegLoaded();
  m_error.clear();
  return true;
}

void DynLib::Close() {
  std::lock_guard<std::recursive_mutex> g(g_loaderMutex);
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
}

void* DynLib::Symbol(const char* name) const {
  if (!m_handle) return nullptr;
  return dlsym(m_handle, name);
}

}  // namespace platform
