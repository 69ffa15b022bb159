// Every library the build makes exports exactly its entry points (the list its CMake file gives the
// linker) and leaves the process again on dlclose: no libstdc++ template instance and no unique
// symbol keeps it loaded.
#include <dlfcn.h>
#include <elf.h>
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// This program loads the libraries with dlopen itself, not as platform::DynLib, which keeps FFmpeg
// once a library brought it in: it holds FFmpeg from its start instead, as a host that decodes
// does, so the libraries that use it leave the process without taking FFmpeg's dependencies along.
bool HoldsFfmpeg() {
  return avformat_version() && avcodec_version() && avutil_version() && avdevice_version() &&
         swresample_version() && swscale_version();
}

struct Library {
  std::string path;
  std::vector<std::string> patterns;  // shell patterns over the symbol names
};

// One line per library: its path, then its export patterns, separated by tabs.
std::vector<Library> ExpectedLibraries() {
  std::ifstream in(NETDEV_EXPORTS_LIST);
  std::vector<Library> libs;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Library lib;
    std::getline(fields, lib.path, '\t');
    for (std::string p; std::getline(fields, p, '\t');) lib.patterns.push_back(p);
    if (!lib.path.empty()) libs.push_back(lib);
  }
  return libs;
}

struct DynamicSymbol {
  std::string name;
  unsigned binding;
};

// The defined symbols of an ELF64 file's dynamic symbol table.
bool ReadExports(const std::string& path, std::vector<DynamicSymbol>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (bytes.size() < sizeof(Elf64_Ehdr)) return *error = "too short for an ELF header", false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return *error = "not an ELF64 file", false;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr) > bytes.size())
    return *error = "section table out of the file", false;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sym = section(i);
    if (sym.sh_type != SHT_DYNSYM) continue;
    if (sym.sh_link >= eh.e_shnum) return *error = "bad string table index", false;
    const Elf64_Shdr str = section(sym.sh_link);
    if (sym.sh_offset + sym.sh_size > bytes.size() || str.sh_offset + str.sh_size > bytes.size())
      return *error = "symbol tables out of the file", false;
    for (size_t off = sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= sym.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym s;
      std::memcpy(&s, bytes.data() + sym.sh_offset + off, sizeof s);
      if (s.st_shndx == SHN_UNDEF || ELF64_ST_BIND(s.st_info) == STB_LOCAL) continue;
      if (s.st_name >= str.sh_size) return *error = "bad symbol name", false;
      out->push_back({std::string(bytes.data() + str.sh_offset + s.st_name), ELF64_ST_BIND(s.st_info)});
    }
    return true;
  }
  return *error = "no dynamic symbol table", false;
}

bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
  return false;
}

bool IsPattern(const std::string& p) { return p.find_first_of("*?[") != std::string::npos; }

TEST(Exports, EveryLibraryOfTheFolderIsListed) {
  std::set<std::string> listed;
  for (const auto& lib : ExpectedLibraries()) listed.insert(std::filesystem::canonical(lib.path).string());
  ASSERT_FALSE(listed.empty());
  for (const auto& entry : std::filesystem::directory_iterator(NETDEV_LIBRARY_DIR)) {
    if (entry.path().extension() != ".so") continue;
    EXPECT_TRUE(listed.count(std::filesystem::canonical(entry.path()).string()))
        << entry.path() << " is not linked with an export list (netdev_driver or netdev_exports)";
  }
}

TEST(Exports, EachLibraryExportsExactlyItsEntryPoints) {
  for (const auto& lib : ExpectedLibraries()) {
    SCOPED_TRACE(lib.path);
    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(ReadExports(lib.path, &symbols, &error)) << error;
    std::set<std::string> names;
    for (const auto& s : symbols) {
      names.insert(s.name);
      EXPECT_NE(s.binding, static_cast<unsigned>(STB_GNU_UNIQUE)) << s.name << " is a unique symbol";
      bool expected = false;
      for (const auto& p : lib.patterns) expected = expected || fnmatch(p.c_str(), s.name.c_str(), 0) == 0;
      EXPECT_TRUE(expected) << s.name << " is exported but not an entry point";
    }
    for (const auto& p : lib.patterns)
      if (!IsPattern(p)) {
        EXPECT_TRUE(names.count(p)) << p << " is not exported";
      }
  }
}

TEST(Exports, EachLibraryLeavesTheProcessOnDlclose) {
  ASSERT_TRUE(HoldsFfmpeg());
  for (const auto& lib : ExpectedLibraries()) {
    SCOPED_TRACE(lib.path);
    const std::string path = std::filesystem::canonical(lib.path).string();
    ASSERT_FALSE(Mapped(path));
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_TRUE(Mapped(path));
    for (const auto& p : lib.patterns)
      if (!IsPattern(p)) {
        EXPECT_NE(dlsym(handle, p.c_str()), nullptr) << p;
      }
    ASSERT_EQ(dlclose(handle), 0) << dlerror();
    EXPECT_FALSE(Mapped(path)) << "still mapped after dlclose";
  }
}

}  // namespace
