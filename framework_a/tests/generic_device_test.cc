// CGenericCamDevice on fixture description files: registered model names, matching, aliases,
// exclusions, custom brands, the feature switch, URLs from templates, image ranges, INI PTZ and
// the profile list. No network beyond what a test starts itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework_a/model_names.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/returns_within.h"
#include "platform/ini_file.h"

using generic_test::DeviceOnFixture;
using generic_test::Fixture;
using generic_test::SupportedModels;

namespace {

TEST(GenericModels, FixtureRegistersExactlyTheNamesItsSectionsGive) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("models.ini"));
  // The comparison is by position, so the order counts as well as the names: the stream variants
  // of XNP-6320 come before its bare name.
  const std::vector<std::string> expected = {
      "Acme - A(H.264)",           "Acme - B(H.264)",       "Acme - X(Stream1)",       "Acme - X(Stream2)",
      "Acme - X(Stream3)",         "Acme - XNP-6320(H.264)", "Acme - XNP-6320(H.264 720p)",
      "Acme - XNP-6320(MJPEG)",    "Acme - XNP-6320",       "Acme - XNP(H.264)",       "Acme - XNP(H.264 720p)",
      "Acme - XNP(MJPEG)",         "Acme - XNP",            "Acme - O1",               "Acme - P(Profile1)",
      "Acme - P(Profile2)",        "Acme - C(CUSTOM)",      "Acme - C(1080p)",
  };
  EXPECT_EQ(SupportedModels(*f.dev), expected);
}

TEST(GenericModels, MatchingTakesTheLongestEntryByThePrefixRule) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("models.ini"));
  std::string out;
  // XNP-6320H begins with both XNP and XNP-6320, and the longer entry wins; XNP-9 begins with XNP
  // alone. The result is 0 for a match and 1 for none, the reverse of a truth value.
  EXPECT_EQ(f.dev->MatchModelName("model3", "XNP-6320H", &out), 0);
  EXPECT_EQ(out, "XNP-6320");
  EXPECT_EQ(f.dev->MatchModelName("model3", "XNP-9", &out), 0);
  EXPECT_EQ(out, "XNP");
  EXPECT_EQ(f.dev->MatchModelName("model3", "QNV", &out), 1);
  EXPECT_EQ(f.dev->MatchModelName("model3", "", nullptr), 0);  // an empty model matches every entry
  EXPECT_EQ(f.dev->MatchModelName("model7", "A", nullptr), E_FAIL);
  // The index is the N of [modelN] and starts at 1, which leaves 0 to mean no match. B is listed
  // after A but gives 1 as well, because one section can name several models.
  EXPECT_EQ(f.dev->FindModelIndex("B"), 1);
  EXPECT_EQ(f.dev->FindModelIndex("P"), 5);
  EXPECT_EQ(f.dev->FindModelIndex("NotListed"), 0);  // behind the first section without a name
}

