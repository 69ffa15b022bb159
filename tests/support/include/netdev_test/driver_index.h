// The drivers' index (drivers/README.md) as the tests that hold rows to it read it: one entry per
// driver's row of its table.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace netdev_test {

struct IndexedDriver {
  std::string name;
  std::string line;
  // The row's cells between its bars, as written: driver, folder, subsystem, base class, ...
  std::vector<std::string> cells;
  bool StandsOn(const std::string& word) const { return cells.size() > 3 && cells[3].find(word) != std::string::npos; }
};

// The index's driver rows (those whose first cell is a name in backticks); none when the index
// cannot be read.
inline std::vector<IndexedDriver> ReadDriverIndex(const std::string& sourceDir) {
  std::vector<IndexedDriver> drivers;
  std::ifstream index(sourceDir + "/drivers/README.md");
  for (std::string line; std::getline(index, line);) {
    if (!line.starts_with("| `")) continue;
    IndexedDriver d{line.substr(3, line.find('`', 3) - 3), line, {}};
    std::istringstream row(line);
    std::string cell;
    std::getline(row, cell, '|');  // before the first bar
    while (std::getline(row, cell, '|')) d.cells.push_back(cell);
    drivers.push_back(std::move(d));
  }
  return drivers;
}

}  // namespace netdev_test
