// pseudo_cam through the stand-in host, over scripted sub-drivers: a folder of its own per test
// with a copy of pseudo_cam.so, its INI and ".inc", and copies of the stub sub-driver, each with
// its script; what each copy was asked is read back from its log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brand_alias_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/returns_within.h"

namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as "", because the failed stream yields no characters. The
// tests lean on this: the log of a stub that was never loaded compares equal to the empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An existing file is replaced, which lets a test rewrite an INI before the library is loaded. The
// temporary stream closes at the end of the statement, so the text is on disk before the next call
// reads it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// One driver folder: pseudo_cam.so with the given INI (and .inc), and a stub copy per script.
class PseudoFolder {
 public:
  // Every file is put in place here, before the first Create loads the library. The INI is written
  // as given, and each stub map entry becomes one copy with its own script, so "p1.so" gets a
  // "p1.ini" beside it.
  PseudoFolder(const std::string& ini, const std::map<std::string, std::string>& stubs, const std::string& inc = "")
      : m_dir(m_host.Path() + "driver/") {
    fs::create_directories(m_dir);
    fs::copy_file(host::BinFolder() + "pseudo_cam.so", m_dir + "pseudo_cam.so");
    Write(m_dir + "pseudo_cam.ini", ini);
    // An empty inc writes no file at all, so tests that leave it out run without an .inc, not with
    // an empty one.
    if (!inc.empty()) Write(m_dir + "pseudo_cam.inc", inc);
    for (const auto& [name, script] : stubs) AddStub(m_dir + name, script);
  }
  // Takes a full path, so that a test can also place a stub outside the driver folder. The
  // script's name is the path up to its last dot plus ".ini". copy_file throws when the target
  // exists, so a path can be used once per folder.
  static void AddStub(const std::string& path, const std::string& script) {
    fs::copy_file(host::BinFolder() + "stub_sub_driver.so", path);
    Write(path.substr(0, path.rfind('.')) + ".ini", "[Stub]\n" + script);
  }
  const std::string& Dir() const { return m_dir; }
  std::string Log(const std::string& stub) const { return ReadAll(m_dir + stub.substr(0, stub.rfind('.')) + ".log"); }
  // One log shared by all the stubs of the folder, each line opening with the stub's file name. It
  // shows the order of calls across stubs, which the separate logs cannot.
  std::string Calls() const { return ReadAll(m_dir + "calls.log"); }
  std::string Parent() const { return m_host.Path(); }
  // Loads on first use and keeps the library for later calls. A test may therefore still change
  // the folder's files after the constructor, up to its first Create. A failed load is recorded as
  // a test failure but does not stop the test, so callers check the pointer that Create returns.
  host::DriverLibrary& Library() {
    if (m_lib.Path().empty()) {
      EXPECT_TRUE(m_lib.Load(m_dir + "pseudo_cam.so")) << m_lib.Error();
    }
    return m_lib;
  }
  template <class I>
  I* Create(REFIID iid) {
    return Library().CreateAs<I>(iid);
  }

 private:
  // The order of these members matters: m_dir is built from m_host.Path(), so m_host has to come
  // first, and m_lib comes last so that it is destroyed before the folder that its file lies in.
  host::HostFolder m_host;
  std::string m_dir;
  host::DriverLibrary m_lib;
};

// Ends inside the [Brand] section, so keys such as "P1=p1.so" can be appended directly. Text for
// other sections, such as [P2] or [map], has to follow all the brand keys.
const char* kBrand = "[Brand]\nName=Alias\nManufacturerName=X\n";

// Collects the model list in the driver's own index order, so a comparison with a vector checks
// the order as well. The count starts at -1: if the call fails without writing it, the loop reads
// nothing.
std::vector<std::string> Models(IDVRCreateIPCam* cam) {
  int count = -1;
  EXPECT_EQ(cam->GetSupportedIPCamModelCount(&count), S_OK);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char text[128] = {};
    EXPECT_EQ(cam->GetSupportedIPCamModel(i, text), S_OK);
    out.emplace_back(text);
  }
  return out;
}

// The host's Connect to 127.0.0.1:80 as user "u" with password "p", the given model text.
HRESULT ConnectAs(IQVNetDevSrcCtrl* src, void* context, const std::string& model) {
  // Connect takes mutable char pointers, so the literals and the const model are copied into
  // strings of its own. The copies last only until Connect returns.
  std::string address = "127.0.0.1", user = "u", password = "p", text = model;
  return src->Connect(context, address.data(), 1, 80, user.data(), password.data(), 1, CODEC_MJPEG, text.data());
}