TEST(GenericModels, BrandNamesAliasesAndExclusions) {
  host::HostFolder folder;
  {
    DeviceOnFixture<CGenericCamDevice> f(Fixture("models.ini"));
    std::string brand = "", model = "OLD-1";
    f.dev->ApplyBrandAlias(&brand);
    f.dev->ApplyModelAlias(&model);
    EXPECT_EQ(brand, "Acme");
    EXPECT_EQ(model, "NEW-1");
    EXPECT_EQ(f.dev->IsModelExcluded("XNP-6320H"), 0);
    // The same device answers 0 before this text is written and 1 after, so the list has to be
    // read at the query and not kept from construction. XNP-63 is a prefix of XNP-6320H and hits;
    // XNV begins with neither name in the slash-separated entry.
    std::ofstream(folder.ModelListFile()) << "[AcmeExcluded]\nModelNum=1\nModel0=QNO/XNP-63\n";
    EXPECT_EQ(f.dev->IsModelExcluded("XNP-6320H"), 1);
    EXPECT_EQ(f.dev->IsModelExcluded("XNV"), 0);
    char buf[64] = {};
    // The call takes the address of a pointer to the caller's buffer and writes through it, so the
    // text is read from buf afterwards.
    char* p = buf;
    EXPECT_EQ(f.dev->GetBrandNames(&p), S_OK);
    EXPECT_STREQ(buf, "Acme");
    EXPECT_EQ(f.dev->GetDriverVersion(), 2012110101);
    EXPECT_EQ(f.dev->GetDriverID(), kGenericDriverId);
  }
  const std::string dir = folder.Path();
  std::ofstream(dir + "empty_brand.ini") << "[brand]\nname=\n";
  DeviceOnFixture<CGenericCamDevice> empty(dir + "empty_brand.ini");
  char buf[64] = {};
  char* p = buf;
  // A name key without a value is an error, while a file that does not exist gives the name
  // Generic below.
  EXPECT_EQ(empty.dev->GetBrandNames(&p), E_FAIL);
  DeviceOnFixture<CGenericCamDevice> missing(dir + "missing.ini");
  EXPECT_EQ(missing.dev->GetBrandName(), "Generic");
  EXPECT_TRUE(SupportedModels(*missing.dev).empty());
}

// The brand goes first, up to the first " - ", and then the part in parentheses. "A - B - C(x)"
// therefore keeps "B - C", and "(x) - M" gives "M", where cutting at the parenthesis first would
// leave nothing. A dash without a space on both sides is part of the name, as in "Brand -Model".
TEST(GenericModels, BareModelNameOfAListOrIdentificationText) {
  struct Case {
    const char* text;
    const char* bare;
  } cases[] = {
      {"Etro - EV8180(Stream2)", "EV8180"},
      {"Etro - EV8180", "EV8180"},
      {"EV8180(H.264)", "EV8180"},
      {"EV8180", "EV8180"},
      {"A - B - C(x)", "B - C"},
      {" - (Stream1)", ""},
      {"", ""},
      {"Brand -Model(x)", "Brand -Model"},
      {"(x) - M", "M"},
  };
  for (const Case& c : cases) EXPECT_EQ(generic::GetBareModelName(c.text), c.bare) << c.text;
}

// The whole value is compared without regard to case, so ONVIF2 does not pass for its first five
// letters. An absent key counts as not selected, like any other word.
TEST(GenericModels, OnlyOnvifInAnyCaseSelectsTheBaseClass) {
  host::HostFolder folder;
  const std::string path = folder.Path() + "methods.ini";
  std::ofstream(path) << "[m]\na=onvif\nb=Onvif\nc=ONVIF\nd=\ne=cgi\nf=ONVIF2\n";
  DeviceOnFixture<CGenericCamDevice> f(path);
  for (const char* k : {"a", "b", "c"}) EXPECT_EQ(f.dev->IsOnvifMethod("m", k), 1) << k;
  for (const char* k : {"d", "e", "f", "absent"}) EXPECT_EQ(f.dev->IsOnvifMethod("m", k), 0) << k;
}

TEST(GenericModels, CustomBrandListsOnlyMappedEntriesUnderItsOwnNames) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("custom.ini"), Fixture("custom.inc"));
  EXPECT_EQ(f.dev->GetBrandName(), "OwnBrand");
  EXPECT_EQ(SupportedModels(*f.dev), std::vector<std::string>{"OwnBrand - M1"});
  std::string m = "M1-X";
  // The two lookups run in opposite directions and rewrite their argument in place. M1-X begins
  // with the own name M1 and becomes the entry name E1; e1 finds E1 in spite of its case and
  // becomes M1.
  EXPECT_EQ(f.dev->MapIncModelPrefix(&m), 1);
  EXPECT_EQ(m, "E1");
  std::string n = "e1";
  EXPECT_EQ(f.dev->LookupIncModel(&n), 1);
  EXPECT_EQ(n, "M1");
  // The description file is the same as above; the second .inc file alone makes the list empty.
  DeviceOnFixture<CGenericCamDevice> noName(Fixture("custom.ini"), Fixture("custom_noname.inc"));
  EXPECT_TRUE(SupportedModels(*noName.dev).empty());
}

