// etrovision_cam_v2 on fixture settings files: the .inc file's brand and model aliases (list,
// Connect, identification), and identification by model and hidden model in the normal and the
// generic-brand mode on the fake camera.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "etrovision_device.h"
#include "etrovision_test_folder.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/model_list.h"
#include "netdev_test/returns_within.h"
#include "recording_client.h"

namespace {

using Device = netdev::CObjectLifetime<etrovision::CEtrovisionV2Device>;
using netdev_test::SupportedModels;

using etrovision_test::Folder;

// Builds the settings text. Position matters, since a line belongs to the section above it: brand
// lines must precede [model_alias] and aliases must precede [model1]. C and D share one section
// with two streams, and the %d in its URL takes the stream number.
std::string Ini(const std::string& brand = "", const std::string& aliases = "") {
  return "[brand]\nname=Etro\n" + brand +
         "brand_name.cgi.getproperty=config/system_info.cgi\nbrand_name.cgi.getproperty.name=vendor\n"
         "brand_name.cgi.getproperty.start_delimiter==\n"
         "model_name.cgi.getproperty=config/system_info.cgi\nmodel_name.cgi.getproperty.start_delimiter==\n"
         "[model_alias]\n" +
         aliases +
         "[model1]\nname=C, D\nstream_count=2\nrtsp.url=c%d\n"
         "[model2]\nname=E\nrtsp.url=e\n";
}

// Writes the settings file and, when inc is not null, the .inc beside it; the settings file's path.
std::string WriteFiles(const std::string& name, const std::string& ini, const char* inc) {
  const std::string path = Folder().Path() + name + ".ini";
  std::ofstream(path) << ini;
  const std::string incPath = Folder().Path() + name + ".inc";
  // Cases reuse one file name, so an .inc left by the case before would otherwise still apply to a
  // case that wants none.
  std::remove(incPath.c_str());
  if (inc) std::ofstream(incPath) << inc;
  return path;
}

// Entry 1 has two spaces after its comma and entry 3 a tab, which must not end up in the shown
// names. Entry 2 has no comma and maps nothing, yet must not stop the reading of entry 3.
constexpr const char* kIncBS =
    "[brand]\nname=B\n[model_alias]\nmodel_count=3\nmodel_alias1=C,  S\n"
    "model_alias2=no comma here\nmodel_alias3=E,\tEshown\n";

// Once an .inc exists it decides the list: D has no alias and disappears. An .inc without a brand
// name keeps the brand of the settings file but lists no models at all, even though it holds an
// alias for C.
TEST(EtrovisionInc, TheIncFileRulesBrandAndModels) {
  struct Case {
    const char* name;
    const char* inc;
    const char* brand;
    std::vector<std::string> models;
  } cases[] = {
      {"without .inc",
       nullptr,
       "Etro",
       {"Etro - C(Stream1)", "Etro - C(Stream2)", "Etro - D(Stream1)", "Etro - D(Stream2)", "Etro - E"}},
      {"brand B, C shown as S, D without an alias",
       kIncBS,
       "B",
       {"B - S(Stream1)", "B - S(Stream2)", "B - Eshown"}},
      {".inc without a brand name", "[model_alias]\nmodel_count=1\nmodel_alias1=C,S\n", "Etro", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    d.SetIniPath(WriteFiles("inc_rules", Ini(), c.inc));
    EXPECT_EQ(d.IncFile(), c.inc != nullptr);
    EXPECT_EQ(d.BrandName(), c.brand);
    EXPECT_EQ(SupportedModels(d), c.models);
  }
}

TEST(EtrovisionInc, AShownModelConnectsWithItsCameraModelsSection) {
  fakes::FakeIniCamera camera;
  Device d;
  // The extra section is a decoy: it is named S like the shown name. The driver has to turn S back
  // into C before it looks for a section, or it would open the URL "wrong".
  d.SetIniPath(WriteFiles("inc_connect", Ini() + "[model3]\nname=S\nrtsp.url=wrong\n", kIncBS));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, 2);
  ASSERT_NE(api, nullptr);
  host::CallbackRecorder rec;
  std::string address = "127.0.0.1", user = "admin", password = "4321", model = "S(Stream2)";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, camera.Port(), user.data(), password.data(), 1,
                      CODEC_H264, model.data()),
            S_OK);
  EXPECT_EQ(d.ModelSection(), "model1");
  const std::string open = netdev_test::LastOpenEvent(api);
  // Stream2 fills the %d of model1's URL, which gives c2. The space after it in the search text
  // rules out a longer path that merely begins with c2.
  EXPECT_NE(open.find("url=rtsp://127.0.0.1:554/c2 "), std::string::npos) << open;
  d.Disconnect();
}