// Items are separated by commas, compared with case, and blanks before an item are skipped. An
// item need not be the whole name: "M" accepts "M1". An empty item accepts everything wherever it
// stands: "Z,,Y" splits into "Z", "" and "Y", and the middle one lets "anything" through. An empty
// model name is still refused by a list without an empty item.
TEST(PseudoCamTexts, ModelNameMatchList) {
  struct Case {
    const char* list;
    const char* bare;
    bool accepted;
  } const cases[] = {
      {"", "M1", true},          {"M", "M1", true},          {"Z", "M1", false},
      {"Z,M1", "M1", true},      {"Z, \tM1", "M1", true},    {"Z,", "M1", true},  // the empty last item
      {"m1", "M1", false},       {"Z,,Y", "anything", true}, {"Z,Y", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pseudo::IsModelNameAccepted(c.list, c.bare), c.accepted) << c.list;
}

// Both kinds of slash are refused, and so is ".." anywhere in the name, even inside "x..so" where
// it is no parent folder. Single dots are fine, as "a.so.1" shows, and an empty name is refused.
TEST(PseudoCamTexts, SubDriverNamesAreBareFileNames) {
  struct Case {
    const char* name;
    bool bare;
  } const cases[] = {
      {"stub.so", true},     {"../x.so", false},         {"/usr/lib/x.so", false}, {"sub/x.so", false},
      {"a\\b.so", false},    {"..", false},              {"x..so", false},         {"", false},
      {"a.so.1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(pseudo::IsBareLibraryName(c.name), c.bare) << c.name;
  // The two sides of the length limit: 127 characters are accepted, 128 are not.
  EXPECT_TRUE(pseudo::IsBareLibraryName(std::string(127, 'a')));
  EXPECT_FALSE(pseudo::IsBareLibraryName(std::string(128, 'a')));
}

// The name is what stands between the first "(" and the next ")". The size is its length plus one,
// so "Main" gives 5 and both a missing and an empty name give 1. Of "(A)(B)" only "A" counts,
// which gives 2.
TEST(PseudoCamTexts, LocalProfileNames) {
  struct Case {
    const char* entry;
    int size;
    const char* name;
  } const cases[] = {
      {"X - M1(Main)", 5, "Main"}, {"X - M1(Sub)", 4, "Sub"}, {"X - M2", 1, ""},
      {"X - M1()", 1, ""},         {"X - M1(Open", 5, "Open"},  // no ")": the rest is the name
      {"(A)(B)", 2, "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pseudo::ProfileNameSize(c.entry), c.size) << c.entry;
    EXPECT_EQ(pseudo::ProfileName(c.entry), c.name) << c.entry;
  }
}

// The INI lists no sub-driver, so every answer here comes from pseudo_cam itself: the interfaces,
// the brand and driver information, and empty lists. Connecting and streaming fail, as there is
// nothing to pass them on to.
TEST(PseudoCam, AnswersTenInterfacesAndItsOwnInformationWithoutSubDriver) {
  PseudoFolder folder("[Brand]\nName=Alias\n", {});
  auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  for (REFIID iid : {IID_IDVRCreateIPCam, IID_IQVNetDevSrcCtrl, IID_IQVNetDevVideoProcAmp, IID_IQVNetDevPTZCtrl,
                     IID_IQVNetDevDioCtrl, IID_IQVNetDevBrandInfo, IID_IQVNetDevExtDataCallback,
                     IID_IQVNetDevDriverInfo, IID_IQVNetDevAudioOut, IID_IQVNetDevStreamProfile, IID_IUnknown}) {
    IUnknown* p = nullptr;
    ASSERT_EQ(cam->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    p->Release();
  }
  // Starts as a non-null value, so the check for nullptr below passes only if the refused query
  // really cleared the pointer.
  void* none = &none;
  EXPECT_EQ(cam->QueryInterface(IID_IQVNetDevImaging, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  IQVNetDevBrandInfo* brand = nullptr;
  ASSERT_EQ(cam->QueryInterface(IID_IQVNetDevBrandInfo, reinterpret_cast<void**>(&brand)), S_OK);
  // The buffer already holds text, as if another driver had added its name. The brand must be put
  // after it, which gives "A,Alias" and not just "Alias".
  char names[64] = "A,";
  char* p = names;
  EXPECT_EQ(brand->GetBrandNames(&p), S_OK);
  EXPECT_STREQ(names, "A,Alias");
  EXPECT_EQ(brand->GetVersion(), 20100511u);
  brand->Release();
  IQVNetDevDriverInfo* info = nullptr;
  ASSERT_EQ(cam->QueryInterface(IID_IQVNetDevDriverInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(info->GetDriverVersion(), 2012110101);
  char name[32] = {};
  EXPECT_EQ(info->GetDriverName(name), S_OK);
  EXPECT_STREQ(name, "Pseudo");
  EXPECT_EQ(info->GetDriverID(), platform::Guid("{0BB20CE7-A13E-4BBD-89CF-BEE8EB89D53F}"));
  info->Release();
  int count = -1;
  EXPECT_EQ(cam->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(Models(cam).empty());
  _tagIPCAM_SUPPORTED_CAPS caps{};
  EXPECT_EQ(cam->GetIPCamCaps(0, &caps), S_OK);
  // With flags of 0 or 1, a sum of 3 means that all three are set, though no sub-driver is listed
  // to provide them.
  EXPECT_EQ(caps.bAudio + caps.bPTZ + caps.bDio, 3);
  IQVNetDevSrcCtrl* src = nullptr;
  ASSERT_EQ(cam->QueryInterface(IID_IQVNetDevSrcCtrl, reinterpret_cast<void**>(&src)), S_OK);
  const std::string model = "Alias - M1";
  host::CallbackRecorder host;
  EXPECT_EQ(ConnectAs(src, host.Context(), model), E_FAIL);
  EXPECT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_FAIL);
  EXPECT_EQ(src->GetVideoParams(), nullptr);
  src->Release();
  // Zero shows that the references from all the queries above were given back and that the object
  // kept none on itself.
  EXPECT_EQ(cam->Release(), 0u);
}

// A sub-driver is listed, but nothing here connects, identifies or sets up a control, so none gets
// chosen. Calls that need one fail with E_FAIL, the codec and settings calls of the profiles give
// E_NOTIMPL, and a few queries answer with zero.
TEST(PseudoCam, LocalAnswersWithoutAChosenSubDriver) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n", {{"p1.so", "Brand=X\n"}});
  auto* src = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  // The auto** parameter lets one lambda fill pointers of different interface types. The iid must
  // name the interface of the pointer it is paired with, because the cast hides a mismatch from
  // the compiler.
  auto as = [&](REFIID iid, auto** out) { ASSERT_EQ(src->QueryInterface(iid, reinterpret_cast<void**>(out)), S_OK); };
  IQVNetDevVideoProcAmp* amp = nullptr;
  IQVNetDevDioCtrl* dio = nullptr;
  IQVNetDevAudioOut* audio = nullptr;
  IQVNetDevExtDataCallback* ext = nullptr;
  IQVNetDevStreamProfile* profile = nullptr;
  as(IID_IQVNetDevVideoProcAmp, &amp);
  as(IID_IQVNetDevDioCtrl, &dio);
  as(IID_IQVNetDevAudioOut, &audio);
  as(IID_IQVNetDevExtDataCallback, &ext);
  as(IID_IQVNetDevStreamProfile, &profile);
  LONG a = 0, b = 0, c = 0, d = 0;
  // mode starts at 7 so that the later check for 0 proves QueryStreamMode wrote its answer.
  int in = 0, out = 0, mode = 7, size = 0;
  char buffer[16] = "x";
  AM_MEDIA_TYPE* format = nullptr;
  // The calls run while the table is being initialised, in the order of its rows, since braced
  // initialisers are evaluated from left to right. The loop afterwards only compares the stored
  // results and names the call that differs.
  struct Case {
    const char* call;
    HRESULT got, expected;
  } const cases[] = {
      {"GetVideoProcRange", amp->GetVideoProcRange(0, &a, &b, &c, &d), E_FAIL},
      {"GetVideoProcAmp", amp->GetVideoProcAmp(0, &a), E_FAIL},
      {"SetVideoProcAmp", amp->SetVideoProcAmp(0, 1), E_FAIL},
      {"GetCountsOfDioPorts", dio->GetCountsOfDioPorts(&in, &out), E_FAIL},
      {"GetDiStatus", dio->GetDiStatus(0, &in), E_FAIL},
      {"SetDoStatus", dio->SetDoStatus(0, 1), E_FAIL},
      {"SetAlarmInterval", dio->SetAlarmInterval(5), E_FAIL},
      {"GetAlarmMode", static_cast<HRESULT>(dio->GetAlarmMode()), 0},
      {"EnableAudioOut", audio->EnableAudioOut(1), E_FAIL},
      {"SendAudioOut", audio->SendAudioOut(4, buffer), E_FAIL},
      {"GetAudioOutFormat", audio->GetAudioOutFormat(&format), E_FAIL},
      {"SetExtDataCallback", ext->SetExtDataCallback(&host::CallbackRecorder::OnExtData), E_FAIL},
      {"QueryStreamMode", src->QueryStreamMode(1, &mode), S_OK},
      {"IsCamAlive", static_cast<HRESULT>(src->IsCamAlive()), 0},
      {"GetNumbsOfVideoPort", static_cast<HRESULT>(src->GetNumbsOfVideoPort()), 0},
      {"GetProfileSettings", profile->GetProfileSettings(0, buffer, sizeof buffer), E_FAIL},
      {"GetProfileCodecCap", profile->GetProfileCodecCap(0, buffer, sizeof buffer), E_NOTIMPL},
      {"GetProfileCapSize", profile->GetProfileCapSize(0, "H264", &size), E_NOTIMPL},
      {"SetProfileSettings", profile->SetProfileSettings(0, buffer), E_NOTIMPL},
      {"Reserved1", profile->Reserved1(), E_NOTIMPL},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.expected) << k.call;
  EXPECT_EQ(mode, 0);
  src->Disconnect();  // nothing to forward to
  for (IUnknown* p : std::initializer_list<IUnknown*>{amp, dio, audio, ext, profile}) p->Release();
  EXPECT_EQ(src->Release(), 0u);
  // Nothing was chosen, so nothing of p1 was made.
  EXPECT_EQ(folder.Log("p1.so"), "");
}

// P3 is absent from the INI, so the numbering ends at P2 and P4 is never reached, although its
// file exists. The empty p4 log confirms that it was not even asked for its models. Each listed
// text is the brand's Name, " - " and the sub-driver's own model.
TEST(PseudoCam, CountingStopsAtTheFirstMissingSubDriver) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\nP2=p2.so\nP4=p4.so\n",
                      {{"p1.so", "Brand=X\nModels=M1\n"}, {"p2.so", "Brand=X\nModels=M2,M2b(Sub)\n"},
                       {"p4.so", "Brand=X\nModels=M4\n"}});
  auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  // The first listed sub-driver first; a model list keeps its detail in parentheses.
  EXPECT_EQ(Models(cam), (std::vector<std::string>{"Alias - M1", "Alias - M2", "Alias - M2b(Sub)"}));
  EXPECT_EQ(folder.Log("p4.so"), "");
  cam->Release();
}

// A sub-driver's brand is compared with ManufacturerName regardless of case: p2's "x" matches "X",
// while p1's "Other" drops O1 from the list. One model remains, so index 1 is the first one out of
// range.
TEST(PseudoCam, ModelListKeepsOnlyTheMakersModels) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\nP2=p2.so\n",
                      {{"p1.so", "Brand=Other\nModels=O1\n"}, {"p2.so", "Brand=x\nModels=M2\n"}});
  auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(Models(cam), (std::vector<std::string>{"Alias - M2"}));
  char text[128] = {};
  EXPECT_EQ(cam->GetSupportedIPCamModel(1, text), E_INVALIDARG);
  cam->Release();
}

// P3 is switched off for searching by its own section, so p2 is asked first and then p1. p2 brings
// three entries. p1's M1 has the same address and port as M2(Main) and is dropped, while M7 is
// new, which makes four. An address is a duplicate only together with its port: M3 shares the
// address of M2(Main) but sits on port 81 and stays.
TEST(PseudoCam, SearchAsksTheLastSubDriverFirstAndListsAnAddressOnce) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\nP2=p2.so\nP3=p3.so\n[P3]\nSearchIPCam=0\n",
                      {{"p1.so", "Brand=X\nSearch=10.0.0.5:80:M1 10.0.0.7:80:M7\n"},
                       {"p2.so", "Brand=X\nSearch=10.0.0.5:80:M2(Main) 10.0.0.5:81:M3 10.0.0.6:80:Y\n"},
                       {"p3.so", "Brand=X\nSearch=10.0.0.9:80:M9\n"}});
  auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  int count = 0;
  EXPECT_EQ(cam->SearchIPCam(1, &count), S_OK);
  struct Entry {
    std::string model, address;
    int port;
  };
  std::vector<Entry> found;
  for (int i = 0; i < count; ++i) {
    char model[128] = {}, address[128] = {};
    int port = 0;
    EXPECT_EQ(cam->GetIPCamModelFromSearch(i, model, address, &port), S_OK);
    found.push_back({model, address, port});
  }
  // Fatal on purpose: the lines below index the vector up to 3.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].model, "Alias - M2(Main)");  // p2's, asked first; p1's twin is left out
  EXPECT_EQ(found[0].address, "10.0.0.5");
  EXPECT_EQ(found[1].model, "Alias - M3");
  EXPECT_EQ(found[1].port, 81);
  EXPECT_EQ(found[2].model, "Alias - Y");
  EXPECT_EQ(found[3].model, "Alias - M7");
  char model[128] = {}, address[128] = {}, extra[32] = "x";
  int port = 0;
  // One past the last entry gives E_FAIL here, whereas the model list gives E_INVALIDARG for an
  // index out of range.
  EXPECT_EQ(cam->GetIPCamModelFromSearch(4, model, address, &port), E_FAIL);
  // extra was filled with "x" beforehand, so the empty string checked next must have been written
  // by this call.
  EXPECT_EQ(cam->GetIPCamModelFromSearchEx(3, model, address, &port, extra), S_OK);
  EXPECT_STREQ(extra, "");
  EXPECT_EQ(folder.Log("p3.so").find("SearchIPCam"), std::string::npos);
  cam->Release();
}

// An answer of 0 settles the model. An answer of 1 is only remembered and used if no later
// sub-driver gives 0. In the first row p2 says 1 for M2, then p1 says 0 for M1, so M1 wins; in the
// second p1 has nothing to say and the remembered M2 is returned with result 0. Answers from
// another maker's sub-driver, or for a model that the match list refuses, do not count.
TEST(PseudoCam, IdentificationOrderAndRememberedAnswers) {
  struct Case {
    const char* name;
    const char* p1;
    const char* p2;
    const char* brandExtra;
    HRESULT result;
    const char* model;
  } const cases[] = {
      {"P1 answers 0, P2 answers 1", "Identify=0\nIdentifyModel=M1\n", "Identify=1\nIdentifyModel=M2\n", "", 0,
       "Alias - M1"},
      {"only P2 answers 1", "", "Identify=1\nIdentifyModel=M2\n", "", 0, "Alias - M2"},
      {"P2 is another maker's", "Identify=0\nIdentifyModel=M1\n", "Brand=Other\nIdentify=0\nIdentifyModel=O\n", "",
       0, "Alias - M1"},
      {"a match list that ends with a comma accepts all", "", "Identify=0\nIdentifyModel=M2\n",
       "model_name.match=Z,\n", 0, "Alias - M2"},
      {"a match list without the model refuses it", "", "Identify=0\nIdentifyModel=M2\n", "model_name.match=Z\n",
       E_FAIL, ""},
      {"nobody answers", "", "", "", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row's p2 script may open with a brand of its own; otherwise it gets the maker's brand "X",
    // so that its answers are not dropped for the wrong reason.
    const std::string p2 = std::string(c.p2).find("Brand=") == 0 ? c.p2 : std::string("Brand=X\n") + c.p2;
    PseudoFolder folder(std::string(kBrand) + c.brandExtra + "P1=p1.so\nP2=p2.so\n",
                        {{"p1.so", std::string("Brand=X\n") + c.p1}, {"p2.so", p2}});
    auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    ASSERT_NE(cam, nullptr);
    std::string address = "127.0.0.1", user = "admin", password = "pw";
    char model[128] = {}, extra[128] = {};
    EXPECT_EQ(cam->GetIPCamModel(address.data(), 80, user.data(), password.data(), model, extra), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(model, c.model);
    }
    const std::string calls = folder.Calls();
    // When p1 was not asked at all, its find gives npos, the largest size_t, and the comparison
    // still holds. It fails if p2 was never asked, so p2 must come first in every row, even in the
    // one where it belongs to another maker.
    EXPECT_LT(calls.find("p2.so GetIPCamModel 127.0.0.1 80 admin pw"), calls.find("p1.so GetIPCamModel"));
    EXPECT_EQ(cam->Release(), 0u);
  }
}

// The host's model text is 64 bytes: an identification writes no more, whatever the sub-driver
// answered (a long model name is cut, a failure leaves the rest alone).
TEST(PseudoCam, AnIdentificationFillsNoMoreThanTheHostsModelText) {
  // "Alias - " has 8 characters, so with this name the full text would be 108 long. The host's 64
  // bytes leave room for 63 and the terminator, which is the prefix and 55 of the 100 letters.
  const std::string longName(100, 'L');
  struct Case {
    const char* name;
    std::string p1;
    bool withExtra;
    std::string model;
  } const cases[] = {
      {"CheckIPCamModel of a long name", "Identify=0\nIdentifyModel=" + longName + "\n", false,
       ("Alias - " + longName).substr(0, 63)},
      {"GetIPCamModel of a long name", "Identify=0\nIdentifyModel=" + longName + "\n", true,
       ("Alias - " + longName).substr(0, 63)},
      {"CheckIPCamModel answered by nobody", "", false, ""},
      {"GetIPCamModel answered by nobody", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n", {{"p1.so", "Brand=X\n" + c.p1}});
    auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    ASSERT_NE(cam, nullptr);
    std::string address = "127.0.0.1", user = "admin", password = "pw";
    // The host's 64 bytes, and what lies beyond them.
    char text[128];
    // The filler makes each written byte visible. Since the text does not start out empty, the
    // rows that nobody answers can give "" only if the driver put a terminator in the first byte.
    std::memset(text, '#', sizeof text);
    char extra[128] = {};
    if (c.withExtra)
      cam->GetIPCamModel(address.data(), 80, user.data(), password.data(), text, extra);
    else
      cam->CheckIPCamModel(address.data(), 80, user.data(), password.data(), text);
    // strnlen stops at 64, so a text without a terminator shows up as a wrong 64-character string
    // and is not read past the host's part of the buffer.
    EXPECT_EQ(std::string(text, strnlen(text, 64)), c.model);
    EXPECT_EQ(std::string(text + 64, 64), std::string(64, '#'));
    EXPECT_EQ(cam->Release(), 0u);
  }
}

TEST(PseudoCam, IdentificationOfAnOldSubDriverAndItsDefaultLogin) {
  // p2 has a factory login of its own; p1 gets the brand's, which p2's does not replace.
  PseudoFolder folder(std::string(kBrand) + "default_username=brand\ndefault_password=bpw\nP1=p1.so\nP2=p2.so\n"
                                            "[P2]\ndefault_username=own\ndefault_password=opw\n",
                      {{"p1.so", "Brand=X\nVersion=2011070600\nIdentify=0\nIdentifyModel=M1\n"},
                       {"p2.so", "Brand=X\nIdentify=-1\nIdentifyModel=M2\n"}});
  auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  // The login is left empty so that the factory logins from the INI are used in its place. Each
  // sub-driver gets its own pair if its section has one, and the [Brand] pair otherwise.
  std::string address = "127.0.0.1", user = "", password = "";
  char model[128] = {};
  // p2 is asked first and reports M2, but its -1 is a failure, so the model is ignored and p1's 0
  // decides.
  EXPECT_EQ(cam->CheckIPCamModel(address.data(), 80, user.data(), password.data(), model), 0);
  EXPECT_STREQ(model, "Alias - M1");
  EXPECT_NE(folder.Log("p2.so").find("GetIPCamModel 127.0.0.1 80 own opw"), std::string::npos) << folder.Log("p2.so");
  // Older than 2012110100: asked through CheckIPCamModel.
  EXPECT_NE(folder.Log("p1.so").find("CheckIPCamModel 127.0.0.1 80 brand bpw"), std::string::npos)
      << folder.Log("p1.so");
  cam->Release();
}

// "AB" is also the beginning of "ABC", so the first sub-driver whose list merely starts alike must
// not win. In the second row p1 offers ABC and p2 offers AB, and the request for AB goes to p2. In
// the third, the .inc turns Alias1 back into AB before the lists are compared, and the "(Stream
// 2)" behind it is carried over unchanged.
TEST(PseudoCam, ExactLengthModelMatchWinsAndAliasesMapBack) {
  struct Case {
    const char* name;
    const char* p1;
    const char* p2;
    const char* model;
    const char* handed;  // the model text the chosen stub's Connect gets
    const char* chosen;
  } const cases[] = {
      {"AB in the first, ABC in the last", "Models=AB\n", "Models=ABC\n", "Alias - AB", "Alias - AB", "p1.so"},
      {"ABC in the first, AB in the last", "Models=ABC\n", "Models=AB\n", "Alias - AB", "Alias - AB", "p2.so"},
      {"an alias maps back with its detail", "Models=ABC\n", "Models=AB\n", "Alias - Alias1(Stream 2)",
       "Alias - AB(Stream 2)", "p2.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoFolder folder(std::string(kBrand) + "P1=p1.so\nP2=p2.so\n",
                        {{"p1.so", std::string("Brand=X\n") + c.p1}, {"p2.so", std::string("Brand=X\n") + c.p2}},
                        "[brand]\ncustom_brand=1\n[model]\nmodel_count=2\nmodel1=AB,Alias1\nmodel2=ABC,Alias2\n");
    auto* src = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(src, nullptr);
    host::CallbackRecorder host;
    const std::string model = c.model;
    EXPECT_EQ(ConnectAs(src, host.Context(), model), S_OK);
    // The newline ends the expected text, so a longer model such as "Alias - ABC" cannot pass for
    // "Alias - AB".
    EXPECT_NE(folder.Log(c.chosen).find(std::string("Connect 127.0.0.1 1 80 u p 1 ") + c.handed + "\n"),
              std::string::npos)
        << folder.Log(c.chosen);
    src->Disconnect();
    EXPECT_EQ(src->Release(), 0u);
  }
}

// A count far beyond the entries the .inc holds bounds no loop of lookups: the model list and an
// alias's model are found among the entries there are (a count of 2147483647 kept each lookup busy
// for about half an hour).
TEST(PseudoCam, AHugeIncCountReadsOnlyTheEntriesThere) {
  // The entries are model1 and model30, with nothing between them. The gap must not end the
  // reading, or CD would lose its alias and drop out of the list.
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n", {{"p1.so", "Brand=X\nModels=AB,CD\n"}},
                      "[brand]\ncustom_brand=1\n[model]\nmodel_count=2147483647\nmodel1=AB,Alias1\n"
                      "model30=CD,Alias2\n");
  HRESULT connected = E_FAIL;
  std::vector<std::string> models;
  // This runs twice, first under the time limit and then directly. Both runs assign models and
  // connected afresh, so the expectations below look at the second run.
  auto calls = [&] {
    auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    if (!cam) return;
    models = Models(cam);
    cam->Release();
    auto* src = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    if (!src) return;
    host::CallbackRecorder host;
    connected = ConnectAs(src, host.Context(), "Alias - Alias2(Stream 2)");
    src->Disconnect();
    src->Release();
  };
  netdev_test::ExpectReturnsWithin(60, calls);
  // The second run has no time limit. Stopping here keeps a lookup that was already too slow from
  // holding up the whole test program.
  if (HasFailure()) return;
  calls();
  EXPECT_EQ(models, (std::vector<std::string>{"Alias - Alias1", "Alias - Alias2"}));
  EXPECT_EQ(connected, S_OK);
  EXPECT_NE(folder.Log("p1.so").find("Connect 127.0.0.1 1 80 u p 1 Alias - CD(Stream 2)\n"), std::string::npos)
      << folder.Log("p1.so");
}

// The alias replaces only the bare model, so AB(Main) and AB(Sub) both become Alias1 and keep
// their details. The custom brand also decides what may be shown at all: CD has no entry in the
// .inc and vanishes from the list.
TEST(PseudoCam, AliasedModelListAndSearch) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n",
                      {{"p1.so", "Brand=X\nModels=AB(Main),AB(Sub),CD\nSearch=10.0.0.5:80:AB 10.0.0.6:80:CD\n"}},
                      "[brand]\ncustom_brand=1\nname=Shown\n[model]\nmodel_count=1\nmodel1=AB,Alias1\n");
  auto* cam = folder.Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  // The .inc brand name replaces Name; a model without an alias is left out.
  EXPECT_EQ(Models(cam), (std::vector<std::string>{"Shown - Alias1(Main)", "Shown - Alias1(Sub)"}));
  int count = 0;
  EXPECT_EQ(cam->SearchIPCam(0, &count), S_OK);
  // The search is filtered like the model list: of the two cameras the stub reports, AB becomes
  // Alias1 and CD is left out, so one remains.
  ASSERT_EQ(count, 1);
  char model[128] = {}, address[128] = {};
  int port = 0;
  EXPECT_EQ(cam->GetIPCamModelFromSearch(0, model, address, &port), S_OK);
  EXPECT_STREQ(model, "Shown - Alias1");
  cam->Release();
}

// Working stubs are put where each refused name would lead: one in the parent folder, one in
// "sub". If a name were followed, the model list would show M1, Connect would succeed and a log
// would appear beside the stub, so the test does not pass merely because a file is missing.
TEST(PseudoCam, ARefusedSubDriverNameLoadsNothing) {
  for (const char* name : {"../x.so", "/PARENT/x.so", "sub/x.so", "sub\\x.so"}) {
    SCOPED_TRACE(name);
    PseudoFolder folder(std::string(kBrand) + "P1=" + name + "\n", {});
    std::string entry = name;
    // "/PARENT/" stands for a folder whose path is known only once the PseudoFolder exists. Its 8
    // characters are cut off and the real path, which ends in a slash, is put in front of "x.so".
    if (entry.find("/PARENT/") == 0) entry = folder.Parent() + entry.substr(8);
    fs::create_directories(folder.Dir() + "sub");
    PseudoFolder::AddStub(folder.Parent() + "x.so", "Brand=X\nModels=M1\nIdentify=0\nIdentifyModel=M1\n");
    PseudoFolder::AddStub(folder.Dir() + "sub/x.so", "Brand=X\nModels=M1\nIdentify=0\nIdentifyModel=M1\n");
    // Replaces the INI from the constructor with the resolved entry. This has to come before the
    // first Create, which loads the library.
    Write(folder.Dir() + "pseudo_cam.ini", std::string(kBrand) + "P1=" + entry + "\n");
    auto* src = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(src, nullptr);
    IDVRCreateIPCam* cam = nullptr;
    ASSERT_EQ(src->QueryInterface(IID_IDVRCreateIPCam, reinterpret_cast<void**>(&cam)), S_OK);
    EXPECT_TRUE(Models(cam).empty());
    host::CallbackRecorder host;
    const std::string model = "Alias - M1";
    EXPECT_EQ(ConnectAs(src, host.Context(), model), E_FAIL);
    cam->Release();
    src->Release();
    EXPECT_FALSE(fs::exists(folder.Parent() + "x.log"));
    EXPECT_FALSE(fs::exists(folder.Dir() + "sub/x.log"));
  }
}

// Settings made before Connect are kept and handed to the sub-driver once it is chosen. The client
// library and the audio switch reach both versions, but the command and the transport reach only
// the newer one. The command also becomes the model's detail for either version: "Alias - M1"
// turns into "Alias - M1(stream2)", while a model that already has "(x)" keeps it.
TEST(PseudoCam, RtspCommandAndTransportReachOnlyNewSubDrivers) {
  struct Case {
    const char* version;
    const char* model;
    bool forwarded;
    const char* handed;
  } const cases[] = {
      {"2012110101", "Alias - M1", true, "Alias - M1(stream2)"},
      {"2012110101", "Alias - M1(x)", true, "Alias - M1(x)"},
      {"2011070600", "Alias - M1", false, "Alias - M1(stream2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.model);
    PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n",
                        {{"p1.so", std::string("Brand=X\nModels=M1\nVersion=") + c.version + "\n"}});
    auto* src = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(src, nullptr);
    std::string command = "stream2", client = "/x/rtsp_client.so";
    EXPECT_EQ(src->SetRTSPCommand(command.data()), 0);  // no sub-driver yet: stored only
    EXPECT_EQ(src->SetRTSPTransport(2), 0);
    EXPECT_EQ(src->LoadRTSPClient(client.data()), S_OK);
    src->SetAudio(1);
    host::CallbackRecorder host;
    const std::string model = c.model;
    EXPECT_EQ(ConnectAs(src, host.Context(), model), S_OK);
    EXPECT_EQ(src->SetRTSPTransport(1), c.forwarded ? S_OK : 0);
    const std::string log = folder.Log("p1.so");
    EXPECT_NE(log.find("LoadRTSPClient /x/rtsp_client.so\nSetAudio 1\n"), std::string::npos) << log;
    // Searching for both lines as one string also checks that the transport follows the command
    // directly.
    EXPECT_EQ(log.find("SetRTSPCommand stream2\nSetRTSPTransport 2\n") != std::string::npos, c.forwarded) << log;
    // S_OK is 0, so the return value checked after Connect is the same in all rows. The log is
    // what tells whether the transport was passed on.
    EXPECT_EQ(log.find("SetRTSPTransport 1") != std::string::npos, c.forwarded) << log;
    EXPECT_NE(log.find(std::string(" ") + c.handed + "\n"), std::string::npos) << log;
    src->Release();
  }
}

// The profiles are made from the sub-driver's model list: the entries for M1 are M1(Main) and
// M1(Sub), so there are two, named by their parentheses, and M2 adds none. LoadProfiles has
// nothing to offer until InitProfileCtrl has named the model, which is why it is called on both
// sides of it.
TEST(PseudoCam, ProfilesFromTheModelListOfASubDriverWithoutThem) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n", {{"p1.so", "Brand=X\nModels=M1(Main),M1(Sub),M2\n"}});
  auto* profile = folder.Create<IQVNetDevStreamProfile>(IID_IQVNetDevStreamProfile);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->LoadProfiles(), E_NOTIMPL);
  std::string address = "127.0.0.1", user = "u", password = "p", model = "Alias - M1";
  EXPECT_EQ(profile->InitProfileCtrl(1, address.data(), 80, user.data(), password.data(), model.data()), S_OK);
  int count = 0, size = 0;
  EXPECT_EQ(profile->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(profile->LoadProfiles(), S_OK);
  EXPECT_EQ(profile->GetProfileNameSize(1, &size), S_OK);
  // "Sub" and its terminator.
  EXPECT_EQ(size, 4);
  char name[8] = {};
  EXPECT_EQ(profile->GetProfileName(1, name, sizeof name), S_OK);
  EXPECT_STREQ(name, "Sub");
  EXPECT_EQ(profile->GetProfileName(0, name, 3), S_OK);  // cut at the buffer
  EXPECT_STREQ(name, "Ma");
  EXPECT_EQ(profile->GetProfileNameSize(2, &size), E_INVALIDARG);
  EXPECT_EQ(profile->GetProfileSettingsSize(0, &size), S_OK);
  EXPECT_EQ(size, 1);
  // The same index gives E_INVALIDARG when the size of its name is asked for, but E_FAIL for the
  // size of its settings.
  EXPECT_EQ(profile->GetProfileSettingsSize(2, &size), E_FAIL);
  EXPECT_EQ(profile->GetProfileCodecCapSize(0, &size), E_NOTIMPL);
  EXPECT_EQ(profile->GetCountOfProfiles(nullptr), E_POINTER);
  profile->Release();
}