TEST(GenericModels, CredentialsFallBackToTheDescriptionFile) {
  host::HostFolder folder;
  const std::string path = folder.Path() + "login.ini";
  std::ofstream(path) << "[brand]\ndefault_username=root\ndefault_password=factory\n";
  DeviceOnFixture<CGenericCamDevice> f(path);
  std::string u, p;
  // The pair is replaced as a whole: the password x given here is dropped in favour of factory,
  // while me and mine below both pass through unchanged.
  f.dev->GetCredentials("", "x", &u, &p);
  EXPECT_EQ(u, "root");
  EXPECT_EQ(p, "factory");
  f.dev->GetCredentials("me", "mine", &u, &p);
  EXPECT_EQ(u, "me");
  EXPECT_EQ(p, "mine");
}

// One connect: the model text passed in, the URL the video client must be asked to open and the
// transport value that goes with it. The name only labels a failure.
struct UrlCase {
  const char* name;
  const char* model;
  const char* url;
  int transport;
};

class GenericUrls : public ::testing::Test {
 protected:
  // Connects once and returns the URL opened by that call. The arguments are held in local strings
  // because Connect takes writable char pointers.
  std::string ConnectAndUrl(DeviceOnFixture<CGenericCamDevice>& f, const char* model, HRESULT* hr = nullptr) {
    host::CallbackRecorder rec;
    std::string address = "127.0.0.1", user = "u", password = "p", m = model;
    const size_t before = f.video.Opens().size();
    HRESULT r = f.dev->Connect(rec.Context(), address.data(), 0, 80, user.data(), password.data(), 1, CODEC_H264,
                               m.data());
    if (hr) *hr = r;
    auto opens = f.video.Opens();
    // Comparing the number of opens keeps a failed Connect from returning the URL of an earlier
    // one; it gives an empty string instead.
    return opens.size() > before ? opens.back().url : "";
  }
  // A fixture member, so it outlives the device, which is a local of each test body.
  host::HostFolder folder;
};

TEST_F(GenericUrls, TemplatesAndOptions) {
  DeviceOnFixture<CGenericCamDevice> f(Fixture("urls.ini"));
  // Stream2 opens stream1 because this section numbers its streams from 0. The URLs use port 554
  // except for U, which takes 8555 from its stream. V has a key for the substream and one for the
  // codec, and the text in parentheses decides between them.
  UrlCase cases[] = {
      {"stream index from start 0", "S(Stream2)", "rtsp://127.0.0.1:554/stream1", -1},
      {"rtsp_use_port reads the stream's port", "U(MJPEG)", "rtsp://127.0.0.1:8555/media/h264", -1},
      {"substream key", "V(H.264 720p)", "rtsp://127.0.0.1:554/sub720", -1},
      {"codec key without substream", "V(H.264)", "rtsp://127.0.0.1:554/main264", -1},
      {"empty command", "E", "rtsp://127.0.0.1:554", -1},
      {"control path option removed", "T", "rtsp://127.0.0.1:554/live1", 1},
  };
  for (const auto& c : cases) {
    // Starts as a failure, so S_OK can only come from Connect.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(ConnectAndUrl(f, c.model, &hr), c.url) << c.name;
    EXPECT_EQ(hr, S_OK) << c.name;
    EXPECT_EQ(f.video.Opens().back().transport, c.transport) << c.name;
    EXPECT_EQ(f.video.Opens().back().user, "u") << c.name;
  }
  char section[16];
  std::snprintf(section, sizeof section, "Channel%02d", 0);
  // T was the last case, and the option taken out of its URL ends up in section Channel00 of the
  // settings file. The "?" default would reveal a missing key.
  EXPECT_EQ(platform::IniFile::ReadString(folder.LatestSettingsFile(), section, "rtsp_control_path", "?"), "trackID=1");
}

