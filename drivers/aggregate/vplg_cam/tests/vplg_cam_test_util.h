// What vplg_cam's tests share: a plug-in folder of the test's own inside the host folder, found
// the way the driver finds it (the host filter's path in the host's registry store), holding the
// test sub-plug-ins; and the control of RQPLG_Test through a handle of the test's own on the same
// file, which keeps the library and its state loaded while the driver loads and frees it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/stand_in_host.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace vplg_test {

namespace fs = std::filesystem;

inline constexpr const char* kFilterKey =
    "Software\\Classes\\CLSID\\{BAD72500-D2B4-418B-A503-37702CC2CD12}\\InprocServer32";

// RQPLG_Test (or a copy of it under another name) as the test drives it.
class TestPlugin {
 public:
  explicit TestPlugin(const std::string& path) : m_lib(path) {
    m_reset = m_lib.Function<void (*)()>("RQPLGTEST_Reset");
    m_set = m_lib.Function<int (*)(const char*, const char*)>("RQPLGTEST_Set");
    m_journal = m_lib.Function<int (*)(char*, int)>("RQPLGTEST_Journal");
    m_live = m_lib.Function<int (*)()>("RQPLGTEST_LiveObjects");
    m_end = m_lib.Function<void (*)(int)>("RQPLGTEST_EndStream");
    m_resume = m_lib.Function<void (*)()>("RQPLGTEST_Resume");
    if (Ok()) m_reset();
  }
  bool Ok() const { return m_reset && m_set && m_journal && m_live && m_end && m_resume; }
  const std::string& Error() const { return m_lib.Error(); }
  bool Set(const char* key, const std::string& value) { return m_set(key, value.c_str()) == 0; }
  std::string Journal() {
    std::string out(static_cast<size_t>(m_journal(nullptr, 0)) + 1, '\0');
    m_journal(out.data(), static_cast<int>(out.size()));
    out.resize(out.size() - 1);
    return out;
  }
  int LiveObjects() { return m_live(); }
  void EndStream(int code) { m_end(code); }
  void Resume() { m_resume(); }

 private:
  platform::DynLib m_lib;
  void (*m_reset)() = nullptr;
  int (*m_set)(const char*, const char*) = nullptr;
  int (*m_journal)(char*, int) = nullptr;
  int (*m_live)() = nullptr;
  void (*m_end)(int) = nullptr;
  void (*m_resume)() = nullptr;
};

// The plug-in folder "<host folder>/IPCamOEMPlugins" with RQPLG_Test.so and RQPLG_Alpha.so, and the
// registry value that leads the driver to it. Made before the driver's object, which looks once.
class PluginFolder {
 public:
  explicit PluginFolder(const std::string& hostFolder) : m_path(hostFolder + "IPCamOEMPlugins") {
    fs::create_directory(m_path);
    ::chmod(m_path.c_str(), 0755);
    Add("RQPLG_Test.so", "RQPLG_Test.so");
    Add("RQPLG_Alpha.so", "RQPLG_Alpha.so");
    platform::Registry::CreateKey(kFilterKey);
    platform::Registry::SetString(kFilterKey, "@", hostFolder + "QVNetDeviceSrc.so");
  }
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  // A copy of a built library under the given name, mode 0755. A file there already is kept: it
  // may be loaded, and rewriting a loaded library changes the code under its users.
  bool Add(const std::string& built, const std::string& name) const {
    std::error_code ec;
    fs::copy_file(host::BinFolder() + built, File(name), fs::copy_options::skip_existing, ec);
    ::chmod(File(name).c_str(), 0755);
    return !ec;
  }
  // RQPLG_Test's control, made once per folder and kept while the folder lives.
  TestPlugin& Test() {
    if (!m_test) m_test = std::make_unique<TestPlugin>(File("RQPLG_Test.so"));
    return *m_test;
  }

 private:
  std::string m_path;
  std::unique_ptr<TestPlugin> m_test;
};

}  // namespace vplg_test
