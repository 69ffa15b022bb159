// The lookup stand-in as the driver loads it: the configured cameras come between the start and
// the end of a search, to registered listeners only; "no-object" gives no object.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/stand_in_host.h"
#include "platform/module.h"
#include "pslookup/pslookup.h"

namespace {

// Loads the built lookup library at run time and checks what a listener hears across a search. The
// fixture fetches the two entry points and points the environment variable at a configuration
// file; Listener records the cameras and state changes for later comparison. The file must be
// written before get() is called, because the lookup reads it then.
struct Found {
  std::string address;
  int port;
  std::string model;
};

class Listener : public IPSLookupListener {
 public:
  void OnDeviceFound(const char*, const char* address, const char*, int port, const char* model, int) override {
    found.push_back({address, port, model});
  }
  void OnSearchState(int state) override { states.push_back(state); }
  std::vector<Found> found;
  std::vector<int> states;
};

class PSLookupStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Open(host::BinFolder() + "pslookup.so")) << lib.Error();
    get = lib.Function<PFN_GetIPSLookup>("GetIPSLookup");
    del = lib.Function<PFN_DeleteIPSLookup>("DeleteIPSLookup");
    ASSERT_TRUE(get && del);
    // The process id keeps test processes that run side by side from sharing a file.
    config = ::testing::TempDir() + "pslookup_" + std::to_string(::getpid()) + ".txt";
    ::setenv(kPSLookupConfigEnv, config.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(kPSLookupConfigEnv);
    std::remove(config.c_str());
  }
  void Configure(const std::string& text) { std::ofstream(config) << text; }

  platform::DynLib lib;
  PFN_GetIPSLookup get = nullptr;
  PFN_DeleteIPSLookup del = nullptr;
  std::string config;
};

TEST_F(PSLookupStandIn, ReportsConfiguredCamerasDuringTheSearch) {
  // Two of these lines are cameras; "broken-line" has no port and is dropped. The model is the
  // rest of the line, so "WV-X 100" keeps its space.
  Configure("# cameras\n127.0.0.1 8080 WV-X 100\n127.0.0.2 80 BB-1\n\nbroken-line\n");
  IPSLookup* lookup = get();
  ASSERT_NE(lookup, nullptr);
  Listener l;
  EXPECT_EQ(lookup->RegisterListener(&l), 1);
  // Ending a search when none runs succeeds without a callback, so the states below hold just 1
  // and 0.
  EXPECT_EQ(lookup->Search(nullptr), 1);
  EXPECT_EQ(lookup->Search(&l), 1);
  EXPECT_EQ(lookup->GetSearchState(), 1);
  ASSERT_EQ(l.found.size(), 2u);
  EXPECT_EQ(l.found[0].address, "127.0.0.1");
  EXPECT_EQ(l.found[0].port, 8080);
  EXPECT_EQ(l.found[0].model, "WV-X 100");
  EXPECT_EQ(l.found[1].model, "BB-1");
  EXPECT_EQ(lookup->Search(nullptr), 1);
  EXPECT_EQ(lookup->GetSearchState(), 0);
  EXPECT_EQ(l.states, (std::vector<int>{1, 0}));
  del(lookup);
}

TEST_F(PSLookupStandIn, UnregisteredListenerGetsNothing) {
  Configure("127.0.0.1 80 WV-X\n");
  IPSLookup* lookup = get();
  ASSERT_NE(lookup, nullptr);
  Listener l;
  EXPECT_EQ(lookup->Search(&l), 0);
  EXPECT_TRUE(l.found.empty());
  del(lookup);
  // The delete entry must accept null.
  del(nullptr);
}

TEST_F(PSLookupStandIn, NoConfigurationFindsNothingAndNoObjectGivesNull) {
  ::unsetenv(kPSLookupConfigEnv);
  // Without the variable the lookup exists but has no cameras; null is kept for "no-object".
  IPSLookup* lookup = get();
  ASSERT_NE(lookup, nullptr);
  Listener l;
  lookup->RegisterListener(&l);
  lookup->Search(&l);
  EXPECT_TRUE(l.found.empty());
  del(lookup);  // ends the running search

  ::setenv(kPSLookupConfigEnv, config.c_str(), 1);
  Configure("no-object\n");
  EXPECT_EQ(get(), nullptr);
}

}  // namespace