// One device makes all the connects, because the state under test is what an earlier connect could
// leave behind in it.
TEST_F(GenericUrls, StreamSelectionIsResetOnEveryConnect) {
  DeviceOnFixture<CGenericCamDevice> f(Fixture("urls.ini"));
  EXPECT_EQ(ConnectAndUrl(f, "S(Stream3)"), "rtsp://127.0.0.1:554/stream2");
  // T names no stream: a stream number left from the last connection would open live3.
  EXPECT_EQ(ConnectAndUrl(f, "T"), "rtsp://127.0.0.1:554/live1");
  EXPECT_EQ(f.dev->m_nStreamNo, 0);
  // The same check for the codec: V selects one, and the following connect to T must not inherit
  // it.
  EXPECT_EQ(ConnectAndUrl(f, "V(H.264)"), "rtsp://127.0.0.1:554/main264");
  EXPECT_EQ(ConnectAndUrl(f, "T"), "rtsp://127.0.0.1:554/live1");
  EXPECT_EQ(f.dev->m_nSelectedCodec, 0);
}

// A model text longer than the base's model field opens the substream its short text names, at the
// host's Connect and at the video thread's reconnect (which passes the kept text back).
TEST_F(GenericUrls, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("framework_a");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    // A new device for each text, so the URL recorded for the short text cannot satisfy the check
    // of the long one.
    DeviceOnFixture<CGenericCamDevice> f(Fixture("urls.ini"));
    EXPECT_EQ(ConnectAndUrl(f, text), "rtsp://127.0.0.1:554/sub720");
    f.dev->m_bConnected = 0;  // as after a failed round of the video thread
    f.dev->CheckDeviceAlive();
    ASSERT_FALSE(f.video.Opens().empty());
    EXPECT_EQ(f.video.Opens().back().url, "rtsp://127.0.0.1:554/sub720");
    f.dev->Disconnect();
  }
}

TEST_F(GenericUrls, HostCommandTextSelectsTheSubstream) {
  DeviceOnFixture<CGenericCamDevice> f(Fixture("urls.ini"));
  std::string cmd = "H.264 720p";
  // Set before Connect, this text overrides the one in the model: V(H.264) alone opens main264, as
  // the template cases show, but here it opens sub720.
  EXPECT_EQ(f.dev->SetRTSPCommand(cmd.data()), S_OK);
  EXPECT_EQ(ConnectAndUrl(f, "V(H.264)"), "rtsp://127.0.0.1:554/sub720");
  EXPECT_EQ(f.dev->SetRTSPCommand(nullptr), E_POINTER);
}

