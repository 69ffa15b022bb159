// Security level, IP filter, user accounts and the device password.
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encp/encp_classes.h"
#include "encp/encp_wire.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// Entries 1 to 3 select variant 0, where the level lives in the /etc/rc.iptables script; entry 4
// selects variant 1, where it lives in /sysconf/conf.security.
constexpr int kLevelByType[5] = {kEncpNotNamed, 0, 0, 0, 1};
// The position carries the level: level n is written as kLetters[n - 1] and the parser turns index
// i back into i + 1, so "m" is level 2. Reordering the letters would change both directions.
constexpr const char* kLetters[] = {"l", "m", "h"};
// The index is the service number of a filter record, used both for writing and for matching: 1
// goes out as "Stream1" and is read back as 1.
constexpr const char* kServices[] = {"Web", "Stream1", "Stream2"};

bool DottedIPv4(const char* field, size_t size) {
  in_addr a{};
  // strnlen has to find a NUL inside the field before inet_pton may read it as a C string. An
  // empty field, "10.0.0" or a host name is refused.
  return strnlen(field, size) < size && inet_pton(AF_INET, field, &a) == 1;
}

}  // namespace

// An output is written only when its key turns up with a usable value, so the caller must preset
// all three. Variant 0 leaves secType and defRule alone.
void encp_ParseSecurityLevel(int variant, std::string_view text, uint8_t* level, int32_t* secType, int32_t* defRule) {
  if (!variant) {
    static constexpr const char* kKeys[] = {"/etc/iptables_script/"};
    static constexpr const char* kScripts[] = {"low.sh", "medium.sh", "high.sh"};
    // The older file is a shell script that calls one of three level scripts. The script directory
    // serves as the key and the file name after it as the value: "/etc/iptables_script/high.sh"
    // gives index 2, level 3.
    encp_ScanKeys(text, kKeys, kEncpDelimitersC, kEncpScanDropLast, [&](int, const char* v) {
      int i = encp_MatchWord(v, kScripts);
      if (i >= 0) *level = uint8_t(i + 1);
    });
    return;
  }
  static constexpr const char* kKeys[] = {"LEVEL=", "SEC_TYPE=", "DEF_RULE="};
  encp_ScanKeys(text, kKeys, kEncpDelimitersC, kEncpScanDropLast, [&](int key, const char* v) {
    if (key == 0) {
      int i = encp_MatchWord(v, kLetters);
      if (i >= 0) *level = uint8_t(i + 1);
    } else {
      *(key == 1 ? secType : defRule) = encp_Atoi(v);
    }
  });
}

int getSecuritySetting(ENCPCONFIG* cfg, unsigned char* level) {
  if (!cfg || !level) return ENCP_CFG_ARGUMENT;
  *level = 0;
  // Cleared before the read, so a text without SEC_TYPE or DEF_RULE yields 0 rather than values
  // left from an earlier call, which setSecuritySetting would then write out.
  cfg->kept.securityType = cfg->kept.defaultRule = 0;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kLevelByType, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, variant ? "/sysconf/conf.security" : "/etc/rc.iptables", &text)) return r;
    // The two other values of the newer text are kept for the next write.
    encp_ParseSecurityLevel(variant, text, level, &cfg->kept.securityType, &cfg->kept.defaultRule);
    return 0;
  });
}

int setSecuritySetting(ENCPCONFIG* cfg, const unsigned char* level) {
  if (!cfg || !level) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (encp_SelectProduct(cfg, kLevelByType, nullptr, &variant)) return 0;  // other types: nothing to write
    // Checked after the product selection, so a type without this setting returns 0 even for level
    // 9. The range also keeps *level - 1 inside the three-entry tables below.
    if (*level < 1 || *level > 3) return int(ENCP_CFG_ARGUMENT);
    if (!variant) {
      static constexpr const char* kScripts[] = {"low.sh", "medium.sh", "high.sh"};
      // The whole script is replaced. Its second line is the one encp_ParseSecurityLevel looks
      // for, so level 1 written as low.sh reads back as 1.
      return encp_SetText(cfg, s, "/etc/rc.iptables",
                          Format("#!/bin/sh\n/etc/iptables_script/%s\nexit 0\n", kScripts[*level - 1]));
    }
    // The two other values come from the device as it is now; without them nothing is written.
    unsigned char current = 0;
    // Called for its side effect: it runs an operation of its own inside this one and refills
    // cfg->kept, while current is thrown away.
    if (int r = getSecuritySetting(cfg, &current)) return r;
    return encp_SetText(cfg, s, "/sysconf/conf.security",
                        Format("LEVEL=%s\nSEC_TYPE=%d\nDEF_RULE=%d\n", kLetters[*level - 1], cfg->kept.securityType,
                               cfg->kept.defaultRule));
  });
}

