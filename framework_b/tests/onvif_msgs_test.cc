// This generation's own reply parsers: GetProfile and the video encoder options, over good,
// prefixed, wrongly cased, truncated, malformed and refused replies.
#include <gtest/gtest.h>

#include <string>

#include "framework_b/onvif_msgs.h"

namespace {

// Wraps a body in a SOAP envelope that declares the s, trt and tt prefixes, so the tests below can
// vary the body alone. Its opening part is 186 characters long; the tests that cut a reply short
// count from there, so changing this text moves their cuts.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
         "<s:Body>" +
         body + "</s:Body></s:Envelope>";
}

// A full profile with some traps for the parser: white space between elements, a quality with a
// leading space and a fraction, and a PTZ configuration that the result must not show.
const std::string kProfile =
    "<trt:GetProfileResponse>\n  <trt:Profile token=\"prof1\" fixed=\"true\"><tt:Name>Main</tt:Name>"
    "<tt:VideoSourceConfiguration token=\"vsc\"><tt:SourceToken>src1</tt:SourceToken></tt:VideoSourceConfiguration>"
    "<tt:VideoEncoderConfiguration token=\"enc1\"><tt:Encoding>H264</tt:Encoding>"
    "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
    "<tt:Quality> 7.5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit></tt:RateControl>"
    "</tt:VideoEncoderConfiguration>"
    "<tt:AudioEncoderConfiguration><tt:Encoding>G711</tt:Encoding></tt:AudioEncoderConfiguration>"
    "<tt:PTZConfiguration><tt:NodeToken>ptz1</tt:NodeToken></tt:PTZConfiguration>"
    "</trt:Profile></trt:GetProfileResponse>";

TEST(FwbOnvifMsgs, GetProfileReadsOneProfileWithoutPtzAndItsSettingsText) {
  COnvifProfile p;
  // Stale values are put in first, so the checks can tell a field that was reset or overwritten
  // from one that was left alone.
  p.m_bstrPTZNodeToken = "old";
  p.m_nQuality = 99;
  ASSERT_EQ(fwb::ParseGetProfileResponse(Envelope(kProfile), &p), 1);
  EXPECT_EQ(p.m_bstrToken, "prof1");
  EXPECT_EQ(p.m_bstrName.value_or("?"), "Main");
  EXPECT_EQ(p.m_bstrSourceToken, "src1");
  EXPECT_EQ(p.m_bstrEncoderToken, "enc1");
  EXPECT_EQ(p.m_bstrEncoding, "H264");
  EXPECT_EQ(p.m_nWidth, 1920);
  EXPECT_EQ(p.m_nHeight, 1080);
  // The text is " 7.5": the leading space is skipped and the fraction dropped, not rounded to 8.
  // The settings text below is built from the same whole number.
  EXPECT_EQ(p.m_nQuality, 7);
  EXPECT_EQ(p.m_nFrameRateLimit, 25);
  EXPECT_EQ(p.m_bstrAudioEncoding, "G711");
  EXPECT_EQ(p.m_bstrPTZNodeToken, "");  // zeroed, and the PTZ configuration is not read
  EXPECT_EQ(p.m_pszSettings, "Codec=H264\r\nResolution=1920x1080\r\nFrameRateLimit=25\r\nQuality=7\r\n");
}