// Covers the three ways to a PTZ sub-driver: the [map] entry for the identified model, no
// identification with the fallback switched off, and an identified sub-driver that refuses, after
// which the first one is tried.
TEST(PseudoCam, InitPtzFollowsTheMapAndFallsBackOnlyWhenAllowed) {
  {
    // p2 identifies M2; the map gives M2 the first sub-driver's PTZ.
    PseudoFolder folder(std::string(kBrand) + "P1=p1.so\nP2=p2.so\n[map]\nM2=1\n",
                        {{"p1.so", "Brand=X\nPtz=1\nVersion=2011070600\n"},
                         {"p2.so", "Brand=X\nPtz=1\nIdentify=0\nIdentifyModel=M2\n"}});
    auto* ptz = folder.Create<IQVNetDevPTZCtrl>(IID_IQVNetDevPTZCtrl);
    ASSERT_NE(ptz, nullptr);
    IQVNetDevDriverInfo* info = nullptr;
    ASSERT_EQ(ptz->QueryInterface(IID_IQVNetDevDriverInfo, reinterpret_cast<void**>(&info)), S_OK);
    // No sub-driver is chosen yet, so this is pseudo_cam's own version. p1's script has a
    // different one, which makes the change after InitPTZCtrl visible.
    EXPECT_EQ(info->GetDriverVersion(), 2012110101);
    std::string address = "127.0.0.1", user = "u", password = "p";
    _tagPTZINFO ptzInfo{};
    EXPECT_EQ(ptz->InitPTZCtrl(1, address.data(), 80, user.data(), password.data(), &ptzInfo), S_OK);
    ptz->PanLeft(true);
    EXPECT_NE(folder.Log("p1.so").find("InitPTZCtrl 1 127.0.0.1 80 u p\nPanLeft 1\n"), std::string::npos)
        << folder.Log("p1.so");
    // p2 could do PTZ itself and was the one to identify the camera, yet the map's 1 sends the
    // set-up to p1 without trying p2.
    EXPECT_EQ(folder.Log("p2.so").find("InitPTZCtrl"), std::string::npos);
    EXPECT_EQ(info->GetDriverVersion(), 2011070600);  // the chosen sub-driver's from now on
    info->Release();
    ptz->Release();
  }
  {
    // p1 offers PTZ but identifies nothing, so only the fallback to the first sub-driver could
    // pick it, and TryBasePTZ=0 forbids that.
    PseudoFolder folder(std::string(kBrand) + "TryBasePTZ=0\nP1=p1.so\n", {{"p1.so", "Brand=X\nPtz=1\n"}});
    auto* ptz = folder.Create<IQVNetDevPTZCtrl>(IID_IQVNetDevPTZCtrl);
    ASSERT_NE(ptz, nullptr);
    std::string address = "127.0.0.1", user = "u", password = "p";
    _tagPTZINFO ptzInfo{};
    EXPECT_EQ(ptz->InitPTZCtrl(1, address.data(), 80, user.data(), password.data(), &ptzInfo), E_FAIL);
    // Returns without doing anything, since no sub-driver was chosen; the p1 log below must not
    // show the call.
    ptz->PanLeft(true);
    EXPECT_EQ(ptz->GetPortocalCounts(), 0);
    EXPECT_EQ(folder.Log("p1.so").find("PanLeft"), std::string::npos);  // none chosen
    ptz->Release();
  }
  {
    // The identified sub-driver refuses; the first one is tried.
    PseudoFolder folder(std::string(kBrand) + "P1=p1.so\nP2=p2.so\nP3=p3.so\n",
                        {{"p1.so", "Brand=X\nDio=1\nPtz=1\n"},
                         {"p2.so", "Brand=X\n"},
                         {"p3.so", "Brand=X\nPtz=1\nPtzInit=-1\nDio=1\nDioInit=-1\nIdentify=0\nIdentifyModel=M3\n"}});
    auto* ptz = folder.Create<IQVNetDevPTZCtrl>(IID_IQVNetDevPTZCtrl);
    ASSERT_NE(ptz, nullptr);
    std::string address = "127.0.0.1", user = "u", password = "p";
    _tagPTZINFO ptzInfo{};
    EXPECT_EQ(ptz->InitPTZCtrl(1, address.data(), 80, user.data(), password.data(), &ptzInfo), S_OK);
    // A refused set-up is closed at once: DeinitPTZCtrl has to be the very next line in p3's log,
    // before the first sub-driver takes over.
    EXPECT_NE(folder.Log("p3.so").find("InitPTZCtrl 1 127.0.0.1 80 u p\nDeinitPTZCtrl\n"), std::string::npos);
    EXPECT_NE(folder.Log("p1.so").find("InitPTZCtrl"), std::string::npos);
    IQVNetDevDioCtrl* dio = nullptr;
    ASSERT_EQ(ptz->QueryInterface(IID_IQVNetDevDioCtrl, reinterpret_cast<void**>(&dio)), S_OK);
    // Digital I/O falls back in the same way: p3 refuses through DioInit=-1 and p1 takes it. The
    // GetDiStatus line in p1's log below confirms which one answers.
    EXPECT_EQ(dio->InitDioCtrl(address.data(), 80, user.data(), password.data(), nullptr), S_OK);
    int state = -1;
    EXPECT_EQ(dio->GetDiStatus(1, &state), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_NE(folder.Log("p1.so").find("GetDiStatus 1"), std::string::npos);
    dio->Release();
    ptz->Release();
  }
}

// Counts only matches at the start of a line, so "Create\n" is not found at the end of a longer
// call name. The caller includes the newline in the text, which pins the end of the line as well.
size_t Count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

// Frames of one stub, by their first bytes.
size_t FramesFrom(host::CallbackRecorder& host, const std::string& stub) {
  // Looks at all frames recorded so far, so the number only grows. Callers take it once and wait
  // for it to rise by some amount to prove that new frames came in.
  size_t n = 0;
  for (const host::FrameRecord& f : host.Frames())
    if (std::string(f.head.begin(), f.head.end()).find("STUB " + stub) == 0) ++n;
  return n;
}

// The stream comes from p1, which lists M1. The map then gives M1's PTZ to p2, so the sub-driver
// chosen for control differs from the one that streams. Changing that choice must neither stop
// p1's frames nor release its object, and letting p2 go later must not disturb them either.
TEST(PseudoCam, FramesFlowOnWhilePtzAndDioChooseAnotherSubDriver) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\nP2=p2.so\n[map]\nM1=2\n",
                      {{"p1.so", "Brand=X\nModels=M1\nIdentify=0\nIdentifyModel=M1\nDio=1\n"},
                       {"p2.so", "Brand=X\nModels=M2\nPtz=1\n"}});
  auto* src = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  host::CallbackRecorder host;
  std::string address = "127.0.0.1", user = "u", password = "p", model = "Alias - M1";
  ASSERT_EQ(ConnectAs(src, host.Context(), model), S_OK);
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(host.WaitForFrames(3, 10000));
  IQVNetDevPTZCtrl* ptz = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevPTZCtrl, reinterpret_cast<void**>(&ptz)), S_OK);
  _tagPTZINFO info{};
  EXPECT_EQ(ptz->InitPTZCtrl(1, address.data(), 80, user.data(), password.data(), &info), S_OK);
  ptz->GotoPreset(3);
  EXPECT_NE(folder.Log("p2.so").find("GotoPreset 3"), std::string::npos);
  // Taken after PTZ has moved to p2. Three more frames from p1 can then only have arrived since,
  // which rules out counting old ones.
  const size_t before = FramesFrom(host, "p1.so");
  EXPECT_TRUE(host.WaitFor([&] { return FramesFrom(host, "p1.so") >= before + 3; }, 10000));
  EXPECT_TRUE(src->IsCamAlive());
  // Digital I/O chooses the streaming sub-driver again: the same object, not a second one.
  IQVNetDevDioCtrl* dio = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevDioCtrl, reinterpret_cast<void**>(&dio)), S_OK);
  EXPECT_EQ(dio->InitDioCtrl(address.data(), 80, user.data(), password.data(), nullptr), S_OK);
  // Identification may create and release objects on the way, so the totals are compared and not
  // fixed: equal for p2 means none is left, and one more Create than Release for p1 means just the
  // streaming object lives.
  EXPECT_EQ(Count(folder.Log("p2.so"), "Create\n"), Count(folder.Log("p2.so"), "Release\n"));  // p2 let go
  EXPECT_EQ(Count(folder.Log("p1.so"), "Create\n"), Count(folder.Log("p1.so"), "Release\n") + 1);
  const size_t again = FramesFrom(host, "p1.so");
  EXPECT_TRUE(host.WaitFor([&] { return FramesFrom(host, "p1.so") >= again + 3; }, 10000));
  EXPECT_EQ(FramesFrom(host, "p2.so"), 0u);
  src->Disconnect();
  // Comes after Disconnect, because until that returns p1 may still be delivering frames in good
  // order.
  host.MarkStopped();
  dio->Release();
  ptz->Release();
  EXPECT_EQ(src->Release(), 0u);
  EXPECT_TRUE(host.Misuse().empty());
}

