/*
 * Reads and edits INI files as a list of text lines, so that comments, blank lines and the order
 * of untouched lines survive an edit. IniFile loads the whole file into an IniDocument for each
 * call. Reads take no lock, since a writer swaps in a finished file by rename. Writes go through
 * Update, which takes the process lock and the folder lock before it loads, edits and replaces the
 * file. The number readers at the end take the leading number of a text and give 0 when there is
 * none.
 */
#include "platform/ini_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/log.h"
#include "platform/module.h"

namespace platform {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Names match without regard to case. Comparing sizes first keeps "Port" from matching "Port1".
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// "[name]" -> name; nullopt for other lines.
std::optional<std::string> HeaderName(const std::string& line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  // Text after the first ']' is ignored, so "[ Main ] x" names the section "Main".
  size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// "key=value" -> key; nullopt for lines without '=' and for comments.
std::optional<std::string> KeyOf(const std::string& line) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return Trim(t.substr(0, eq));
}

// Splits at the first '=', so "a=b=c" has the value "b=c". One matching pair of quotes is removed
// after trimming, which lets a quoted value keep outer spaces. The line must contain '=', as KeyOf
// has checked for the callers.
std::string ValueOf(const std::string& line) {
  size_t eq = line.find('=');
  std::string v = Trim(line.substr(eq + 1));
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    v = v.substr(1, v.size() - 2);
  return v;
}

// A missing file reads as empty text, so reads fall back to their defaults and Update can create
// the file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Temporary names differ only by process id, so two threads replacing the same file at once would
// collide without this lock.
std::mutex& ProcessLock() {
  static std::mutex m;
  return m;
}

// Serialises writers of files in one folder between processes.
class FolderLock {
 public:
  explicit FolderLock(const std::string& path) {
    std::string dir = DirName(path);
    if (dir.empty()) dir = "./";
    // The folder is locked rather than the file, because each rename puts a new file under the
    // name and a lock on the old one would no longer exclude later writers.
    m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~FolderLock() {
    if (m_fd >= 0) {
      ::flock(m_fd, LOCK_UN);
      ::close(m_fd);
    }
  }

 private:
  int m_fd = -1;
};

// Called with the temporary's path once it is written and synced, just before the rename.
void (*g_beforeReplace)(const std::string&) = nullptr;

// "<name>.tmp<pid>" files beside path whose process no longer exists.
void RemoveStaleTemporaries(const std::string& path) {
  std::string dir = DirName(path);
  if (dir.empty()) dir = "./";
  const std::string prefix = path.substr(path.find_last_of('/') + 1) + ".tmp";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // At most nine digits are accepted, so the largest number, 999999999, still fits a pid_t.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    // Signal 0 only tests whether the process exists. A refusal for lack of permission means it is
    // alive, so only ESRCH counts as gone.
    const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
    // This process writes one file at a time under the process lock, so its own name is stale too.
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Readers see either the old file or the complete new one. The text is synced before the rename,
// so a crash cannot leave the name on a half-written file. Callers must hold the process lock,
// because the clean-up also removes this process's own temporary.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  RemoveStaleTemporaries(path);
  struct stat original {};
  // An existing file keeps its permission bits; the mask drops the file type bits. A new file gets
  // 0644.
  const mode_t mode = ::stat(path.c_str(), &original) == 0 ? (original.st_mode & 07777) : 0644;
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    // A name planted since the clean-up (a symbolic link, say): the name goes, never its target.
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), flags, mode);
  }
  if (fd < 0) return false;
  // The umask may have narrowed the mode the file was created with.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // The close stands first so that it also runs after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok && g_beforeReplace) g_beforeReplace(tmp);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  std::string dir = DirName(path);
  if (dir.empty()) dir = "./";
  // Syncing the folder makes the rename itself durable. Its failure is not reported, as the new
  // file is already in place.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

IniDocument IniDocument::Parse(const std::string& text) {
  IniDocument d;
  std::string line;
  // Runs one step past the end to flush a last line that has no line break. "a\n" gives one line
  // and "a\n\n" gives two, the second empty.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (i < text.size() || !line.empty()) d.m_lines.push_back(line);
      line.clear();
    } else {
      line.push_back(text[i]);
    }
  }
  return d;
}

// Each line ends in a bare "\n", so a file with "\r\n" endings is converted by its first update.
std::string IniDocument::Serialize() const {
  std::string out;
  for (const auto& l : m_lines) {
    out += l;
    out += "\n";
  }
  return out;
}

// Gives the line index of the first header with that name, or -1; later sections of the same name
// are not looked at.
long IniDocument::FindSection(const std::string& section) const {
  std::string want = Trim(section);
  for (size_t i = 0; i < m_lines.size(); ++i) {
    auto h = HeaderName(m_lines[i]);
    if (h && SameName(*h, want)) return static_cast<long>(i);
  }
  return -1;
}