// The return value is the number of profiles read, 0 or 1 in these tests. On 0 the caller's old
// profile is gone too, so it must not be used as a fallback. The truncated row ends inside the
// start tag of GetProfileResponse, the wrong-case row shows that element names are matched
// exactly, and the doctype row yields nothing although a complete profile follows the document
// type.
TEST(FwbOnvifMsgs, GetProfileWithoutAProfileZeroesAndReportsNothing) {
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"empty", ""},
      {"not XML", "HTTP/1.1 500"},
      {"truncated", Envelope(kProfile).substr(0, 200)},
      {"wrong case", Envelope("<trt:getprofileresponse><trt:Profile token=\"x\"/></trt:getprofileresponse>")},
      {"empty response", Envelope("<trt:GetProfileResponse> </trt:GetProfileResponse>")},
      {"fault", Envelope("<s:Fault><s:Code>x</s:Code></s:Fault>")},
      {"doctype", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + Envelope(kProfile)},
  };
  for (const Case& c : cases) {
    COnvifProfile p;
    p.m_bstrToken = "old";
    p.m_nWidth = 5;
    EXPECT_EQ(fwb::ParseGetProfileResponse(c.reply, &p), 0) << c.name;
    EXPECT_EQ(p.m_bstrToken, "") << c.name;
    EXPECT_EQ(p.m_nWidth, 0) << c.name;
    EXPECT_EQ(p.m_pszSettings, "") << c.name;
  }
  // A good reply with nowhere to put it also reports 0, so a null profile is tolerated.
  EXPECT_EQ(fwb::ParseGetProfileResponse(Envelope(kProfile), nullptr), 0);
}

// The quality range stands beside the codec elements and applies to them all, while resolutions,
// frame rates and GOP lengths belong to one codec. JPEG has no GOP range here, and MPEG4 appears
// only inside Extension.
const std::string kOptions =
    "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>"
    "<tt:QualityRange><tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:QualityRange>"
    "<tt:JPEG><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height></tt:ResolutionsAvailable>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>15</tt:Max></tt:FrameRateRange></tt:JPEG>"
    "<tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
    "<tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:ResolutionsAvailable>"
    "<tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>60</tt:Max></tt:GovLengthRange>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>30</tt:Max></tt:FrameRateRange>"
    "<tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264>"
    "<tt:Extension><tt:MPEG4><tt:ResolutionsAvailable><tt:Width>1</tt:Width><tt:Height>1</tt:Height>"
    "</tt:ResolutionsAvailable></tt:MPEG4></tt:Extension>"
    "</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>";

TEST(FwbOnvifMsgs, EncoderOptionsFillTheCodecBlocksAndTheirTexts) {
  COnvifProfile p;
  fwb::ParseGetVideoEncoderConfigurationOptionsResponse(Envelope(kOptions), &p);
  // Resolutions are joined by commas in the order of the reply, and the 1-10 quality comes from
  // the shared range outside the H264 element.
  EXPECT_EQ(p.m_H264Options.optionsText,
            "Video dimension=1920x1080,1280x720\r\nFrame rate=1-30\r\nQuality level=1-10\r\nGOP=1-60\r\n");
  // A range the reply does not give stays 0-0 in the text, as the GOP does here.
  EXPECT_EQ(p.m_JpegOptions.optionsText, "Video dimension=640x480\r\nFrame rate=1-15\r\nQuality level=1-10\r\nGOP=0-0\r\n");
  // The Extension element is not read by this generation: MPEG4 has only the quality range.
  EXPECT_EQ(p.m_Mpeg4Options.optionsText, "Video dimension=\r\nFrame rate=0-0\r\nQuality level=1-10\r\nGOP=0-0\r\n");
}