TEST(PseudoCam, ExtendedFramesReachTheHostThroughTheRelay) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n", {{"p1.so", "Brand=X\nModels=M1\nExtData=1\n"}});
  auto* src = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  host::CallbackRecorder host;
  const std::string model = "Alias - M1";
  ASSERT_EQ(ConnectAs(src, host.Context(), model), S_OK);
  IQVNetDevExtDataCallback* ext = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevExtDataCallback, reinterpret_cast<void**>(&ext)), S_OK);
  // The order matters: without a chosen sub-driver this call gives E_FAIL, so Connect comes first,
  // and it precedes StartRecieve so that the very first frame already takes the extended way.
  ASSERT_EQ(ext->SetExtDataCallback(&host::CallbackRecorder::OnExtData), S_OK);
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(host.WaitForFrames(3, 10000));
  // The host's own context reached the host: the recorder counted them as its frames.
  for (const host::FrameRecord& f : host.Frames()) {
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.stamp, 1u);
  }
  src->Disconnect();
  host.MarkStopped();
  ext->Release();
  EXPECT_EQ(src->Release(), 0u);
  EXPECT_TRUE(host.Misuse().empty());
}

// A host that releases its one reference inside the first frame.
struct ReleasingHost {
  // Holds the only reference to the device. After the first frame has released it the pointer is
  // stale and must not be used again.
  IQVNetDevSrcCtrl* device = nullptr;
  // The counters and the flag are atomic because the callback runs on the sub-driver's thread
  // while the test reads them on its own.
  std::atomic<int> frames{0};
  std::atomic<bool> released{false};
  std::atomic<int> late{0};
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    auto* h = static_cast<ReleasingHost*>(user);
    if (h->released) ++h->late;
    // The count picks out the first frame, so the single reference is released exactly once even
    // if more frames arrive.
    if (++h->frames == 1) {
      h->device->Release();
      // Set only after Release has returned, so late counts the frames that begin once the host
      // has let go of the device.
      h->released = true;
    }
  }
  static void OnStatus(void*, int) {}
};