TEST_F(GenericUrls, WithoutClientsConnectFailsAndStartHasNoPointer) {
  DeviceOnFixture<CGenericCamDevice> f(Fixture("urls.ini"));
  // Exchanging both slots for null leaves the device without any client to open a URL.
  f.dev->m_cgiRtsp.Exchange(0, nullptr);
  f.dev->m_cgiRtsp.Exchange(1, nullptr);
  // Starts as S_OK, so the E_FAIL expected below must come from Connect.
  HRESULT hr = S_OK;
  ConnectAndUrl(f, "S(Stream1)", &hr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(f.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_POINTER);
}

TEST_F(GenericUrls, StartAndStopGoToTheClients) {
  DeviceOnFixture<CGenericCamDevice> f(Fixture("urls.ini"));
  ConnectAndUrl(f, "S(Stream1)");
  EXPECT_EQ(f.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_EQ(f.video.starts, 1);
  EXPECT_EQ(f.audio.starts, 0);  // no audio URL was opened
  f.dev->Disconnect();
  // One start is matched by one stop, and Disconnect alone brings it about; the test calls no
  // separate stop.
  EXPECT_EQ(f.video.stops, 1);
}

TEST(GenericImage, RangesFromTheModelSection) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("urls.ini"));
  // Selects the section directly, so no model name has to lead to it.
  f.dev->SetModelSection("model7");
  struct Case {
    // Each row holds the property number, then minimum, maximum, step and default. Property 2 is
    // the one with a step other than 1: it runs from 5 to 50 in steps of 5.
    LONG property, min, max, step, def;
  } cases[] = {{0, 0, 255, 1, 50}, {1, 10, 100, 1, 50}, {2, 5, 50, 5, 20}, {3, 0, 100, 1, 50}};
  for (const auto& c : cases) {
    // No row expects -1, so an output the call leaves untouched fails its comparison.
    LONG mn = -1, mx = -1, st = -1, df = -1;
    ASSERT_EQ(f.dev->GetVideoProcRangeImpl(c.property, &mn, &mx, &st, &df), S_OK);
    EXPECT_EQ(mn, c.min) << c.property;
    EXPECT_EQ(mx, c.max) << c.property;
    EXPECT_EQ(st, c.step) << c.property;
    EXPECT_EQ(df, c.def) << c.property;
  }
  LONG v = 0;
  // Properties run from 0 to 3. Outside them the range call gives E_INVALIDARG, but reading and
  // writing a value give E_FAIL.
  EXPECT_EQ(f.dev->GetVideoProcRangeImpl(4, &v, &v, &v, &v), E_INVALIDARG);
  EXPECT_EQ(f.dev->GetVideoProcAmpImpl(-1, &v), E_FAIL);
  EXPECT_EQ(f.dev->SetVideoProcAmpImpl(4, 1), E_FAIL);
  // No request key: E_NOINTERFACE, and nothing is sent.
  EXPECT_EQ(f.dev->GetVideoProcAmpImpl(0, &v), E_NOINTERFACE);
}

TEST(GenericPtz, CapabilitiesSpeedsAndPresetNumbers) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("models.ini"));
  f.dev->SetModelSection("model6");
  _tagPTZINFO info{};
  EXPECT_EQ(f.dev->GetPTZCapabilities(&info), 1);
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 8);
  EXPECT_EQ(info.panSpeedDefault, 4);
  EXPECT_EQ(info.tiltSpeedDefault, 4);
  EXPECT_EQ(info.presetCount, 16);
  // Entries 0 to 6 and entry 8 are set; 7 and 9 to 15 must be clear, so a wrongly set flag is
  // caught too.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], (i <= 6 || i == 8) ? 1 : 0) << i;
  // The worker gets its range here, before the speeds are set. With 1 to 8 in force, 20 is held to
  // 8 and 0 is raised to 1.
  f.dev->PtzWorker().ApplyCapabilities(generic::CapabilitiesOf(info, 1));
  f.dev->SetPanSpeed(20);
  EXPECT_EQ(f.dev->PtzWorker().Values().panSpeed, 8);
  f.dev->SetPanSpeed(0);
  EXPECT_EQ(f.dev->PtzWorker().Values().panSpeed, 1);
  std::string request;
  int method = 1;
  // The result is 1 when a request was built, and the preset number 3 is filled into the section's
  // template. The calls below return 0 because there is no request to send.
  ASSERT_EQ(f.dev->BuildPTZCommand(kPtzGotoPreset, 0, &request, 3, &method), 1);
  EXPECT_EQ(request, "cgi-bin/ptz?goto=3");
  EXPECT_EQ(f.dev->BuildPTZCommand(kPtzGotoPreset, 1, &request, 3, &method), 0);
  EXPECT_EQ(f.dev->BuildPTZCommand(kPtzPanLeft, 0, &request, 0, &method), 0);  // no key
  EXPECT_EQ(f.dev->BuildPTZCommand(9, 0, &request, 0, &method), 0);
  // Without a range and without ptz.support: no PTZ.
  f.dev->SetModelSection("model1");
  EXPECT_EQ(f.dev->GetPTZCapabilities(&info), 0);
  // info still held a maximum of 8 from model6, so the call must clear the structure even when it
  // reports no PTZ.
  EXPECT_EQ(info.panSpeedMax, 0);
}

