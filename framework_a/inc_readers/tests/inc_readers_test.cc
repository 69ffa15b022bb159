// The ".inc" readers over brand files written by the test: names, prefixes, exact lists, missing
// files and entries without a comma.
#include "inc_readers/inc_readers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "netdev_test/returns_within.h"

namespace {

std::string WriteInc(const std::string& name, const std::string& text) {
  std::string path = (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".inc"));
  std::ofstream(path) << text;
  return path;
}

TEST(IncReaders, BrandAndModels) {
  const std::string path = WriteInc("brand", "[brand]\nname=Korvel\n[model]\nmodel_count=4\nmodel1=EV8580,KV-8580\n"
                                             "model2=EV85,KV-85\nmodel3=nocomma\nmodel4=VS011, KV-11\n");
  std::string brand = "untouched";
  EXPECT_EQ(inc_readers::ReadIncBrandName(path, &brand), 1);
  EXPECT_EQ(brand, "Korvel");

  struct Case {
    const char* model;
    bool exact;
    int result;
    const char* mapped;
  };
  const Case cases[] = {
      {"EV8580", false, 1, "KV-8580"},  // an exact entry ends the walk
      {"ev85xx", false, 1, "KV-85"},    // a prefix, any case
      {"EV8", false, 0, "EV8"},
      {"nocomma", false, 0, "nocomma"},
      {"EV8580", true, 1, "KV-8580"},
      {"EV85xx", true, 0, "EV85xx"},   // exact lists take no prefix
      {"vs011", true, 1, "KV-11"},     // the leading blank goes
      {"VS011-B", false, 1, "KV-11"},  // in prefix lists too
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    std::string m = c.model;
    EXPECT_EQ(inc_readers::MapIncModelPrefix(path, &m, c.exact), c.result) << c.model;
    EXPECT_EQ(m, c.mapped) << c.model;
  }
  std::string shown = "kv-8580";
  EXPECT_EQ(inc_readers::LookupIncModel(path, &shown), 1);
  EXPECT_EQ(shown, "EV8580");
  shown = "KV-9";
  EXPECT_EQ(inc_readers::LookupIncModel(path, &shown), 0);
  EXPECT_EQ(shown, "KV-9");
  std::filesystem::remove(path);
}

// A count far beyond the entries the section holds bounds no loop of lookups: both readers stop
// at the entries there are (a count of 2147483647 kept each lookup busy for about half an hour).
TEST(IncReaders, AHugeCountReadsOnlyTheEntriesThere) {
  const std::string path =
      WriteInc("huge", "[model]\nmodel_count=2147483647\nmodel1=EV8580,KV-8580\nMODEL7=EV85, KV-85\nmodel09=X,Y\n");
  std::string exact, prefixed, shown, missing;
  int found[4] = {};
  auto lookups = [&] {
    exact = "EV8580", prefixed = "EV85-X", shown = " KV-85", missing = "Y";
    found[0] = inc_readers::MapIncModelPrefix(path, &exact, true);
    found[1] = inc_readers::MapIncModelPrefix(path, &prefixed, false);
    found[2] = inc_readers::LookupIncModel(path, &shown);
    found[3] = inc_readers::LookupIncModel(path, &missing);
  };
  netdev_test::ExpectReturnsWithin(60, lookups);
  if (HasFailure()) return;
  lookups();
  EXPECT_EQ(found[0], 1);
  EXPECT_EQ(exact, "KV-8580");
  EXPECT_EQ(found[1], 1);
  EXPECT_EQ(prefixed, "KV-85");
  EXPECT_EQ(found[2], 1);
  EXPECT_EQ(shown, "EV85");
  EXPECT_EQ(found[3], 0);  // "model09" is no numbered entry
  std::remove(path.c_str());
}

TEST(IncReaders, MissingFileReadsEmpty) {
  const std::string path = "/nonexistent/for/inc/readers.inc";
  std::string s = "x";
  EXPECT_EQ(inc_readers::ReadIncBrandName(path, &s), 0);
  EXPECT_EQ(inc_readers::MapIncModelPrefix(path, &s), 0);
  EXPECT_EQ(inc_readers::LookupIncModel(path, &s), 0);
  EXPECT_EQ(s, "x");
}

}  // namespace

namespace {

TEST(IncReaders, BareModelAndItsKey) {
  struct Case {
    const char* text;
    const char* bare;
    const char* key;
  } const cases[] = {
      {"X - M1(Main)", "M1(Main)", "M1"},
      {"X - M1", "M1", "M1"},
      {"M1(Sub)", "M1(Sub)", "M1"},           // no brand: the whole text
      {"A - B - C(d)", "B - C(d)", "B - C"},  // the first " - " only
      {"X - (Main)", "(Main)", ""},
      {"X -M1", "X -M1", "X -M1"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inc_readers::BareModel(c.text), c.bare) << c.text;
    EXPECT_EQ(inc_readers::BareModelKey(c.text), c.key) << c.text;
  }
}

}  // namespace