// Unlike the GetProfile parser, this one does not clear its target: a bad reply keeps the numbers
// already there, and the text is still written from them. The profile starts with no text, so
// finding the expected one proves that it was rebuilt.
TEST(FwbOnvifMsgs, EncoderOptionsOfBadRepliesLeaveTheValuesAndRebuildTheTexts) {
  // The frame rate and GOP are 0-0 because the test sets only one resolution and the quality
  // limits on a fresh profile.
  const std::string kept = "Video dimension=2x2\r\nFrame rate=0-0\r\nQuality level=3-4\r\nGOP=0-0\r\n";
  // The cut at 300 characters falls inside the closing tag of the quality maximum, after both 1
  // and 10 have appeared, and 3-4 must still remain: a reply that breaks off is not applied in
  // part. In the next row the lower-case options element is not recognised, so its minimum of 9 is
  // ignored.
  const std::string replies[] = {
      "",
      "garbage <<<",
      Envelope(kOptions).substr(0, 300),
      Envelope("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:options><tt:QualityRange><tt:Min>9</tt:Min>"
               "</tt:QualityRange></trt:options></trt:GetVideoEncoderConfigurationOptionsResponse>"),
      Envelope("<trt:GetVideoEncoderConfigurationOptionsResponse/>"),
  };
  for (const std::string& r : replies) {
    COnvifProfile p;
    p.m_H264Options.resolutions = {{2, 2}};
    p.m_H264Options.qualityMin = 3;
    p.m_H264Options.qualityMax = 4;
    fwb::ParseGetVideoEncoderConfigurationOptionsResponse(r, &p);
    EXPECT_EQ(p.m_H264Options.optionsText, kept) << r;
  }
  // A huge list of resolutions is read in full and nothing else breaks.
  std::string many;
  // The widths run from 0 to 4999, so the count of 5000 checked below also shows that an entry
  // with width 0 is kept.
  for (int i = 0; i < 5000; ++i)
    many += "<tt:ResolutionsAvailable><tt:Width>" + std::to_string(i) + "</tt:Width><tt:Height>1</tt:Height>"
            "</tt:ResolutionsAvailable>";
  COnvifProfile p;
  fwb::ParseGetVideoEncoderConfigurationOptionsResponse(
      Envelope("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:JPEG>" + many +
               "</tt:JPEG></trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>"),
      &p);
  EXPECT_EQ(p.m_JpegOptions.resolutions.size(), 5000u);
  // There is no result to compare: the call only has to return when given no profile.
  fwb::ParseGetVideoEncoderConfigurationOptionsResponse(Envelope(kOptions), nullptr);
}

// The kind is told by finding the word ProbeMatches in the raw bytes, with no need for well-formed
// XML. A datagram cut short after the word therefore still counts, and so does a bare element
// whose prefix is never declared. The match is case-sensitive and needs the whole word, so Probe
// alone is not enough.
TEST(FwbOnvifMsgs, ProbeMatchesRepliesAreToldByTheirKindOnly) {
  // Ends just before the name of the action, so each row can add its own, and the cuts below are
  // counted from its length: 14 more characters take in ProbeMatches and the two after it, while 8
  // stop at ProbeMat.
  const std::string head =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header><a:Action>"
      "http://schemas.xmlsoap.org/ws/2005/04/discovery/";
  const std::string matches = head + "ProbeMatches</a:Action></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch>"
                                     "<d:XAddrs>http://10.0.0.5/onvif/device_service</d:XAddrs></d:ProbeMatch>"
                                     "</d:ProbeMatches></s:Body></s:Envelope>";
  struct Case {
    const char* name;
    // Held as a std::string because a datagram may contain zero bytes. The binary row starts with
    // one and passes its length of 12, without which the string would be empty and repeat the row
    // before it.
    std::string datagram;
    bool expected;
  } cases[] = {
      {"ProbeMatches", matches, true},
      {"cut short after the Action", matches.substr(0, head.size() + 14), true},
      {"Body element only", "<d:ProbeMatches></d:ProbeMatches>", true},
      {"Probe", head + "Probe</a:Action></s:Header><s:Body><d:Probe/></s:Body></s:Envelope>", false},
      {"Hello", head + "Hello</a:Action></s:Header><s:Body><d:Hello/></s:Body></s:Envelope>", false},
      {"cut inside the word", matches.substr(0, head.size() + 8), false},
      {"other case", "<d:probematches/>", false},
      {"empty", "", false},
      {"binary", std::string("\0\xff\x01ProbeMatc", 12), false},
  };
  for (const Case& c : cases) EXPECT_EQ(fwb::IsProbeMatchesReply(c.datagram), c.expected) << c.name;
}

}  // namespace