namespace {
// Entry 4 alone is accepted, so the two Ex functions work on the /sysconf files and never look at
// variant.
constexpr int kExByType[5] = {kEncpNotNamed, kEncpRefused, kEncpRefused, kEncpRefused, 0};
}

// Malformed lines are skipped without using up a slot, so the count returned is that of the
// accepted filters, at most 20.
int encp_ParseIpFilters(ENCPSECURITYEX* out, std::string_view text) {
  if (!out) return 0;
  std::string work(text);
  // The last character of the text goes before the lines are split. The final line may therefore
  // lack its line end, which is why the loop tests for one before cutting it.
  if (!work.empty()) work.pop_back();
  out->count = 0;
  while (!work.empty() && out->count < 20) {
    std::string line = encp_PopLine(work);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1),
           c = b == std::string::npos ? b : line.find(':', b + 1);
    // Besides the three colons, the start address, end address and service must each hold at least
    // one character.
    if (c == std::string::npos || a == 0 || b == a + 1 || c == b + 1) continue;
    int number = 0;
    // The number is read before a slot is taken, so a line without one leaves no half-filled
    // filter.
    if (std::sscanf(line.c_str() + c + 1, "%d", &number) != 1) continue;
    ENCPIPFILTER& f = out->filters[out->count++];
    encp_CopyText(f.startAddress, sizeof f.startAddress, std::string_view(line).substr(0, a));
    encp_CopyText(f.endAddress, sizeof f.endAddress, std::string_view(line).substr(a + 1, b - a - 1));
    int service = encp_MatchWord(line.substr(b + 1, c - b - 1).c_str(), kServices);
    if (service >= 0) f.service = uint8_t(service);
    f.number = uint8_t(number);
  }
  return out->count;
}

int getSecuritySettingEx(ENCPCONFIG* cfg, ENCPSECURITYEX* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  out->level = 0;
  out->count = 0;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kExByType, "getSecuritySettingEx function doesn't support this product", &variant))
      return r;
    std::string security, filters;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.security", &security)) return r;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.ipfilter", &filters)) return r;
    // Into the record alone: the values kept for setSecuritySetting come only from its own read.
    int32_t secType = out->secType, defRule = out->defRule;
    // The locals start from the record's own values, so a text without SEC_TYPE or DEF_RULE leaves
    // those two fields as the caller had them.
    encp_ParseSecurityLevel(1, security, &out->level, &secType, &defRule);
    out->secType = uint8_t(secType);
    out->defRule = uint8_t(defRule);
    encp_ParseIpFilters(out, filters);
    return 0;
  });
}

int setSecuritySettingEx(ENCPCONFIG* cfg, const ENCPSECURITYEX* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kExByType, "setSecuritySettingEx function doesn't support this product", &variant))
      return r;
    if (in->level < 1 || in->level > 3) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "security level format is not correct.");
    if (in->count < 0 || in->count > 20) return int(ENCP_CFG_ARGUMENT);
    // The filter text is checked and built in full before the first write, so one bad entry leaves
    // both device files as they were.
    std::string filters;
    for (int i = 0; i < in->count; ++i) {
      const ENCPIPFILTER& f = in->filters[i];
      // The bound keeps f.service inside the three names of kServices when the line is formatted.
      if (f.service > 2) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "IP Filter's service type format is not correct.");
      // Only dotted addresses: a name could carry ":" or a line end into the filter table.
      if (!DottedIPv4(f.startAddress, sizeof f.startAddress) || !DottedIPv4(f.endAddress, sizeof f.endAddress))
        return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "IP Filter's address format is not correct.");
      // This is the layout encp_ParseIpFilters splits: service 2 with number 5 gives a line ending
      // in ":Stream2:5".
      filters += Format("%s:%s:%s:%d\n", f.startAddress, f.endAddress, kServices[f.service], f.number);
    }
    if (int r = encp_SetText(cfg, s, "/sysconf/conf.security",
                             Format("LEVEL=%s\nSEC_TYPE=%d\nDEF_RULE=%d\n", kLetters[in->level - 1], in->secType, in->defRule)))
      return r;
    // Reached only once the security text has been written; an error there returns before the
    // filters are sent.
    return encp_SetText(cfg, s, "/sysconf/conf.ipfilter", filters);
  });
}

