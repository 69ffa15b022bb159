/*
 * Finds the processes that hold a UDP port by joining two views of /proc. The IPv4 and IPv6 socket
 * tables give the inodes bound to the port, and the descriptor links of each process are compared
 * with them. Only processes whose descriptors the caller may list can be found, so a port can be
 * in use without a known owner.
 */
#include "platform/ports.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {
namespace {

// A file that cannot be opened gives an empty string, so a missing table counts as one without
// sockets.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool AllDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

std::vector<unsigned long> UdpSocketInodes(std::string_view table, uint16_t port) {
  std::vector<unsigned long> out;
  char wanted[8];
  // The table shows ports as four hexadecimal digits in upper case: 5353 becomes ":14E9".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const size_t colon = local.rfind(':');
    // Comparing from the last colon skips the address: "0100007F:14E9" leaves ":14E9".
    if (colon == std::string::npos || local.compare(colon, std::string::npos, wanted) != 0) continue;
    if (!AllDigits(inode.c_str())) continue;
    out.push_back(std::strtoul(inode.c_str(), nullptr, 10));
  }
  return out;
}

bool UdpPortInUse(uint16_t port) {
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
    if (!UdpSocketInodes(ReadText(table), port).empty()) return true;
  return false;
}

std::vector<PortOwner> UdpPortOwners(uint16_t port) {
  // Links are kept in the form the descriptor entries show, such as "socket:[12345]", so the scan
  // is a plain text lookup.
  std::set<std::string> links;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
    for (unsigned long inode : UdpSocketInodes(ReadText(table), port))
      links.insert("socket:[" + std::to_string(inode) + "]");
  std::vector<PortOwner> owners;
  if (links.empty()) return owners;
  DIR* proc = ::opendir("/proc");
  if (!proc) return owners;
  while (dirent* p = ::readdir(proc)) {
    if (!AllDigits(p->d_name)) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process
    bool holds = false;
    while (dirent* f = ::readdir(fds)) {
      if (!AllDigits(f->d_name)) continue;
      char target[64];
      // readlink writes no terminator, so one byte is kept free for it.
      const ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (links.count(target)) {
        holds = true;
        // One match is enough, and stopping here lists each process once.
        break;
      }
    }
    ::closedir(fds);
    if (!holds) continue;
    PortOwner o;
    o.pid = static_cast<pid_t>(std::atoi(p->d_name));
    // The process may have ended by now; the name is then empty and is printed as "?".
    o.name = ReadText(std::string("/proc/") + p->d_name + "/comm");
    while (!o.name.empty() && (o.name.back() == '\n' || o.name.back() == '\r')) o.name.pop_back();
    // Another process chose the name: only printable characters reach a log.
    for (char& c : o.name)
      if (c < 0x20 || c > 0x7E) c = '?';
    owners.push_back(std::move(o));
  }
  ::closedir(proc);
  return owners;
}

std::string DescribePortOwners(const std::vector<PortOwner>& owners) {
  if (owners.empty()) return "unknown";
  std::string out;
  for (const PortOwner& o : owners) {
    if (!out.empty()) out += ", ";
    out += (o.name.empty() ? std::string("?") : o.name) + " (pid " + std::to_string(o.pid) + ")";
  }
  return out;
}

}  // namespace platform
