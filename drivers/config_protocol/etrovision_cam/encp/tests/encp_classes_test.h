// The fixture of the configuration class tests: a fake device on 127.0.0.1 and what it was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "encp/encp_classes.h"
#include "encp_device_fake.h"

class EncpClassWire : public ::testing::Test {
 protected:
  EncpClassWire() : device("user", "secret", 4) {
    EXPECT_EQ(encp_ConfigInitialise(&cfg, "user", "secret", "127.0.0.1", uint16_t(device.Port()), 0), 0);
    cfg.timeoutMs = 5000;
  }

  // Every text written with "SETC", in order, as path and text.
  std::vector<std::pair<std::string, std::string>> Writes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : device.Received()) {
      if (m.command != "SETC" || m.payload.size() < 68) continue;
      std::string path = m.payload.substr(0, 64);
      out.emplace_back(path.substr(0, path.find('\0')), m.payload.substr(68));
    }
    return out;
  }
  // The last text written to path, or nullopt.
  std::optional<std::string> Written(const std::string& path) const {
    std::optional<std::string> last;
    for (const auto& [p, t] : Writes())
      if (p == path) last = t;
    return last;
  }
  // How often command arrived.
  int Count(const std::string& command) const {
    int n = 0;
    for (const auto& c : device.Commands()) n += c == command;
    return n;
  }
  // The device on type, its texts set from pairs of path and text.
  void Texts(int type, std::initializer_list<std::pair<const char*, const char*>> texts) {
    device.SetProductType(type);
    for (const auto& [path, text] : texts) device.SetText(type, path, text);
  }

  netdev_test::EncpDeviceFake device;
  ENCPCONFIG cfg;
};

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}