// ---- Accounts ---------------------------------------------------------------------------------------

namespace {

constexpr int kUserByType[5] = {kEncpNotNamed, 0, 0, 0, 1};

// Parsing fills both parts and WriteAccounts needs both: the newer file is rewritten whole, so
// sections that are not edited have to travel along in kept.
struct Accounts {
  std::vector<ENCPUSER> users;  // every account of the file
  std::string kept;             // the lines that are no account (type 4)
};

// Any other character counts as 0 instead of refusing the account.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Empty parts are kept, so positions stay fixed: "a//b" gives "a", "" and "b". An empty line gives
// one empty part.
std::vector<std::string> Split(const std::string& line, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = line.find(at, start);
    parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// One account per line: name/hex password/view/serialControl/videoSetting/digitalOutput. A line
// with fewer than six parts, an empty name or password, or a flag that is no number is skipped,
// and since nothing goes to kept here, a later write drops it.
void ParseOldAccounts(const std::string& text, Accounts* out) {
  std::string work = text;
  while (!work.empty()) {
    std::string line = encp_PopLine(work);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> f = Split(line, '/');
    if (f.size() < 6 || f[0].empty() || f[1].empty()) continue;
    int flags[4];
    bool ok = true;
    // The scan stops at the first failure, so flags may be partly unset; they are read only when
    // ok held for all four.
    for (int i = 0; i < 4; ++i) ok = ok && std::sscanf(f[2 + i].c_str(), "%d", &flags[i]) == 1;
    if (!ok) continue;
    uint8_t block[32] = {};
    // Two digits make one byte, high half first: "4A" becomes 0x4A. An odd last digit fills the
    // high half, digits past 64 are ignored and bytes without digits stay 0.
    for (size_t i = 0; i < 32 && 2 * i < f[1].size(); ++i)
      block[i] = uint8_t(HexDigit(f[1][2 * i]) << 4 | (2 * i + 1 < f[1].size() ? HexDigit(f[1][2 * i + 1]) : 0));
    // Bytes 0 to 15 hold the scrambled password and byte 16 the key it was scrambled with.
    // Scrambling again with that key restores the text, whichever key the file was written with.
    encp_ScramblePassword(block, block[16]);
    ENCPUSER u{};
    encp_CopyText(u.name, sizeof u.name, f[0]);
    // A password of 16 characters has no NUL in its half of the block, so the length is capped
    // there to keep the key bytes out.
    encp_CopyText(u.password, sizeof u.password, std::string_view(reinterpret_cast<char*>(block), strnlen(reinterpret_cast<char*>(block), 16)));
    u.view = uint8_t(flags[0]), u.serialControl = uint8_t(flags[1]), u.videoSetting = uint8_t(flags[2]),
    u.digitalOutput = uint8_t(flags[3]);
    out->users.push_back(u);
  }
}

// Walks the sections of the newer file. Lines before the first section and those of reserved
// sections go to kept unchanged; other sections become users, and their unrecognised lines are
// dropped because WriteAccounts generates a user section anew.
void ParseNewAccounts(const std::string& text, Accounts* out) {
  static constexpr const char* kReserved[] = {"PRIVILEGE_ADMIN", "PRIVILEGE_USER", "PRIVILEGE_GUEST", "root", "guest"};
  std::string work = text;
  enum { kBefore, kReservedSection, kUser } where = kBefore;
  while (!work.empty()) {
    std::string line = encp_PopLine(work);
    size_t close = line.find(']');
    // close > 1 demands a name between the brackets. A line such as "[]" opens no section and is
    // treated as content of the current one.
    if (line[0] == '[' && close != std::string::npos && close > 1) {
      std::string name = line.substr(1, close - 1);
      // A reserved header falls through to the kept branch below, so the header itself is
      // preserved with its lines; a user header is consumed by the continue.
      if (encp_MatchWord(name.c_str(), kReserved) >= 0) {
        where = kReservedSection;
      } else {
        where = kUser;
        ENCPUSER u{};
        encp_CopyText(u.name, sizeof u.name, name);
        // This format has no flag for it: a user's section means view is granted, and
        // WriteAccounts writes st_view for each user.
        u.view = 1;
        out->users.push_back(u);
        continue;
      }
    }
    if (where != kUser) {
      out->kept += line;
      continue;
    }
    // kUser is set only together with a push_back, so users is not empty here.
    ENCPUSER& u = out->users.back();
    if (line.compare(0, 9, "Password=") == 0) {
      std::string value = line.substr(9);
      // The value runs from its first non-blank character to the next blank, which also removes
      // the line end: "Password= abc \n" gives "abc".
      size_t start = value.find_first_not_of(" \t\r\n\v\f");
      value = start == std::string::npos ? "" : value.substr(start);
      value = value.substr(0, value.find_first_of(" \t\r\n\v\f"));
      encp_CopyText(u.password, sizeof u.password, value);
    } else if (line.find("st_vset") != std::string::npos) {
      u.videoSetting = 1;
    } else if (line.find("io_485c") != std::string::npos || line.find("io_dout") != std::string::npos) {
      // Both words are tested because one line can name both, as in "OBJ_EXTIO=io_485c,io_dout".
      if (line.find("io_485c") != std::string::npos) u.serialControl = 1;
      if (line.find("io_dout") != std::string::npos) u.digitalOutput = 1;
    }
  }
}

}  // namespace

// Replaces whatever users and kept held. For variant 0 kept always ends up empty.
void encp_ParseAccounts(int variant, const std::string& text, std::vector<ENCPUSER>* users, std::string* kept) {
  Accounts list;
  if (variant)
    ParseNewAccounts(text, &list);
  else
    ParseOldAccounts(text, &list);
  *users = std::move(list.users);
  *kept = std::move(list.kept);
}

namespace {

// Reads the account file of the product type (in its own connection when s is INVALID_SOCKET).
int ReadAccounts(ENCPCONFIG* cfg, SOCKET s, int variant, Accounts* out) {
  std::string text;
  if (int r = encp_GetText(cfg, s, variant ? "/sysconf/conf.uam" : "/etc/clxpasswd", &text)) return r;
  encp_ParseAccounts(variant, text, &out->users, &out->kept);
  // Kept for the record; a text too long for the field is not kept cut.
  if (variant)
    encp_CopyText(cfg->kept.accountText, sizeof cfg->kept.accountText,
                  out->kept.size() < sizeof cfg->kept.accountText ? out->kept : std::string());
  return 0;
}

// Rewrites the whole file from list, so an account missing from it is deleted on the device. The
// caller must pass a complete list from ReadAccounts.
int WriteAccounts(ENCPCONFIG* cfg, SOCKET s, int variant, const Accounts& list) {
  std::string text;
  if (variant) {
    // A file cut inside its kept lines would lose or break reserved sections: refuse it whole.
    if (list.kept.size() >= sizeof cfg->kept.accountText)
      return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "the account file is too long to keep");
    // The kept lines go first and the users after them, so a user section that stood between
    // reserved ones moves to the end.
    text = list.kept;
    for (const ENCPUSER& u : list.users) {
      const char* io = u.serialControl && u.digitalOutput ? "io_485c,io_dout"
                       : u.serialControl                 ? "io_485c"
                       : u.digitalOutput                 ? "io_dout"
                                                         : "";
      text += Format("[%s]\nPassword=%s\nGroup=user\nOBJ_STREAM=st_view%s\nOBJ_EXTIO=%s\n", ENCP_TEXT(u.name),
                     ENCP_TEXT(u.password), u.videoSetting == 1 ? ",st_vset" : "", io);
    }
    return encp_SetText(cfg, s, "/sysconf/conf.uam", text);
  }
  for (const ENCPUSER& u : list.users) {
    // The zeroed block pads a short password with NULs, which is where ParseOldAccounts stops
    // reading it.
    uint8_t block[32] = {};
    std::string_view password = FieldText(u.password, sizeof u.password);
    std::memcpy(block, password.data(), std::min<size_t>(password.size(), 16));
    encp_ScramblePassword(block, kEncpAccountKey);
    // The key is appended 16 times after the scramble. The 32 bytes become 64 hex digits, and the
    // reader finds the key in byte 16.
    std::memset(block + 16, kEncpAccountKey, 16);
    std::string hex;
    for (uint8_t b : block) hex += Format("%02X", b);
    // The order of the flags must match the one ParseOldAccounts reads.
    text += Format("%s/%s/%d/%d/%d/%d\n", ENCP_TEXT(u.name), hex.c_str(), u.view, u.serialControl, u.videoSetting,
                   u.digitalOutput);
  }
  return encp_SetText(cfg, s, "/etc/clxpasswd", text);
}

// Reads every account in its own connection, then changes and writes them in a second one.
int EditAccounts(ENCPCONFIG* cfg, const std::function<int(std::vector<ENCPUSER>&)>& edit) {
  Accounts list;
  int variant = 0;
  int r = encp_RunOperation(cfg, [&](SOCKET s) {
    if (int e = encp_SelectProduct(cfg, kUserByType, nullptr, &variant)) return e;
    return ReadAccounts(cfg, s, variant, &list);
  });
  if (r) return r;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    if (int e = encp_SelectProduct(cfg, kUserByType, nullptr, &variant)) return e;
    if (int e = edit(list.users)) return e;
    return WriteAccounts(cfg, s, variant, list);
  });
}