// A description file's stream or profile count numbers names of its own, with no entries behind
// them: a count of 2147483647 made as many model names and profiles, for minutes and gigabytes.
// A count beyond any camera's streams gives the most the class lists.
TEST(GenericProfiles, AHugeStreamOrProfileCountListsAtMostTheMost) {
  struct Case {
    const char* key;
    const char* word;
  } const cases[] = {{"stream_count", "Stream"}, {"profile_count", "Profile"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    host::HostFolder folder;
    const std::string ini = folder.Path() + "huge_count.ini";
    std::ofstream(ini) << "[brand]\nname=Acme\n[model1]\nname=H\n" << c.key << "=2147483647\n";
    std::vector<std::string> models, profiles;
    // The body runs in a child process with a limit of 60 seconds, so a runaway list cannot hang
    // the whole test program. What it stores in models and profiles stays in the child.
    netdev_test::ExpectReturnsWithin(60, [&] {
      DeviceOnFixture<CGenericCamDevice> f(ini);
      models = SupportedModels(*f.dev);
      f.dev->LoadProfilesFromIni(1);
      int count = 0;
      f.dev->GetCountOfProfiles(&count);
      profiles.resize(static_cast<size_t>(count));
    });
    if (HasFailure()) continue;  // the parent would stay as busy as the child was
    // The work is repeated here because the parent has none of the child's results, and it is
    // reached only when the child finished in time.
    DeviceOnFixture<CGenericCamDevice> f(ini);
    models = SupportedModels(*f.dev);
    f.dev->LoadProfilesFromIni(1);
    int count = 0;
    f.dev->GetCountOfProfiles(&count);
    ASSERT_EQ(models.size(), static_cast<size_t>(CGenericCamDevice::kMostNumberedStreams));
    // Numbering starts at 1, so the first and last names together with the size show that the list
    // runs unbroken up to the limit.
    EXPECT_EQ(models.front(), std::string("Acme - H(") + c.word + "1)");
    EXPECT_EQ(models.back(), std::string("Acme - H(") + c.word + std::to_string(CGenericCamDevice::kMostNumberedStreams) + ")");
    EXPECT_EQ(count, CGenericCamDevice::kMostNumberedStreams);
  }
}

TEST(GenericProfiles, ListFromTheModelSectionInOrder) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("models.ini"));
  std::string address = "127.0.0.1", user = "u", password = "p", model = "Acme - P";
  // The brand in front of " - " is removed before matching, so "Acme - P" finds section 5.
  ASSERT_EQ(f.dev->InitProfileCtrl(0, address.data(), 80, user.data(), password.data(), model.data()), S_OK);
  EXPECT_EQ(f.dev->m_nProfileModelIndex, 5);
  ASSERT_EQ(f.dev->LoadProfiles(), S_OK);
  int profiles = 0;
  f.dev->GetCountOfProfiles(&profiles);
  EXPECT_EQ(profiles, 2);  // Profile1, Profile2
  // "XNP-6320" itself would match the earlier entry "X" by the prefix rule; model3 is read directly.
  f.dev->LoadProfilesFromIni(3);
  int count = 0;
  ASSERT_EQ(f.dev->GetCountOfProfiles(&count), S_OK);
  std::vector<std::string> names;
  // Each name takes two calls: one asks for its size, the next fills a buffer of that size.
  for (int i = 0; i < count; ++i) {
    int size = 0;
    ASSERT_EQ(f.dev->GetProfileNameSize(i, &size), S_OK);
    std::string name(static_cast<size_t>(size), '\0');
    ASSERT_EQ(f.dev->GetProfileName(i, name.data(), size), S_OK);
    // Going through c_str() ends the text at the first zero, so spare bytes in the buffer do not
    // spoil the comparison.
    names.push_back(name.c_str());
  }
  // Three names and not five: loading section 3 replaced the two profiles of P instead of adding
  // to them.
  EXPECT_EQ(names, (std::vector<std::string>{"H.264", "H.264 720p", "MJPEG"}));
  int size = 0;
  EXPECT_EQ(f.dev->GetProfileSettingsSize(0, &size), S_OK);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(f.dev->GetProfileCodecCapSize(0, &size), E_FAIL);
  // Index 3 is one past the last of three profiles. The name call answers E_FAIL for it, the
  // capability call E_INVALIDARG.
  EXPECT_EQ(f.dev->GetProfileNameSize(3, &size), E_FAIL);
  EXPECT_EQ(f.dev->GetProfileCapSize(3, "H.264", &size), E_INVALIDARG);
  EXPECT_EQ(f.dev->InitProfileCtrl(0, nullptr, 80, user.data(), password.data(), model.data()), E_POINTER);
  EXPECT_EQ(f.dev->SetProfileSettings(0, nullptr), E_NOTIMPL);
}