// A model text longer than the base's model field opens the picture-size variant of the codec its
// short text opens, at the host's Connect and at the video thread's reconnect.
TEST(EtrovisionInc, ALongModelTextChoosesWhatItsShortTextChooses) {
  fakes::FakeIniCamera camera;
  // The section has a plain H.264 URL and one for 1280x720, and [resolution] lists that size, so
  // the URL opened shows whether the size in the model text was understood.
  const std::string ini = WriteFiles("long_model", Ini() + "[model3]\nname=F\nrtsp.url.h.264=h264\n"
                                                         "rtsp.url.h.264.1280x720=h264_720\n"
                                                         "[resolution]\nresolution_count=1\nResolution1=1280x720\n",
                                     nullptr);
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("etrovision_cam_v2");
  auto section = [](Device& d) { EXPECT_EQ(d.ModelSection(), "model3"); };
  const auto urls = netdev_test::UrlsOnFreshDevices<Device>(ini, 2, camera.Port(), "admin", "4321",
                                                            {row.shortText, row.longText}, section);
  // The outer pair is the short and the long text, the inner pair the two opens of each device.
  // All four have to be the 1280x720 URL.
  EXPECT_EQ(urls, std::vector(2, std::vector<std::string>(2, "rtsp://127.0.0.1:554/h264_720")));
}