// The end is exclusive: the index of the next header, or the number of lines. The header must be a
// valid index, so callers rule out -1 first.
long IniDocument::SectionEnd(long header) const {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < m_lines.size() && !HeaderName(m_lines[i])) ++i;
  return static_cast<long>(i);
}

long IniDocument::FindKey(long header, const std::string& key) const {
  std::string want = Trim(key);
  long end = SectionEnd(header);
  for (long i = header + 1; i < end; ++i) {
    auto k = KeyOf(m_lines[static_cast<size_t>(i)]);
    if (k && SameName(*k, want)) return i;
  }
  return -1;
}

std::optional<std::string> IniDocument::Get(const std::string& section, const std::string& key) const {
  long h = FindSection(section);
  if (h < 0) return std::nullopt;
  long k = FindKey(h, key);
  if (k < 0) return std::nullopt;
  return ValueOf(m_lines[static_cast<size_t>(k)]);
}

// Accepts only text that reads back as the same entry. A line break would add lines, ']' would end
// the section name early, '=' would shorten the key, and a leading ';' or '[' would hide the key
// from KeyOf. A value may contain '='.
bool IniDocument::Storable(const std::string& section, const std::string& key, const std::string& value) {
  auto breaksLine = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
  if (breaksLine(section) || breaksLine(key) || breaksLine(value)) return false;
  if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;
  const std::string k = Trim(key);
  return k.empty() || (k[0] != ';' && k[0] != '[');
}

bool IniDocument::Set(const std::string& section, const std::string& key, const std::string& value) {
  if (!Storable(section, key, value)) {
    // The mark outlasts later successful calls, so Update can tell that some edit was refused even
    // when the callback ignores this result.
    m_refused = true;
    return false;
  }
  long h = FindSection(section);
  if (h < 0) {
    m_lines.push_back("[" + section + "]");
    m_lines.push_back(key + "=" + value);
    return true;
  }
  long k = FindKey(h, key);
  if (k >= 0) {
    // The whole line is replaced, so the key takes the caller's spelling and old quotes or spacing
    // go.
    m_lines[static_cast<size_t>(k)] = key + "=" + value;
    return true;
  }
  // After the last non-blank line of the section, so blank separators stay between sections.
  long end = SectionEnd(h);
  // With the header at 0, a key at 1, a blank at 2 and the next header at 3, this moves from 3 to
  // 2 and the new key lands before the blank. The bound on h keeps it below the header in a
  // section of blanks only.
  long at = end;
  while (at - 1 > h && Trim(m_lines[static_cast<size_t>(at - 1)]).empty()) --at;
  m_lines.insert(m_lines.begin() + at, key + "=" + value);
  return true;
}

void IniDocument::RemoveKey(const std::string& section, const std::string& key) {
  long h = FindSection(section);
  if (h < 0) return;
  long k = FindKey(h, key);
  if (k >= 0) m_lines.erase(m_lines.begin() + k);
}

void IniDocument::RemoveSection(const std::string& section) {
  long h = FindSection(section);
  if (h < 0) return;
  // Comments and blank lines up to the next header go with the section.
  m_lines.erase(m_lines.begin() + h, m_lines.begin() + SectionEnd(h));
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> out;
  for (const auto& l : m_lines)
    if (auto h = HeaderName(l)) out.push_back(*h);
  return out;
}

std::vector<std::string> IniDocument::KeyNames(const std::string& section) const {
  std::vector<std::string> out;
  long h = FindSection(section);
  if (h < 0) return out;
  long end = SectionEnd(h);
  for (long i = h + 1; i < end; ++i)
    if (auto k = KeyOf(m_lines[static_cast<size_t>(i)])) out.push_back(*k);
  return out;
}

// Collects the values of prefix1 to prefix<last> in numeric order, whatever their order in the
// file: Item10, Item2, Item1 come out as 1, 2, 10. Gaps close up, so a position in the result is
// not the key's number.
std::vector<std::string> IniDocument::NumberedValues(const std::string& section, const std::string& prefix,
                                                     int last) const {
  std::map<int, std::string> found;
  long h = FindSection(section);
  if (h < 0) return {};
  const std::string want = Trim(prefix);
  long end = SectionEnd(h);
  for (long i = h + 1; i < end; ++i) {
    const std::string& line = m_lines[static_cast<size_t>(i)];
    auto k = KeyOf(line);
    if (!k || k->size() <= want.size() || strncasecmp(k->c_str(), want.c_str(), want.size()) != 0) continue;
    const std::string digits = k->substr(want.size());
    // The size test above guarantees at least one digit here. A leading zero is refused, so
    // "Item01" does not stand in for "Item1". Ten digits fit a long long, and the range check
    // comes before the narrowing to int.
    if (digits.size() > 10 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long long n = std::stoll(digits);
    // The first line of a key is the one Get reads.
    if (n >= 1 && n <= last) found.emplace(static_cast<int>(n), ValueOf(line));
  }
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& [n, value] : found) out.push_back(std::move(value));
  return out;
}

