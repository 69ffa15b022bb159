// The XML layer: reading by base names, the first-match path walk, the Fault test, the
// WS-Addressing header, the UUID form, the text utilities and refused payloads.
#include "framework_a/onvif_xml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace onvif {
namespace {

// These tests feed short XML texts to the helpers that read replies and build requests, and
// compare exact results. Loading gives an XmlDoc that owns the nodes; XmlFindNode walks it along a
// path of element names without prefixes and returns the first child element of the last one
// named, which the other readers then take text, tokens or times from. Texts that the loader
// refuses give an empty document. The remaining tests cover the checks on a reply as a whole, the
// addressing header, the UUID and the string helpers, each on its own.
TEST(OnvifXml, PrefixesDoNotMatter) {
  for (const char* text : {
           "<env:Envelope xmlns:env=\"urn:x\"><env:Body><A>1</A></env:Body></env:Envelope>",
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"urn:x\"><SOAP-ENV:Body><A>1</A></SOAP-ENV:Body></SOAP-ENV:Envelope>",
           "<Envelope><Body><A>1</A></Body></Envelope>",
           "<s:Envelope><s:Body><A>1</A></s:Body></s:Envelope>",  // prefix never declared
       }) {
    SCOPED_TRACE(text);
    XmlDoc doc = XmlDoc::Load(text);
    const xmlNode* n = XmlFindNode(doc, "Envelope/Body");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(XmlBaseName(n), "A");
    EXPECT_EQ(XmlText(n), "1");
    EXPECT_EQ(XmlFindNode(doc, "Envelope/Body/"), n);  // a trailing "/" changes nothing
    EXPECT_EQ(XmlFindNode(doc, "Envelope//Body"), n);
  }
}

// The walk takes the first element that fits each step and does not go back. At NetworkInterfaces
// it enters the one with Enabled, finds no Info there and gives up.
TEST(OnvifXml, FirstMatchOnlyAndBlankTextDropped) {
  // The second NetworkInterfaces holds the only Info; the walk never tries it.
  XmlDoc doc = XmlDoc::Load(
      "<E><B>\n  <NetworkInterfaces><Enabled>true</Enabled></NetworkInterfaces>\n"
      "  <NetworkInterfaces><Info><HwAddress>x</HwAddress></Info></NetworkInterfaces>\n</B></E>");
  EXPECT_EQ(XmlFindNode(doc, "E/B/NetworkInterfaces/Info"), nullptr);
  // The line break and blanks in front of the first NetworkInterfaces would be a text node of
  // their own. Callers rely on getting an element here, as they read its name at once.
  const xmlNode* first = XmlFindNode(doc, "E/B");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(XmlBaseName(first), "NetworkInterfaces");  // not the blank text before it
  EXPECT_EQ(XmlFindNode(doc, "E/Missing"), nullptr);
  // An element without children gives NULL.
  EXPECT_EQ(XmlFindNode(XmlDoc::Load("<E><B/></E>"), "E/B"), nullptr);
}

// Only four kinds of reply count as failed here: empty, over the size limit, with a DOCTYPE, or
// with a Fault that has content. Text that is no XML passes, so a result of 1 does not promise
// that the reply can be parsed.
TEST(OnvifXml, SoapFaultTest) {
  struct Case {
    const char* name;
    std::string reply;
    int ok;
  } cases[] = {
      {"empty", "", 0},
      {"not XML", "this is not XML", 1},
      {"truncated", "<s:Envelope xmlns:s=\"urn:x\"><s:Body><s:Fault><s:Code>", 1},
      {"empty Fault", "<s:Envelope xmlns:s=\"urn:x\"><s:Body><s:Fault/></s:Body></s:Envelope>", 1},
      {"Fault with Code",
       "<s:Envelope xmlns:s=\"urn:x\"><s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code></s:Fault>"
       "</s:Body></s:Envelope>",
       0},
      {"ordinary reply", "<s:Envelope xmlns:s=\"urn:x\"><s:Body><R>1</R></s:Body></s:Envelope>", 1},
      {"DOCTYPE", "<!DOCTYPE x [<!ENTITY e \"v\">]><s:Envelope xmlns:s=\"urn:x\"><s:Body><R>&e;</R></s:Body></s:Envelope>",
       0},
      {"oversized", "<a>" + std::string(kMaxSoapText, 'x') + "</a>", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSoapResponseOk(c.reply), c.ok) << c.name;
}

// This check is stricter than IsSoapResponseOk: an empty or cut Fault refuses the write as well. A
// body is not required, so 204 with nothing in it and 200 with plain text are both accepted. The
// rows 199 and 300 lie just outside the accepted range of 200 to 299.
TEST(OnvifXml, SoapWriteAcceptedOnlyOn2xxWithoutFault) {
  const std::string ok = "<s:Envelope xmlns:s=\"urn:x\"><s:Body><R/></s:Body></s:Envelope>";
  const std::string fault = "<s:Envelope xmlns:s=\"urn:x\"><s:Body><s:Fault/></s:Body></s:Envelope>";
  struct Case {
    const char* name;
    int status;
    std::string reply;
    bool accepted;
  } cases[] = {
      {"200 reply", 200, ok, true},
      {"204 empty", 204, "", true},
      {"200 body no XML", 200, "done", true},
      {"200 empty Fault", 200, fault, false},
      {"200 cut Fault", 200, "<s:Envelope xmlns:s=\"urn:x\"><s:Body><s:Fault><s:Co", false},
      {"200 DOCTYPE", 200, "<!DOCTYPE x []><s:Envelope xmlns:s=\"urn:x\"><s:Body><R/></s:Body></s:Envelope>", false},
      {"200 oversized", 200, "<a>" + std::string(kMaxSoapText, 'x') + "</a>", false},
      {"400 body no XML", 400, "Bad Request", false},
      {"400 reply", 400, ok, false},
      {"no answer", 0, "", false},
      {"199", 199, ok, false},
      {"300", 300, ok, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSoapWriteAccepted(c.status, c.reply), c.accepted) << c.name;
}

TEST(OnvifXml, ExternalEntitiesAreNeverRead) {
  char path[] = "/tmp/onvif_xxe_XXXXXX";
  // mkstemp writes the real name over the X characters, so the payloads must be put together after
  // this call to point at the file.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  (void)!write(fd, "SECRET", 6);
  close(fd);
  // The three payloads are refused for different reasons: an external entity, a document type in
  // lower case, and an entity used without being declared. The last has no document type at all,
  // so a search for DOCTYPE alone would let it through.
  const std::string payloads[] = {
      std::string("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://") + path +
          "\">]><r><v>&x;</v></r>",
      "<!doctype r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r><v>1</v></r>",
      "<r><v>&undefined;</v></r>",
  };
  for (const auto& p : payloads) {
    XmlDoc doc = XmlDoc::Load(p);
    // A refused document yields a null node, and XmlText must take that and return an empty text
    // for the search below.
    const xmlNode* v = XmlFindNode(doc, "r/v");
    EXPECT_EQ(XmlText(v).find("SECRET"), std::string::npos);
    EXPECT_TRUE(doc.Empty()) << p;
  }
  unlink(path);
}

TEST(OnvifXml, TokenAttributeAndTimes) {
  XmlDoc doc = XmlDoc::Load(
      "<R><P tt:token=\"prof_1\" fixed=\"true\"/><Q a=\"1\"/><T><Hour>7</Hour><Minute>08x</Minute></T>"
      "<D><Year>2024</Year><Month>5</Month><Day>x</Day></D></R>");
  const xmlNode* p = XmlFindSibling(doc.Root()->children, "P");
  // The attribute is found by its name without the prefix, even though tt is not declared in this
  // text.
  EXPECT_EQ(XmlGetTokenAttribute(p), "prof_1");
  EXPECT_EQ(XmlGetTokenAttribute(XmlFindSibling(doc.Root()->children, "Q")), "");
  // 99 cannot come from the text, so it shows which of the three outputs were written.
  uint16_t h = 99, m = 99, s = 99;
  XmlGetTime(XmlFindSibling(doc.Root()->children, "T"), &h, &m, &s);
  EXPECT_EQ(h, 7);
  // Reading stops at the first character that is no digit, and the leading zero does not make the
  // number octal: 08x gives 8.
  EXPECT_EQ(m, 8);
  EXPECT_EQ(s, 99);  // no Second child: left untouched
  // 42 shows the difference from a missing child: Day is present but has no digits, so the output
  // is overwritten with 0.
  uint16_t y = 0, mo = 0, d = 42;
  XmlGetDate(XmlFindSibling(doc.Root()->children, "D"), &y, &mo, &d);
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(mo, 5);
  EXPECT_EQ(d, 0);  // no digits reads 0
  // A missing node and missing outputs must both be tolerated, as a caller may pass on a failed
  // search or want only the hour.
  XmlGetTime(nullptr, &h, nullptr, nullptr);
}

TEST(OnvifXml, WsAddressingActionTable) {
  // Each action ends in the operation name plus Request, but the part before it differs: the first
  // two belong to different ONVIF port types and Renew to the OASIS one. An operation outside the
  // table gives an empty text.
  EXPECT_EQ(WsAddressingAction("CreatePullPointSubscription"),
            "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest");
  EXPECT_EQ(WsAddressingAction("PullMessages"),
            "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest");
  EXPECT_EQ(WsAddressingAction("Renew"), "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest");
  EXPECT_EQ(WsAddressingAction("GetProfiles"), "");
  EXPECT_EQ(WsAddressingAction("pullmessages"), "");  // exact, case-sensitive
}

// The header text goes in unchanged before the Body. The operation sits in the namespace urn:ev,
// so a lookup that succeeds on this envelope has gone by the element name alone.
std::string Request(const char* op, const char* header) {
  return std::string("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">") + header +
         "<soap:Body><" + op + " xmlns=\"urn:ev\"><Timeout>PT60S</Timeout></" + op + "></soap:Body></soap:Envelope>";
}

TEST(OnvifXml, AddWsAddressingHeader) {
  // Not in the table: returned exactly as it came in.
  const std::string profiles = Request("GetProfiles", "");
  EXPECT_EQ(AddWsAddressingHeader(profiles, "http://h/p"), profiles);
  // No header: only the declaration is added.
  std::string noHeader = AddWsAddressingHeader(Request("PullMessages", ""), "http://h/p");
  EXPECT_NE(noHeader.find("xmlns:a=\"http://www.w3.org/2005/08/addressing\""), std::string::npos);
  EXPECT_EQ(noHeader.find("a:Action"), std::string::npos);
  // A header (as the add-on makes one): the four fields after its Security element.
  std::string out = AddWsAddressingHeader(Request("PullMessages", "<soap:Header><Security>s</Security></soap:Header>"),
                                          "http://10.0.0.5/onvif/Subscription?Idx=1");
  // The URL's question mark is escaped, since in a pattern it would make the character before it
  // optional. The order of the fields is part of the check, and the UUID is only matched loosely
  // because UuidForm tests its digits.
  const std::regex expected(
      "<soap:Header><Security>s</Security>"
      "<a:Action soap:mustUnderstand=\"1\">http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/"
      "PullMessagesRequest</a:Action>"
      "<a:MessageID>urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}</a:MessageID>"
      "<a:To soap:mustUnderstand=\"1\">http://10.0.0.5/onvif/Subscription\\?Idx=1</a:To>"
      "<a:ReplyTo><a:Address>http://www.w3.org/2005/08/addressing/anonymous</a:Address></a:ReplyTo>"
      "</soap:Header>");
  EXPECT_TRUE(std::regex_search(out, expected)) << out;
  // A request that cannot be parsed gives an empty text, unlike one whose operation is not in the
  // table, which comes back as it was.
  EXPECT_EQ(AddWsAddressingHeader("not xml", "x"), "");
}

// The fixed 4 marks a version 4 UUID, and the digit 8, 9, a or b opening the fourth group marks
// the standard variant.
TEST(OnvifXml, UuidForm) {
  const std::regex form("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = NewUuidUrn(), b = NewUuidUrn();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(OnvifXml, TextUtilities) {
  // The result comes from the C heap and belongs to the caller, so it is released with free and
  // not with delete. Both lengths tried, 255 and 602 characters, must come back whole.
  char* s = FormatStringAlloc("%s", std::string(255, 'a').c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s).size(), 255u);
  std::free(s);
  s = FormatStringAlloc("%s-%d", std::string(600, 'b').c_str(), 7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), std::string(600, 'b') + "-7");
  std::free(s);

  // The replacement works in place, so the text must be a writable array and not a literal. Each
  // three-character match shrinks to one, which takes this text from 18 to 14 characters.
  char text[] = "Camera%20Model%20X";
  EXPECT_STREQ(StrReplaceWithChar(text, "%20", ' '), "Camera Model X");
  char noMatch[] = "abc";
  EXPECT_STREQ(StrReplaceWithChar(noMatch, "", ' '), "abc");

  const char* hay = "xx HTTP://host";
  // The result points into the searched text, here three characters in. Unlike strstr, an empty
  // search text finds nothing, and a null text is allowed.
  EXPECT_EQ(StrStrNoCase(hay, "http://"), hay + 3);
  EXPECT_EQ(StrStrNoCase(hay, ""), nullptr);
  EXPECT_EQ(StrStrNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(StrStrNoCase("abc", "abcd"), nullptr);

  EXPECT_TRUE(IsSafeRequestPath("onvif/media_service"));
  EXPECT_TRUE(IsSafeRequestPath("onvif/Subscription?Idx=3"));
  // The view with the zero byte needs its length of 3 spelled out; made from the pointer alone it
  // would end after the a and be accepted.
  for (std::string_view bad : {std::string_view("a b"), std::string_view("a\r\nHost: x"), std::string_view("a\tb"),
                                std::string_view("a\0b", 3), std::string_view("a\x7f")})
    EXPECT_FALSE(IsSafeRequestPath(bad)) << bad;
}

TEST(OnvifXml, BuildersEscapeTexts) {
  XmlDoc doc;
  // The returned node is the operation inside the Body, owned by doc, so the calls below add the
  // parameters directly to it.
  xmlNode* op = BuildEnvelope(doc, "Op", "urn:ns");
  XmlAppendTextElement(doc, op, "Name", "a<b&c", "attr", "q\"v");
  XmlAppendIntElement(doc, op, "N", -5);
  // The serialized text has no XML declaration. Quotes are escaped in the attribute, while < and &
  // are escaped in the element text.
  EXPECT_EQ(doc.Serialize(),
            "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
            "<soap:Body><Op xmlns=\"urn:ns\"><Name attr=\"q&quot;v\">a&lt;b&amp;c</Name><N>-5</N></Op></soap:Body>"
            "</soap:Envelope>");
}

}  // namespace
}  // namespace onvif
