/*
 * Reads a script file line by line, cuts each line at its first '#', and hands the first word to a
 * callback together with a stream placed just after it, from which the callback reads further
 * words or takes the remainder with RestOfLine.
 */
#include "script_file/script_lines.h"

#include <cstdlib>
#include <fstream>

namespace standin {

bool ForEachScriptLine(const char* envName,
                       const std::function<bool(const std::string& first, std::istringstream& fields)>& each) {
  const char* path = std::getenv(envName);
  if (!path || !*path) return true;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first)) continue;
    if (!each(first, fields)) return false;
  }
  return true;
}

std::string RestOfLine(std::istringstream& fields) {
  std::string rest;
  // If only blanks are left, the read fails and rest stays empty.
  std::getline(fields >> std::ws, rest);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
  return rest;
}

}  // namespace standin