bool IniDocument::HasSection(const std::string& section) const { return FindSection(section) >= 0; }

IniDocument IniFile::Load(const std::string& path) { return IniDocument::Parse(ReadWholeFile(path)); }

std::string IniFile::ReadString(const std::string& path, const std::string& section,
                                const std::string& key, const std::string& def) {
  auto v = Load(path).Get(section, key);
  return v ? *v : def;
}

// Returns the number of characters copied, without the ending NUL: "abcdef" into a buffer of 5
// stores "abcd" and returns 4. A null section lists the section names, a null key the keys of the
// section.
uint32_t IniFile::ReadString(const std::string& path, const char* section, const char* key,
                             const char* def, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  std::string value;
  if (section && key) {
    auto v = Load(path).Get(section, key);
    if (v) {
      value = *v;
    } else {
      // The default loses its trailing white space here, while the std::string overload returns it
      // unchanged.
      value = def ? def : "";
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    }
  } else {
    // Win32 lists section or key names as NUL-separated texts ending with two NULs.
    IniDocument d = Load(path);
    std::vector<std::string> names = section ? d.KeyNames(section) : d.SectionNames();
    std::string joined;
    for (const auto& n : names) {
      joined += n;
      joined.push_back('\0');
    }
    if (size < 2) {
      buffer[0] = '\0';
      return 0;
    }
    uint32_t n = static_cast<uint32_t>(joined.size());
    // Room is kept for both ending NULs, and a cut may fall inside a name. The names "ab" and "cd"
    // join to 6 bytes; with a buffer of 6, only "ab", a NUL and "c" are copied and the result is
    // 4.
    if (n > size - 2) n = size - 2;
    std::memcpy(buffer, joined.data(), n);
    buffer[n] = '\0';
    buffer[n + 1] = '\0';
    return n;
  }
  uint32_t n = static_cast<uint32_t>(value.size());
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

// The default stands in only for a missing key. A value that does not start with a number gives 0.
int IniFile::ReadInt(const std::string& path, const std::string& section, const std::string& key,
                     int def) {
  auto v = Load(path).Get(section, key);
  if (!v) return def;
  return LeadingInt(v->c_str());
}

std::vector<std::string> IniFile::ReadSectionNames(const std::string& path) {
  return Load(path).SectionNames();
}

std::vector<std::string> IniFile::ReadKeyNames(const std::string& path, const std::string& section) {
  return Load(path).KeyNames(section);
}

// The file is loaded after both locks are held, so a change by another writer cannot be lost
// between load and replace. The edit callback must not call Update or the Write methods, since the
// process lock is not recursive and would deadlock.
bool IniFile::Update(const std::string& path, const std::function<void(IniDocument&)>& edit) {
  std::lock_guard<std::mutex> g(ProcessLock());
  FolderLock folder(path);
  IniDocument d = Load(path);
  edit(d);
  // One refused text discards all edits of this call, and the file stays as it was.
  if (d.Refused()) {
    NETDEV_LOGW("%s: a text with a line break or a separator of its own was not written", path.c_str());
    return false;
  }
  return WriteFileAtomically(path, d.Serialize());
}

void IniFile::SetBeforeReplaceHookForTesting(void (*hook)(const std::string&)) { g_beforeReplace = hook; }

bool IniFile::WriteString(const std::string& path, const char* section, const char* key,
                          const char* value) {
  if (!section) return false;
  return Update(path, [&](IniDocument& d) {
    // A null key removes the section and a null value removes the key. Removing what is not there
    // still rewrites the file and counts as success.
    if (!key)
      d.RemoveSection(section);
    else if (!value)
      d.RemoveKey(section, key);
    else
      d.Set(section, key, value);
  });
}

bool IniFile::WriteInt(const std::string& path, const std::string& section, const std::string& key,
                       int value) {
  std::string v = std::to_string(value);
  return WriteString(path, section.c_str(), key.c_str(), v.c_str());
}

long long LeadingInt64(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits that could overflow are passed over, so the value stays within range and the negation
    // below cannot overflow either.
    if (v < LLONG_MAX / 10) v = v * 10 + (*p - '0');
    ++p;
  }
  return neg ? -v : v;
}

// Clamps instead of wrapping: "9999999999" gives 2147483647.
int LeadingInt(const char* text) {
  long long v = LeadingInt64(text);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The decimal separator is '.' in every locale, and exponents are not read: "1e3" gives 1. For
// "2.75" the fraction adds 7 * 0.1 and then 5 * 0.01.
double LeadingNumber(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  double v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  if (*p == '.') {
    double scale = 0.1;
    for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) v += (*p - '0') * scale;
  }
  return neg ? -v : v;
}

}  // namespace platform