bool ReservedName(const char* name) { return !std::strcmp(name, "root") || !std::strcmp(name, "guest"); }

}  // namespace

int getUserList(ENCPCONFIG* cfg, ENCPUSERLIST* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  // Cleared first, so a failed call leaves an empty list rather than the caller's old contents.
  std::memset(out, 0, sizeof *out);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kUserByType, nullptr, &variant)) return r;
    Accounts list;
    if (int r = ReadAccounts(cfg, s, variant, &list)) return r;
    for (const ENCPUSER& u : list.users) {
      // Accounts past the record's capacity are left out of the answer without an error.
      if (out->count == kEncpMaxUsers) break;
      out->users[out->count++] = u;
    }
    return 0;
  });
}

// Adds the account or replaces the one of the same name. The checks on the user record come before
// any operation is started, so a refused one causes no traffic.
int setUser(ENCPCONFIG* cfg, const ENCPUSER* user) {
  if (!cfg || !user) return ENCP_CFG_ARGUMENT;
  std::string_view name = FieldText(user->name, sizeof user->name);
  std::string_view password = FieldText(user->password, sizeof user->password);
  if (name == "root" || name == "guest") return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "can't change root or guset configuration");
  if (name.size() > 12) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "ID length must less than 12");
  if (password.size() > 16) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "ID length must less than 16");
  // The account file ends a password at its first blank: one that holds a blank would come back cut.
  if (password.find(' ') != std::string_view::npos)
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "a password can't hold a blank");
  // A name or password that could open a section or a field of the account files is refused.
  bool ok = !name.empty();
  for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
  // "/" separates the fields of the older file and "]" closes a section name in the newer one.
  // Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
  for (char c : password) ok = ok && c >= 0x20 && c < 0x7F && c != ']' && c != '/';
  if (!ok) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  return EditAccounts(cfg, [&](std::vector<ENCPUSER>& users) {
    bool found = false;
    // There is no break, so when the file holds a name twice each of its entries is replaced.
    for (ENCPUSER& u : users) {
      if (FieldText(u.name, sizeof u.name) != name) continue;
      u = *user;
      found = true;
    }
    if (found) return 0;
    // The limit applies to new accounts only; replacing one in a full list still works.
    if (users.size() >= kEncpMaxUsers) return int(ENCP_CFG_ARGUMENT);
    users.push_back(*user);
    return 0;
  });
}