TEST(GenericProfiles, CapabilityMarksOfThePmodelSection) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("models.ini"));
  std::string address = "127.0.0.1", user = "u", password = "p", model = "Acme - A";
  ASSERT_EQ(f.dev->InitProfileCtrl(0, address.data(), 80, user.data(), password.data(), model.data()), S_OK);
  // Two separate bit masks come from the section. The text below follows the capability mask: 1
  // and 2 give its two lines, while 8, set only in the get mask, adds none.
  EXPECT_EQ(f.dev->m_nGetMask, 1 | 8);
  EXPECT_EQ(f.dev->m_nCapMask, 1 | 2);
  ASSERT_EQ(f.dev->LoadProfiles(), S_OK);
  char text[128];
  ASSERT_EQ(f.dev->GetProfileCap(0, "H.264", text, sizeof text), S_OK);
  EXPECT_STREQ(text, "Video dimension=\r\nFrame rate=\r\n");
}

TEST(GenericInterfaces, AnswersBrandExtDataAndDriverInfoButNoProfileInterface) {
  host::HostFolder folder;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("models.ini"));
  void* p = nullptr;
  EXPECT_EQ(f.dev->NonDelegatingQueryInterface(IID_IQVNetDevStreamProfile, &p), E_NOINTERFACE);
  EXPECT_EQ(f.dev->NonDelegatingQueryInterface(IID_IQVNetDevImaging, &p), E_NOINTERFACE);
  // These five must be answered. A successful query hands out a counted reference, so each pointer
  // is released before p is used again.
  for (const IID* iid : {&IID_IQVNetDevBrandInfo, &IID_IQVNetDevExtDataCallback, &IID_IQVNetDevDriverInfo,
                         &IID_IQVNetDevSrcCtrl, &IID_IQVNetDevPTZCtrl}) {
    ASSERT_EQ(f.dev->NonDelegatingQueryInterface(*iid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
  }
  _tagIPCAM_SUPPORTED_CAPS caps{};
  EXPECT_EQ(f.dev->GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 1);
  EXPECT_EQ(caps.bDio, 1);
}

// A device that identifies every camera as the model it is told; Generic2018 in the 2018 build.
class Identified : public CGenericCamDevice {
 public:
  // The build defaults to generation A, so a device made without arguments shows that behaviour.
  explicit Identified(const BuildOptions& build = builds::kGenerationA) : CGenericCamDevice(build) {}
  // Answers without touching the network. It writes up to 64 bytes including the terminator, so
  // the caller's model buffer must be at least that large.
  HRESULT CheckIPCamModel(char*, int, char*, char*, char* model) override {
    std::snprintf(model, 64, "Acme - %s", identified.c_str());
    return S_OK;
  }
  // Has to be set before InitPTZCtrl, which receives no model text and depends on this answer.
  std::string identified;
};
// Fixes the build in a default constructor, so DeviceOnFixture can make this device from a file
// path alone.
class Generic2018 : public Identified {
 public:
  Generic2018() : Identified(builds::k2018) {}
};

// The sections Connect, InitPTZCtrl and InitProfileCtrl choose for a model, as "c p f".
template <class D>
std::string SectionsFor(DeviceOnFixture<D>& f, const std::string& model) {
  host::CallbackRecorder rec;
  // Each entry point gets the model in another form. For Z, Connect receives "Z(Stream1)",
  // InitProfileCtrl receives "Acme - Z", and InitPTZCtrl has to ask the camera.
  std::string address = "127.0.0.1", user = "u", password = "p", m = model + "(Stream1)", full = "Acme - " + model;
  // "none" is a marker: if a call leaves the section alone, the marker shows up in the result. It
  // is set again before InitPTZCtrl, which would otherwise appear to have chosen the section left
  // by Connect.
  f.dev->SetModelSection("none");
  f.dev->Connect(rec.Context(), address.data(), 0, 80, user.data(), password.data(), 1, CODEC_H264, m.data());
  std::string out = f.dev->ModelSection();
  f.dev->SetModelSection("none");
  f.dev->identified = model;
  _tagPTZINFO info{};
  f.dev->InitPTZCtrl(0, address.data(), 80, user.data(), password.data(), &info);
  out += " " + f.dev->ModelSection();
  f.dev->InitProfileCtrl(0, address.data(), 80, user.data(), password.data(), full.data());
  // The profile part is read from its own index, not from the current section, so it needs no
  // marker.
  return out + " model" + std::to_string(f.dev->m_nProfileModelIndex);
}

TEST(GenericDefaultSection, UnmatchedModelsTakeTheLastDefaultSection) {
  host::HostFolder folder;
  // The sections are searched from model1 upwards, the latest default seen is remembered, and a
  // match ends the search. With "1 0 1" and Z, model1 is remembered and then replaced by model3.
  // With "0 0 1" and B, the search ends at model2 and never reaches the default in model3.
  struct Case {
    const char* name;
    const char* sections;  // of model1, model2, model3, which name A, B and C
    const char* model;
    const char* expected;
  } cases[] = {
      {"default in model2", "0 1 0", "Z", "model2 model2 model2"},
      {"a match wins", "0 1 0", "C", "model3 model3 model3"},
      {"two defaults: the higher", "1 0 1", "Z", "model3 model3 model3"},
      {"no default: model1, PTZ too", "0 0 0", "Z", "model1 model1 model1"},
      {"default past the match is not seen", "0 0 1", "B", "model2 model2 model2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ini = folder.Path() + "default.ini";
    std::ofstream out(ini);
    out << "[brand]\nname=Acme\n";
    const char* names = "ABC";
    // The flags sit at every second character, so 2 * i skips the spaces: in "0 1 0" section 2
    // reads position 2, the 1.
    for (int i = 0; i < 3; ++i)
      out << "[model" << i + 1 << "]\nname=" << names[i] << "\ndefault=" << c.sections[2 * i] << "\nptz.support=0\n";
    // The stream is a named variable here and would stay open to the end of the round; closing it
    // puts the text on disk before the device reads it.
    out.close();
    DeviceOnFixture<Generic2018> f(ini);
    EXPECT_EQ(SectionsFor(f, c.model), c.expected);
    int fallback = -1;
    // A default does not count as a match: the return value stays 0 for Z, and the default section
    // is reported through the second argument only.
    EXPECT_EQ(f.dev->FindModelIndex("Z", &fallback), 0);
    EXPECT_EQ(f.dev->FindModelIndex("Z"), 0) << "the search and identification match only";
  }
  // Generation A: model1 for Connect and profiles, and PTZ keeps its section.
  std::ofstream(folder.Path() + "default.ini") << "[brand]\nname=Acme\n[model1]\nname=A\n[model2]\nname=B\ndefault=1\n";
  DeviceOnFixture<Identified> f(folder.Path() + "default.ini");
  // The same unmatched Z, now with a default in model2 that this build ignores: model1 is used for
  // Connect and profiles, and the marker "none" survives InitPTZCtrl.
  EXPECT_EQ(SectionsFor(f, "Z"), "model1 none model1");
}

}  // namespace
