// The build every shipped driver over the framework classes carries: one row per driver, pinned by
// what its build differs in from the current build (the record's defaults). A new driver over the
// frameworks declares its row in its own CMake file (netdev_build_row; the index check below fails
// without it); a new build field needs its column in Differences.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "framework_a/build_options.h"
#include "netdev_test/driver_index.h"
#include "netdev_build_row_headers.inc"

namespace {

// The fields of a build that differ from the defaults, in the record's order, "name=value" each.
std::string Differences(const BuildOptions& b) {
  const BuildOptions d;
  std::ostringstream out;
  auto put = [&](const char* name, auto value, auto byDefault) {
    if (value == byDefault) return;
    if (out.tellp() > 0) out << ' ';
    out << name << '=' << value;
  };
  put("openWithProfileToken", b.openWithProfileToken, d.openWithProfileToken);
  put("basicSoapOnly", b.basicSoapOnly, d.basicSoapOnly);
  put("onvifSearch2012", b.onvifSearch2012, d.onvifSearch2012);
  put("soapWithoutSecurity", b.soapWithoutSecurity, d.soapWithoutSecurity);
  put("onvifSearch2013", b.onvifSearch2013, d.onvifSearch2013);
  put("soapBodyFromFirstTag", b.soapBodyFromFirstTag, d.soapBodyFromFirstTag);
  put("onvifClass", static_cast<int>(b.onvifClass), static_cast<int>(d.onvifClass));
  put("encoderConfiguration", b.encoderConfiguration, d.encoderConfiguration);
  put("onvifCamSearch", b.onvifCamSearch, d.onvifCamSearch);
  put("brandLiteral", std::string(b.brandLiteral), std::string(d.brandLiteral));
  put("earlyModelNames", b.earlyModelNames, d.earlyModelNames);
  put("earlyModelLists", b.earlyModelLists, d.earlyModelLists);
  put("defaultModelSection", b.defaultModelSection, d.defaultModelSection);
  put("upnpSearch2012", b.upnpSearch2012, d.upnpSearch2012);
  put("noDefaultLogin", b.noDefaultLogin, d.noDefaultLogin);
  put("noCustomModels", b.noCustomModels, d.noCustomModels);
  put("noPartialMatch", b.noPartialMatch, d.noPartialMatch);
  put("detectStopsOnForeignBrand", b.detectStopsOnForeignBrand, d.detectStopsOnForeignBrand);
  put("detectRtspPortEarly", b.detectRtspPortEarly, d.detectRtspPortEarly);
  put("startsAtFirstModel", b.startsAtFirstModel, d.startsAtFirstModel);
  put("earlyCgi", b.earlyCgi, d.earlyCgi);
  put("authTemplateNeedsQuery", b.authTemplateNeedsQuery, d.authTemplateNeedsQuery);
  put("replyCut", static_cast<int>(b.replyCut), static_cast<int>(d.replyCut));
  put("codecKeyFallsBackToCustom", b.codecKeyFallsBackToCustom, d.codecKeyFallsBackToCustom);
  put("transportFromIni", b.transportFromIni, d.transportFromIni);
  put("urlKeyFromCamera", b.urlKeyFromCamera, d.urlKeyFromCamera);
  put("iniProfiles", b.iniProfiles, d.iniProfiles);
  put("noCustomStream", b.noCustomStream, d.noCustomStream);
  put("qualityOnlyForMjpeg", b.qualityOnlyForMjpeg, d.qualityOnlyForMjpeg);
  put("profileSettingsNotImpl", b.profileSettingsNotImpl, d.profileSettingsNotImpl);
  put("earlyStreamSetup", b.earlyStreamSetup, d.earlyStreamSetup);
  put("ptzMethodOnvif", b.ptzMethodOnvif, d.ptzMethodOnvif);
  put("earlyPtz", b.earlyPtz, d.earlyPtz);
  put("ptzStopRetryBacksOff", b.ptzStopRetryBacksOff, d.ptzStopRetryBacksOff);
  put("ptzStopSkipsRenewedMove", b.ptzStopSkipsRenewedMove, d.ptzStopSkipsRenewedMove);
  return out.str();
}

struct Pinned {
  const char* driver;
  BuildOptions build;
  const char* differences;
};

// The rows the drivers declare (netdev_build_row); onvif_cam and hisharp_cam take their classes'
// default build.
#include "build_rows.inc"

TEST(BuildRows, EveryDriverCarriesItsPinnedBuild) {
  for (const Pinned& p : kPinned) EXPECT_EQ(Differences(p.build), p.differences) << p.driver;
}

// The rows the drivers name differ from each other exactly where the builds do.
TEST(BuildRows, TheNamedRowsDifferOnlyWhereTheirBuildsDo) {
  EXPECT_EQ(Differences(builds::kGenerationA), "");
  EXPECT_EQ(Differences(builds::k2018), "encoderConfiguration=1 onvifCamSearch=1 defaultModelSection=1");
  EXPECT_EQ(Differences(builds::kFrameworkB2015),
            "replyCut=3 ptzStopRetryBacksOff=1 ptzStopSkipsRenewedMove=1");
  EXPECT_EQ(Differences(builds::kSecondVersion),
            "onvifClass=1 " + Differences(builds::kSecondVersionOnGenerationA));
  // The framework-B builds the vendor drivers carry.
  const std::string b2015 = "replyCut=3 ptzStopRetryBacksOff=1 ptzStopSkipsRenewedMove=1";
  EXPECT_EQ(Differences(builds::kFrameworkB2013),
            "openWithProfileToken=1 soapWithoutSecurity=1 onvifSearch2013=1 earlyModelNames=1 upnpSearch2012=1 "
            "noDefaultLogin=1 noCustomModels=1 noPartialMatch=1 detectStopsOnForeignBrand=1 detectRtspPortEarly=1 "
            "earlyCgi=1 replyCut=4 noCustomStream=1 qualityOnlyForMjpeg=1 earlyStreamSetup=1 earlyPtz=1 "
            "ptzStopRetryBacksOff=1 ptzStopSkipsRenewedMove=1");
  EXPECT_EQ(Differences(builds::kFrameworkB2014),
            "openWithProfileToken=1 upnpSearch2012=1 noCustomModels=1 noPartialMatch=1 replyCut=3 noCustomStream=1 "
            "profileSettingsNotImpl=1 earlyStreamSetup=1 ptzStopRetryBacksOff=1 ptzStopSkipsRenewedMove=1");
  EXPECT_EQ(Differences(builds::kFrameworkB2014Lilin),
            "upnpSearch2012=1 noCustomModels=1 noPartialMatch=1 detectRtspPortEarly=1 replyCut=3 noCustomStream=1 "
            "earlyStreamSetup=1 ptzStopRetryBacksOff=1 ptzStopSkipsRenewedMove=1");
  EXPECT_EQ(Differences(builds::kFrameworkB2016), "startsAtFirstModel=1 replyCut=1 ptzStopRetryBacksOff=1 ptzStopSkipsRenewedMove=1");
  EXPECT_EQ(Differences(builds::kFrameworkB2016Onvif), "soapBodyFromFirstTag=1 " + b2015);
  // bosch_cam's build is the 2012 one under its brand, with the later builds' signed SOAP.
  BuildOptions generic2012 = bosch::CBoschDevice::kBuild;
  generic2012.brandLiteral = "Generic";
  EXPECT_FALSE(generic2012.basicSoapOnly);
  generic2012.basicSoapOnly = true;
  EXPECT_EQ(Differences(generic2012), Differences(builds::kFrameworkB2012));
}

// Every driver of the index whose class stands on a framework class has a row above.
TEST(BuildRows, EveryIndexedFrameworkDriverIsPinned) {
  std::set<std::string> pinned;
  for (const Pinned& p : kPinned) pinned.insert(p.driver);
  const std::vector<netdev_test::IndexedDriver> index = netdev_test::ReadDriverIndex(NETDEV_SOURCE_DIR);
  ASSERT_FALSE(index.empty()) << "drivers/README.md";
  int framework = 0;
  for (const netdev_test::IndexedDriver& d : index) {
    ASSERT_GT(d.cells.size(), 3u) << d.line;
    if (!d.StandsOn("CGenericCamDevice") && !d.StandsOn("COnvifDevice")) continue;
    ++framework;
    EXPECT_TRUE(pinned.count(d.name)) << d.name << " stands on a framework class but has no pinned build";
  }
  EXPECT_EQ(framework, static_cast<int>(std::size(kPinned)));
}

}  // namespace