TEST(EtrovisionIdentify, ByModelAndHiddenModelInBothModes) {
  // Normal mode accepts a known model whose hidden model is absent, equal, or aliased to it.
  // Generic mode turns those first two down and identifies the camera by a hidden model that
  // differs. The text is often filled in despite E_FAIL, so a caller must go by the result: a
  // camera with hidden model X9 fails and still yields "Etro - X9".
  struct Case {
    const char* name;
    bool generic;
    const char* aliases;  // [model_alias] of the .ini
    const char* inc;
    const char* reply;
    HRESULT result;
    const char* text;
  } cases[] = {
      {"normal, hidden model equal", false, "", nullptr, "vendor=Etro\nmodel=C\nhiddenmod=C\n", S_OK,
       "Etro - C"},
      {"generic, hidden model equal", true, "", nullptr, "vendor=Etro\nmodel=C\nhiddenmod=C\n", E_FAIL,
       "Etro - C"},
      {"normal, no hidden model", false, "", nullptr, "vendor=Etro\nmodel=D\n", S_OK, "Etro - D"},
      {"generic, no hidden model", true, "", nullptr, "vendor=Etro\nmodel=D\n", E_FAIL, "Etro - D"},
      {"normal, hidden model differs", false, "", nullptr, "vendor=Etro\nmodel=C\nhiddenmod=X9\n", E_FAIL,
       "Etro - X9"},
      {"normal, hidden model aliased to the model", false, "X9=C\n", nullptr,
       "vendor=Etro\nmodel=C\nhiddenmod=X9\n", S_OK, "Etro - C"},
      {"generic, known by its hidden model", true, "", nullptr, "model=Z1\nhiddenmod=E\n", S_OK, "Etro - E"},
      {"generic, hidden model through its alias", true, "X9=D\n", nullptr, "model=Z1\nhiddenmod=X9\n", S_OK,
       "Etro - D"},
      {"unknown model", false, "", nullptr, "vendor=Etro\nmodel=Q\n", 0, "Etro - Q"},
      {"unknown model, white brand", false, "", nullptr, "vendor=Etro\nmodel=Q\n", 1, "Etro - Q"},
      {"another brand", false, "", nullptr, "vendor=Acme\nmodel=C\n", E_FAIL, "-"},
      {"brand aliased in [brand]", false, "", nullptr, "vendor=OEM1\nmodel=C\n", S_OK, "Etro - C"},
      {"model unreadable", false, "", nullptr, "vendor=Etro\n", E_FAIL, "-"},
      // The camera still names the brand of the settings file.
      {".inc: shown name", false, "", kIncBS, "vendor=Etro\nmodel=C\n", S_OK, "B - S"},
      {".inc: a model without an alias", false, "", kIncBS, "vendor=Etro\nmodel=D\n", E_FAIL, "B - D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeIniCamera camera;
    camera.SetPage("/config/system_info.cgi", c.reply);
    // The OEM1 line is present in every case, but matters only where the camera gives that vendor:
    // it makes OEM1 count as the configured brand.
    std::string brand = std::string(c.generic ? "generic_brand=1\n" : "") + "OEM1=Etrovision Etro\n";
    // The white-brand setting is switched on by the words in the case's name, so renaming that
    // case changes what it tests. With it, an unknown model gives 1 where it otherwise gives 0.
    if (std::strstr(c.name, "white brand")) brand += "white_brand=1\n";
    Device d;
    d.SetIniPath(WriteFiles("identify", Ini(brand, c.aliases), c.inc));
    EXPECT_EQ(d.GenericBrand(), c.generic);
    std::string ip = "127.0.0.1", user = "admin", password = "4321";
    // The "-" is what remains when the driver writes no text, as for another brand or an
    // unreadable model.
    char text[128] = "-";
    EXPECT_EQ(d.CheckIPCamModel(ip.data(), camera.Port(), user.data(), password.data(), text), c.result);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(EtrovisionIncAlias, EntriesBothWays) {
  platform::IniDocument inc = platform::IniDocument::Parse(kIncBS);
  // A lower-case "c" finds the entry for C, so names are compared without regard to case.
  EXPECT_EQ(etrovision::MapIncModelAlias(inc, "c"), "S");
  EXPECT_EQ(etrovision::MapIncModelAlias(inc, "E"), "Eshown");
  // This is the exact text of the entry without a comma, and even so it counts as no alias.
  EXPECT_EQ(etrovision::MapIncModelAlias(inc, "no comma here"), std::nullopt);
  EXPECT_EQ(etrovision::MapIncModelAlias(inc, "D"), std::nullopt);
  // The last argument reverses the lookup, from shown name to camera model. C is then unknown,
  // because it stands only on the camera's side of its entry.
  EXPECT_EQ(etrovision::MapIncModelAlias(inc, "s", true), "C");
  EXPECT_EQ(etrovision::MapIncModelAlias(inc, "C", true), std::nullopt);
}

// A count far beyond the entries the section holds bounds no loop of lookups: a model lookup stops
// at the entries there are (a count of 2147483647 kept each one busy for about half an hour).
TEST(EtrovisionIncAlias, AHugeCountReadsOnlyTheEntriesThere) {
  // Entries 2 to 39 are absent, so a lookup may not give up at the first gap: it has to reach
  // entry 40 without counting up to 2147483647.
  const platform::IniDocument inc = platform::IniDocument::Parse(
      "[brand]\nname=B\n[model_alias]\nmodel_count=2147483647\nmodel_alias1=C,  S\nmodel_alias40=E,\tEshown\n");
  std::optional<std::string> shown, camera, missing;
  auto lookups = [&] {
    shown = etrovision::MapIncModelAlias(inc, "E");
    camera = etrovision::MapIncModelAlias(inc, "s", true);
    // The name with no entry is the costliest lookup, as nothing found ends it early.
    missing = etrovision::MapIncModelAlias(inc, "D");
  };
  netdev_test::ExpectReturnsWithin(60, lookups);
  // If the time limit was missed, the direct call below would hang the test program, so the test
  // ends here.
  if (HasFailure()) return;
  lookups();
  EXPECT_EQ(shown, "Eshown");
  EXPECT_EQ(camera, "C");
  EXPECT_EQ(missing, std::nullopt);
}

}  // namespace
