/*
 * Builds and reads the XML of SOAP messages on top of libxml2, with a few C string helpers beside
 * it. A request starts as an empty XmlDoc, gets its envelope from BuildEnvelope and its parameters
 * from the append helpers, and leaves as text through Serialize; AddWsAddressingHeader parses such
 * text again to extend it. A reply enters through XmlDoc::Load, which refuses oversized text and
 * document types, and is then searched by element path with prefixes ignored. Nodes linked into a
 * document belong to it, so a node pointer is valid only while its XmlDoc lives.
 */
#include "framework_a/onvif_xml.h"

#include <libxml/parser.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ini_file.h"
#include "platform/safe_xml.h"

namespace onvif {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Documents may be created on several threads, so the library's setup is run exactly once, before
// the first of them.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Only plain text nodes count, so a CDATA section of spaces is kept. Text with no characters
// counts as blank.
bool IsBlankText(const xmlNode* n) {
  if (n->type != XML_TEXT_NODE || !n->content) return false;
  for (const xmlChar* p = n->content; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

// White space between elements is dropped, as a DOM that does not preserve it loads a text, so
// the first child of an element is its first element, comment or non-blank text.
void DropBlankText(xmlNode* node) {
  for (xmlNode* c = node->children; c;) {
    // Taken before the node is freed, since its next pointer is gone afterwards.
    xmlNode* next = c->next;
    if (IsBlankText(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      DropBlankText(c);
    }
    c = next;
  }
}

// The pattern must stay in lower case, because only the characters of the text are lowered. The
// search does not parse, so the word inside a comment or CDATA section counts too.
bool MentionsDoctype(std::string_view text) {
  static constexpr std::string_view kDoctype = "<!doctype";
  auto it = std::search(text.begin(), text.end(), kDoctype.begin(), kDoctype.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it != text.end();
}

// The key is the operation's name with "Request" added; it serves both for the lookup and as the
// end of the action address.
struct ActionRow {
  const char* key;
  const char* prefix;
};
constexpr ActionRow kActions[] = {
    {"CreatePullPointSubscriptionRequest", "http://www.onvif.org/ver10/events/wsdl/EventPortType/"},
    {"PullMessagesRequest", "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/"},
    {"RenewRequest", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/"},
    // Only with the Unsubscribe row asked for (the newer driver ends its subscriptions).
    {"UnsubscribeRequest", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/"},
};

}  // namespace

XmlDoc::XmlDoc() {
  InitOnce();
  m_doc.reset(xmlNewDoc(X("1.0")));
}

XmlDoc XmlDoc::Load(std::string_view text) {
  // The constructor gives d an empty document, so refused or unparseable text yields one without a
  // root. Refused() tells the two apart.
  XmlDoc d;
  if (text.size() > kMaxSoapText || MentionsDoctype(text)) {
    d.m_refused = !text.empty();
    return d;
  }
  platform::XmlDocPtr parsed = platform::ParseXmlSafely(text, kMaxSoapText);
  if (!parsed) return d;
  d.m_doc.reset(parsed.release());
  DropBlankText(d.AsNode());
  return d;
}

xmlNode* XmlDoc::Root() const { return m_doc ? xmlDocGetRootElement(m_doc.get()) : nullptr; }

xmlNode* XmlDoc::CreateElement(const char* qname) { return xmlNewDocNode(m_doc.get(), nullptr, X(qname), nullptr); }

std::string XmlDoc::Serialize() const {
  xmlNode* root = Root();
  if (!root) return {};
  xmlBuffer* buf = xmlBufferCreate();
  if (!buf) return {};
  std::string out;
  // Dumping the root instead of the document leaves out the XML declaration, and the zeros turn
  // off indentation, so no white space is added to the message.
  if (xmlNodeDump(buf, m_doc.get(), root, 0, 0) >= 0)
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return out;
}

void XmlSetAttribute(xmlNode* element, const char* name, const char* value) {
  if (element && name && value) xmlSetProp(element, X(name), X(value));
}

void XmlAppend(xmlNode* parent, xmlNode* child) {
  if (parent && child) xmlAddChild(parent, child);
}

// Returns the new element, so that a caller can hang children under it, as AddWsAddressingHeader
// does with ReplyTo. Null or empty text makes an empty element.
xmlNode* XmlAppendTextElement(XmlDoc& doc, xmlNode* parent, const char* name, const char* text,
                              const char* attrName, const char* attrValue) {
  xmlNode* e = doc.CreateElement(name);
  if (!e) return nullptr;
  if (attrName && attrValue) XmlSetAttribute(e, attrName, attrValue);
  if (text && *text) xmlNodeAddContent(e, X(text));  // escaped on output
  XmlAppend(parent, e);
  return e;
}

xmlNode* XmlAppendIntElement(XmlDoc& doc, xmlNode* parent, const char* name, int value, const char* attrName,
                             const char* attrValue) {
  char text[256];
  std::snprintf(text, sizeof text, "%d", value);
  return XmlAppendTextElement(doc, parent, name, text, attrName, attrValue);
}

// Returns the operation element, to which the caller appends the parameters. Prefixes and xmlns
// are written as plain names and attributes, not as libxml2 namespaces; the output reads the same,
// but the node names here keep their prefix. No Header is made.
xmlNode* BuildEnvelope(XmlDoc& doc, const char* operation, const char* serviceNs) {
  xmlNode* env = doc.CreateElement("soap:Envelope");
  XmlSetAttribute(env, "xmlns:soap", kNsSoapEnv);
  XmlSetAttribute(env, "xmlns:xsi", kNsXsi);
  XmlSetAttribute(env, "xmlns:xsd", kNsXsd);
  xmlDocSetRootElement(doc.Get(), env);
  xmlNode* body = doc.CreateElement("soap:Body");
  XmlAppend(env, body);
  xmlNode* op = doc.CreateElement(operation);
  XmlSetAttribute(op, "xmlns", serviceNs);
  XmlAppend(body, op);
  return op;
}

std::string_view XmlBaseName(const xmlNode* node) {
  if (!node || node->type != XML_ELEMENT_NODE || !node->name) return {};
  std::string_view name(reinterpret_cast<const char*>(node->name));
  // Elements built here still carry the prefix in their name, while parsed ones normally hold the
  // local name alone. Cutting at the last colon makes both alike: "soap:Body" gives "Body".
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string XmlText(const xmlNode* node) {
  if (!node) return {};
  // Joins the text of all descendants into a new string that the caller must release with xmlFree.
  xmlChar* c = xmlNodeGetContent(node);
  if (!c) return {};
  std::string s(reinterpret_cast<const char*>(c));
  xmlFree(c);
  return s;
}

const xmlNode* XmlFindSibling(const xmlNode* first, std::string_view name) {
  for (const xmlNode* n = first; n; n = n->next)
    if (XmlBaseName(n) == name) return n;
  return nullptr;
}

// Returns the first child of the last element in the path, not that element: "Envelope/Body"
// yields the operation inside Body. Null therefore means either a missing or an empty element. At
// each level only the first match is followed.
const xmlNode* XmlFindNode(const xmlNode* node, std::string_view path) {
  if (!node) return nullptr;
  const xmlNode* current = node->children;
  size_t pos = 0;
  bool any = false;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view token = path.substr(pos, slash - pos);
    pos = slash + 1;
    // Empty parts are skipped, so leading or doubled slashes do no harm; a path of slashes alone
    // gives null through the flag any.
    if (token.empty()) continue;
    const xmlNode* match = XmlFindSibling(current, token);
    if (!match) return nullptr;
    current = match->children;
    any = true;
  }
  return any ? current : nullptr;
}

std::string XmlGetTokenAttribute(const xmlNode* node) {
  if (!node || node->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    std::string_view name(reinterpret_cast<const char*>(a->name));
    size_t colon = name.rfind(':');
    if (colon != std::string_view::npos) name = name.substr(colon + 1);
    if (name == "token") {
      xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
      std::string s = v ? reinterpret_cast<const char*>(v) : "";
      if (v) xmlFree(v);
      return s;
    }
  }
  return {};
}

namespace {
// A child that is missing leaves its output as the caller set it.
void ReadThree(const xmlNode* node, const char* n1, const char* n2, const char* n3, uint16_t* o1, uint16_t* o2,
               uint16_t* o3) {
  if (!node) return;
  for (const xmlNode* c = node->children; c; c = c->next) {
    std::string_view b = XmlBaseName(c);
    uint16_t* out = b == n1 ? o1 : b == n2 ? o2 : b == n3 ? o3 : nullptr;
    if (out) *out = static_cast<uint16_t>(platform::LeadingInt(XmlText(c).c_str()));
  }
}
}  // namespace

void XmlGetTime(const xmlNode* node, uint16_t* hour, uint16_t* minute, uint16_t* second) {
  ReadThree(node, "Hour", "Minute", "Second", hour, minute, second);
}

void XmlGetDate(const xmlNode* node, uint16_t* year, uint16_t* month, uint16_t* day) {
  ReadThree(node, "Year", "Month", "Day", year, month, day);
}

int IsSoapResponseOk(std::string_view reply) {
  if (reply.empty()) return 0;
  XmlDoc doc = XmlDoc::Load(reply);
  if (doc.Refused()) return 0;
  return XmlFindNode(doc, "Envelope/Body/Fault") ? 0 : 1;
}

// Needs a 2xx status and no Fault, so 204 with an empty body is accepted and 500 never is. The
// Fault element itself is looked for, not its children, so an empty one counts as well.
bool IsSoapWriteAccepted(int status, std::string_view reply) {
  if (status < 200 || status > 299) return false;
  if (reply.empty()) return true;
  XmlDoc doc = XmlDoc::Load(reply);
  if (doc.Refused()) return false;
  // Text that does not parse as XML cannot be searched by path, so the bare word decides.
  if (doc.Empty()) return reply.find("Fault") == std::string_view::npos;
  return XmlFindSibling(XmlFindNode(doc, "Envelope/Body"), "Fault") == nullptr;
}

// "PullMessages" becomes "PullMessagesRequest", which is found in the table and appended to its
// prefix. An operation not listed gives an empty text, and AddWsAddressingHeader then returns the
// request unchanged.
std::string WsAddressingAction(std::string_view operationBaseName, bool withUnsubscribe) {
  std::string key = std::string(operationBaseName) + "Request";
  for (const ActionRow& row : kActions) {
    if (!withUnsubscribe && std::string_view(row.key) == "UnsubscribeRequest") continue;
    if (key == row.key) return std::string(row.prefix) + key;
  }
  return {};
}

// Gives an empty text if the request does not parse. The headers use the soap prefix, so the
// request must declare it, as BuildEnvelope does.
std::string AddWsAddressingHeader(std::string_view request, std::string_view toAddress, bool withUnsubscribe) {
  XmlDoc doc = XmlDoc::Load(request);
  xmlNode* root = doc.Root();
  if (!root) return {};
  XmlSetAttribute(root, "xmlns:a", kNsWsa10);
  const xmlNode* op = XmlFindNode(doc, "Envelope/Body");
  std::string action = op ? WsAddressingAction(XmlBaseName(op), withUnsubscribe) : std::string();
  if (action.empty()) return std::string(request);
  // This is the first child of Header, so its parent is the Header to extend. With a missing or
  // empty Header the request goes back with only the namespace added.
  const xmlNode* first = XmlFindNode(doc, "Envelope/Header");
  if (!first) return doc.Serialize();
  xmlNode* header = first->parent;
  const std::string to(toAddress);
  XmlAppendTextElement(doc, header, "a:Action", action.c_str(), "soap:mustUnderstand", "1");
  XmlAppendTextElement(doc, header, "a:MessageID", NewUuidUrn().c_str());
  XmlAppendTextElement(doc, header, "a:To", to.c_str(), "soap:mustUnderstand", "1");
  xmlNode* replyTo = XmlAppendTextElement(doc, header, "a:ReplyTo", nullptr);
  XmlAppendTextElement(doc, replyTo, "a:Address", kWsaAnonymous);
  return doc.Serialize();
}

std::string NewUuidUrn() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of UUID text and the closing null.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string("urn:uuid:") + text;
}

// Returns a malloc'ed string that the caller must free, or null on failure. The buffer grows by
// 256 a round: 600 characters fit on the third try, at 768.
char* FormatStringAlloc(const char* format, ...) {
  size_t size = 256;
  char* buf = static_cast<char*>(std::malloc(size));
  while (buf) {
    va_list ap;
    // The argument list is started anew on each round, because vsnprintf uses it up.
    va_start(ap, format);
    int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n < 0) {
      std::free(buf);
      return nullptr;
    }
    if (static_cast<size_t>(n) < size) return buf;
    size += 256;
    char* grown = static_cast<char*>(std::realloc(buf, size));
    // A failed realloc leaves the old block allocated, so it is freed here; the null buf then ends
    // the loop.
    if (!grown) std::free(buf);
    buf = grown;
  }
  return nullptr;
}

// Works in place: the pattern has at least one character, so the write position never passes the
// read position. With "%20" and a space, "a%20b" becomes "a b".
char* StrReplaceWithChar(char* text, const char* pattern, char ch) {
  if (!text || !pattern || !*pattern) return text;
  const size_t plen = std::strlen(pattern);
  char* out = text;
  const char* in = text;
  while (*in) {
    if (std::strncmp(in, pattern, plen) == 0) {
      *out++ = ch;
      in += plen;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return text;
}

// Unlike strstr, an empty pattern finds nothing. Comparing the first letter spares most calls of
// strncasecmp.
const char* StrStrNoCase(const char* text, const char* pattern) {
  if (!text || !pattern || !*pattern) return nullptr;
  const size_t plen = std::strlen(pattern);
  const int first = std::toupper(static_cast<unsigned char>(*pattern));
  for (const char* p = text; *p; ++p)
    if (std::toupper(static_cast<unsigned char>(*p)) == first && strncasecmp(p, pattern, plen) == 0) return p;
  return nullptr;
}

// Refuses control characters, space and DEL, which could end or split a request line. The cast
// matters: with a signed char, bytes from 0x80 up would be negative and be refused too. An empty
// path passes.
bool IsSafeRequestPath(std::string_view path) {
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace onvif
