// The registry of the current user, as a small key-value store in the host folder: one INI file
// (registry.ini, mode 0600), a section per key path, one entry per named string value. Values are
// stored escaped, so any bytes a caller gives (line ends, quotes, blanks at the ends) come back
// exactly as written. Firewall keys are not kept here: their edits are no-ops.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Access wanted when a key is opened; only existence and write permission matter here.
enum RegistryAccess : unsigned {
  kRegRead = 1,
  kRegWrite = 2,
};

// Win32 result codes of the registry functions.
inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;
inline constexpr long kRegAccessDenied = 5;
inline constexpr long kRegInvalidParameter = 87;

class Registry {
 public:
  // The store of the current host folder (HostFolder() + "registry.ini").
  static std::string StorePath();

  // kRegSuccess when the key exists, kRegFileNotFound otherwise.
  static long OpenKey(const std::string& key);
  // Creates the key when missing (an empty section); kRegSuccess, or kRegAccessDenied when the
  // store cannot be written.
  static long CreateKey(const std::string& key);
  // Sets a string value; creates nothing but the value in an existing key (kRegFileNotFound for a
  // missing key). An empty key path or value name is kRegInvalidParameter.
  static long SetString(const std::string& key, const std::string& name, const std::string& value);
  // The value, or nullopt when the key or the value is missing.
  static std::optional<std::string> GetString(const std::string& key, const std::string& name);
  static long DeleteValue(const std::string& key, const std::string& name);

  // The escaping used in the file: '%', control characters, '"', ';' and blanks become %XX.
  static std::string Escape(const std::string& value);
  static std::string Unescape(const std::string& stored);
};

}  // namespace platform
