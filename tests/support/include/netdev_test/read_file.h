// A file's whole text, for tests that check what a driver wrote or read a saved reply.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace netdev_test {

// The bytes of the file at <path>; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace netdev_test