int removeUser(ENCPCONFIG* cfg, const char* name) {
  if (!cfg || !name) return ENCP_CFG_ARGUMENT;
  if (ReservedName(name)) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "can't remove root or guset account");
  return EditAccounts(cfg, [&](std::vector<ENCPUSER>& users) {
    for (auto u = users.begin(); u != users.end(); ++u) {
      if (FieldText(u->name, sizeof u->name) == name) {
        users.erase(u);
        // erase invalidates the iterator, so the loop has to end here. One entry goes per call,
        // and a name that is not found still returns 0 after the list is written back.
        break;
      }
    }
    return 0;
  });
}

int changePassword(ENCPCONFIG* cfg, const ENCPPASSWORDCHANGE* change) {
  if (!cfg || !change) return ENCP_CFG_ARGUMENT;
  std::string_view texts[2] = {FieldText(change->current, sizeof change->current), FieldText(change->next, sizeof change->next)};
  if (texts[0].size() > 16 || texts[1].size() > 16)
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "the password length must less than 16");
  uint8_t key = encp_NewScrambleKey();
  // Two 32-byte halves, the current password and then the new one, each 16 scrambled bytes
  // followed by 16 key bytes. The new password thus starts at byte 32 and its key at byte 48.
  uint8_t block[64] = {};
  for (int i = 0; i < 2; ++i) {
    std::memcpy(block + 32 * i, texts[i].data(), texts[i].size());
    encp_ScramblePassword(block + 32 * i, key);
    std::memset(block + 32 * i + 16, key, 16);
  }
  // "PASS" carries its data alone, hence the empty path.
  int r = encp_RunOperation(cfg, [&](SOCKET s) { return encp_ConfigSet(cfg, s, block, sizeof block, {}, "PASS"); });
  std::memset(block, 0, sizeof block);
  return r;
}