TEST(PseudoCam, AReleaseInsideASubDriversFrameFinishes) {
  PseudoFolder folder(std::string(kBrand) + "P1=p1.so\n", {{"p1.so", "Brand=X\nModels=M1\n"}});
  ReleasingHost host;
  host.device = folder.Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(host.device, nullptr);
  const std::string model = "Alias - M1";
  ASSERT_EQ(ConnectAs(host.device, &host, model), S_OK);
  ASSERT_EQ(host.device->StartRecieve(&ReleasingHost::OnData, &ReleasingHost::OnStatus), S_OK);
  // Used only for its WaitFor; the driver never sees it, as the context given to Connect is the
  // ReleasingHost.
  host::CallbackRecorder waiter;
  // The joiner ends the object: the streaming stub's own release is its last log line.
  ASSERT_TRUE(waiter.WaitFor(
      [&] {
        // The log is read anew on each poll. "Release\n" is 8 characters long, and the size check
        // keeps the subtraction from wrapping on a shorter log. StartRecieve must be there too,
        // because an object made and released before streaming would leave the same last line.
        const std::string log = folder.Log("p1.so");
        return log.size() >= 8 && log.compare(log.size() - 8, 8, "Release\n") == 0 &&
               log.find("StartRecieve") != std::string::npos;
      },
      20000))
      << folder.Log("p1.so");
  EXPECT_TRUE(host.released);
  EXPECT_EQ(host.late.load(), 0);
}

}  // namespace
