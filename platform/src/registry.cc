/*
 * Keeps named string values in sections of an INI file and answers with registry-style status
 * codes. Reads load the file afresh through IniFile::Load, while changes go through Write, which
 * hands an edit callback to IniFile::Update. Names are checked but stored as they are; values are
 * escaped on the way in and unescaped on the way out.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/ini_file.h"
#include "platform/module.h"

namespace platform {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ValidName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A section header or key line must stay one line and one name.
    if (u < 0x20 || c == '[' || c == ']' || c == '=' || c == ';') return false;
  }
  return true;
}

bool Write(const std::function<void(IniDocument&)>& edit) {
  const std::string path = Registry::StorePath();
  const bool ok = IniFile::Update(path, edit);
  // Done after each successful update, leaving the store readable and writable by its owner alone.
  if (ok) ::chmod(path.c_str(), 0600);
  return ok;
}

}  // namespace

std::string Registry::StorePath() { return HostFolder() + "registry.ini"; }

std::string Registry::Escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Escaping '%' itself keeps the encoding reversible: "a b" is stored as a%20b, and a literal
    // %20 as %2520.
    if (u < 0x20 || u == 0x7F || c == '%' || c == '"' || c == ';' || c == ' ' || c == '\'') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Registry::Unescape(const std::string& stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands, so "5%" comes back unchanged;
    // %41 gives 4 * 16 + 1 = 65, 'A'.
    if (stored[i] == '%' && i + 2 < stored.size()) {
      const int hi = HexValue(stored[i + 1]), lo = HexValue(stored[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(stored[i]);
  }
  return out;
}

long Registry::OpenKey(const std::string& key) {
  if (!ValidName(key)) return kRegInvalidParameter;
  return IniFile::Load(StorePath()).HasSection(key) ? kRegSuccess : kRegFileNotFound;
}

long Registry::CreateKey(const std::string& key) {
  if (!ValidName(key)) return kRegInvalidParameter;
  const bool ok = Write([&](IniDocument& doc) {
    if (doc.HasSection(key)) return;
    // A placeholder entry makes the section exist, then goes again.
    doc.Set(key, "@", "");
    doc.RemoveKey(key, "@");
  });
  if (!ok) return kRegAccessDenied;
  // Reading the file again confirms that the section was really stored.
  return OpenKey(key);
}

long Registry::SetString(const std::string& key, const std::string& name, const std::string& value) {
  if (!ValidName(key) || !ValidName(name)) return kRegInvalidParameter;
  // The callback reports a missing section through this variable; a failed update overrides it
  // with kRegAccessDenied.
  long result = kRegSuccess;
  const bool ok = Write([&](IniDocument& doc) {
    if (!doc.HasSection(key)) {
      result = kRegFileNotFound;
      return;
    }
    doc.Set(key, name, Escape(value));
  });
  return ok ? result : kRegAccessDenied;
}

// Gives nullopt for a refused name as well as for a missing value, so callers cannot tell the two
// apart.
std::optional<std::string> Registry::GetString(const std::string& key, const std::string& name) {
  if (!ValidName(key) || !ValidName(name)) return std::nullopt;
  auto v = IniFile::Load(StorePath()).Get(key, name);
  if (!v) return std::nullopt;
  return Unescape(*v);
}

long Registry::DeleteValue(const std::string& key, const std::string& name) {
  if (!ValidName(key) || !ValidName(name)) return kRegInvalidParameter;
  long result = kRegSuccess;
  const bool ok = Write([&](IniDocument& doc) {
    if (!doc.Get(key, name)) {
      result = kRegFileNotFound;
      return;
    }
    doc.RemoveKey(key, name);
  });
  return ok ? result : kRegAccessDenied;
}

}  // namespace platform
