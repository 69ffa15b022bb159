// The device-seeker stand-in as dorn_cam loads it: the devices of its script, none, or a failed
// search, and the bounds of its index calls.
#include "dorn_seeker/dorn_seeker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/stand_in_host.h"
#include "platform/module.h"

namespace {

// The test calls go through pointers looked up by exported name, so a renamed or unexported call
// shows up here and not at link time. The pointers are null until SetUp has filled them.
class DornSeekerStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Open(host::BinFolder() + "dorn_seeker.so")) << lib.Error();
    init = lib.Function<int32_t (*)()>("DOEM_Seeker_Init");
    search = lib.Function<int32_t (*)(int32_t)>("DOEM_Seeker_Search");
    counts = lib.Function<int32_t (*)()>("DOEM_Seeker_GetCounts");
    port = lib.Function<int32_t (*)(int32_t)>("DOEM_Seeker_GetPort");
    ip = lib.Function<int32_t (*)(int32_t, char*)>("DOEM_Seeker_GetIPString");
    deinit = lib.Function<int32_t (*)()>("DOEM_Seeker_Deinit");
    // A failed assert in SetUp keeps the test body from running, so no test calls through a null
    // pointer.
    ASSERT_TRUE(init && search && counts && port && ip && deinit);
    // The process id keeps test processes that run side by side from overwriting each other's
    // script. Each test writes the file itself.
    config = ::testing::TempDir() + "dorn_seeker_" + std::to_string(::getpid()) + ".txt";
  }
  // The environment outlives the fixture: left set, the variable would point the next test in this
  // process at a deleted script.
  void TearDown() override {
    ::unsetenv(kDornSeekerConfigEnv);
    std::remove(config.c_str());
  }

  platform::DynLib lib;
  int32_t (*init)() = nullptr;
  int32_t (*search)(int32_t) = nullptr;
  int32_t (*counts)() = nullptr;
  int32_t (*port)(int32_t) = nullptr;
  int32_t (*ip)(int32_t, char*) = nullptr;
  int32_t (*deinit)() = nullptr;
  std::string config;
};

TEST_F(DornSeekerStandIn, SearchesGiveTheScriptsDevices) {
  struct Case {
    const char* name;
    const char* script;  // null: no script named
    int32_t ran;
    int32_t count;
  } cases[] = {
      {"two devices", "# cameras\n127.0.0.2 8080\n\n127.0.0.3\n", 1, 2},
      {"none", "# nothing answered\n", 1, 0},
      {"no script", nullptr, 1, 0},
      {"failed", "127.0.0.2 80\nfail\n", 0, 0},
  };
  // In the "failed" row a device is read before the "fail" line, yet the count is 0, because a
  // failed search discards what it had collected.
  for (const Case& c : cases) {
    if (c.script) {
      // The temporary stream closes at the end of this statement, so the script is complete on
      // disk before search() reads it.
      std::ofstream(config) << c.script;
      ::setenv(kDornSeekerConfigEnv, config.c_str(), 1);
    } else {
      ::unsetenv(kDornSeekerConfigEnv);
    }
    EXPECT_EQ(init(), 1) << c.name;
    EXPECT_EQ(search(0), c.ran) << c.name;
    EXPECT_EQ(counts(), c.count) << c.name;
    EXPECT_EQ(deinit(), 1) << c.name;
  }
  std::ofstream(config) << "127.0.0.2 8080\n127.0.0.3\n";
  ::setenv(kDornSeekerConfigEnv, config.c_str(), 1);
  init();
  ASSERT_EQ(search(0), 1);
  char text[kDornSeekerAddressBytes];
  EXPECT_EQ(ip(0, text), 1);
  EXPECT_STREQ(text, "127.0.0.2");
  EXPECT_EQ(port(0), 8080);
  EXPECT_EQ(ip(1, text), 1);
  EXPECT_STREQ(text, "127.0.0.3");
  EXPECT_EQ(port(1), 80);  // no port given: the HTTP default
  // With two devices the valid indexes are 0 and 1, so 2 is the first one past the end.
  for (int32_t index : {-1, 2, 1000}) {
    EXPECT_EQ(port(index), -1) << index;
    EXPECT_EQ(ip(index, text), 0) << index;
    EXPECT_STREQ(text, "") << index;
  }
  EXPECT_EQ(ip(0, nullptr), 0);
  deinit();
  EXPECT_EQ(counts(), 0);
}

TEST_F(DornSeekerStandIn, LongAddressesAreCutToTheCallersBuffer) {
  std::ofstream(config) << std::string(200, '7') << " 80\n";
  ::setenv(kDornSeekerConfigEnv, config.c_str(), 1);
  init();
  ASSERT_EQ(search(0), 1);
  // The spare bytes give an overrun a place to land inside the array, where the 'z' fill reveals
  // it.
  char text[kDornSeekerAddressBytes + 8];
  std::memset(text, 'z', sizeof text);
  EXPECT_EQ(ip(0, text), 1);
  // Of the 200 digits 63 remain, with the terminator in the last byte of the 64.
  EXPECT_EQ(std::string(text), std::string(kDornSeekerAddressBytes - 1, '7'));
  EXPECT_EQ(text[kDornSeekerAddressBytes], 'z');  // nothing written past the 64 bytes
  deinit();
}

}  // namespace
