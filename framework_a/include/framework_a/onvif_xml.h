// The SOAP envelope and XML functions every ONVIF message of the framework shares: a small DOM
// over libxml2 (no network, no DTD, no entity substitution, blank text dropped), the path walk by
// element base names, the SOAP Fault test, the WS-Addressing header and a few text utilities.
// No function keeps state between calls; any number of threads may call them.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace onvif {

// Namespaces of the messages.
inline constexpr const char* kNsSoapEnv = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kNsXsi = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kNsXsd = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kNsDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kNsMedia = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* kNsImaging = "http://www.onvif.org/ver20/imaging/wsdl";
inline constexpr const char* kNsPtz = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr const char* kNsDeviceIO = "http://www.onvif.org/ver10/deviceIO/wsdl";
inline constexpr const char* kNsEvents = "http://www.onvif.org/ver10/events/wsdl";
inline constexpr const char* kNsSchema = "http://www.onvif.org/ver10/schema";
inline constexpr const char* kNsNetwork = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr const char* kNsWsa10 = "http://www.w3.org/2005/08/addressing";
inline constexpr const char* kWsaAnonymous = "http://www.w3.org/2005/08/addressing/anonymous";
inline constexpr const char* kNsWsa2004 = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* kNsWsd = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr const char* kNsWsnBw2 = "http://docs.oasis-open.org/wsn/bw-2";

// Largest reply or request text loaded; longer texts load as an empty document.
inline constexpr size_t kMaxSoapText = 4u << 20;

struct XmlDocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// One DOM document. Load never fails: a text that is empty, too long, holds a DOCTYPE or is not
// well-formed gives an empty document (Refused() tells the refused kinds apart).
class XmlDoc {
 public:
  XmlDoc();  // an empty document to build into
  static XmlDoc Load(std::string_view text);

  xmlDoc* Get() const { return m_doc.get(); }
  // The document as a node for XmlFindNode (its children are the top-level nodes).
  xmlNode* AsNode() const { return reinterpret_cast<xmlNode*>(m_doc.get()); }
  xmlNode* Root() const;
  bool Empty() const { return Root() == nullptr; }
  // True when the text was refused for safety (DOCTYPE, over kMaxSoapText), not just malformed.
  bool Refused() const { return m_refused; }

  // A new element under its qualified name ("soap:Envelope", "Category"), not yet in the tree.
  xmlNode* CreateElement(const char* qname);
  // The serialized root element (no XML declaration); "" for an empty document.
  std::string Serialize() const;

 private:
  std::unique_ptr<xmlDoc, XmlDocDeleter> m_doc;
  bool m_refused = false;
};

// Sets an attribute by its written name ("xmlns:soap", "soap:mustUnderstand").
void XmlSetAttribute(xmlNode* element, const char* name, const char* value);
// Appends child as the last child of parent.
void XmlAppend(xmlNode* parent, xmlNode* child);

// Creates name with text (and attrName = attrValue when both are given) as the last child of parent.
xmlNode* XmlAppendTextElement(XmlDoc& doc, xmlNode* parent, const char* name, const char* text,
                              const char* attrName = nullptr, const char* attrValue = nullptr);
xmlNode* XmlAppendIntElement(XmlDoc& doc, xmlNode* parent, const char* name, int value,
                             const char* attrName = nullptr, const char* attrValue = nullptr);

// The start of every request: soap:Envelope (xmlns:soap, xmlns:xsi, xmlns:xsd), soap:Body, and in
// it the operation element with xmlns = serviceNs. Returns the operation element.
xmlNode* BuildEnvelope(XmlDoc& doc, const char* operation, const char* serviceNs);

// Base name of an element (its name without prefix); "" for any other node and for NULL.
std::string_view XmlBaseName(const xmlNode* node);
// Concatenated text of all descendants.
std::string XmlText(const xmlNode* node);
// The first child node of the element path names below node ("Envelope/Body/Fault"; empty
// pieces skipped); only the first match at each level is descended into. NULL when the path leads
// nowhere or that element is empty.
const xmlNode* XmlFindNode(const xmlNode* node, std::string_view path);
inline const xmlNode* XmlFindNode(const XmlDoc& doc, std::string_view path) { return XmlFindNode(doc.AsNode(), path); }
// The node itself or the first of its following siblings whose base name is name; NULL otherwise.
const xmlNode* XmlFindSibling(const xmlNode* first, std::string_view name);
// The value of the node's first attribute whose base name is "token"; "" when there is none.
std::string XmlGetTokenAttribute(const xmlNode* node);
// Children named Hour, Minute, Second / Year, Month, Day as leading integers; an output whose child
// is missing, or that is NULL, is left untouched.
void XmlGetTime(const xmlNode* node, uint16_t* hour, uint16_t* minute, uint16_t* second);
void XmlGetDate(const xmlNode* node, uint16_t* year, uint16_t* month, uint16_t* day);

// 1 when the reply carries no SOAP Fault (with at least one child). 0 for a Fault, an empty reply
// and a refused text; a text that is not XML gives 1 (its parser finds nothing).
int IsSoapResponseOk(std::string_view reply);
// Whether a device took a write (a relay switched, say): only an HTTP 2xx whose body holds no SOAP
// Fault. A 2xx body that does not parse is taken when it names no Fault; a refused text is not.
bool IsSoapWriteAccepted(int status, std::string_view reply);

// The action of a request operation from the WS-Addressing table, or "" when it has none.
// withUnsubscribe adds the row of UnsubscribeRequest (the SubscriptionManager prefix).
std::string WsAddressingAction(std::string_view operationBaseName, bool withUnsubscribe = false);
// The request with WS-Addressing fields added to its header (Action, MessageID, To, ReplyTo) when
// its operation is in the table and it has a non-empty header; only xmlns:a added when it has no
// header; the request unchanged when the operation is not in the table.
std::string AddWsAddressingHeader(std::string_view request, std::string_view toAddress, bool withUnsubscribe = false);

// "urn:uuid:" and a new random UUID in its 36-character lower-case form.
std::string NewUuidUrn();

// Text utilities.
// printf into a heap text grown in 256-byte steps; the caller frees it with free(); NULL when
// memory runs out.
char* FormatStringAlloc(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces, in place, every occurrence of pattern (not empty) by ch; returns text.
char* StrReplaceWithChar(char* text, const char* pattern, char ch);
// First position of pattern in text ignoring letter case; NULL for NULL arguments, an empty pattern
// or no occurrence.
const char* StrStrNoCase(const char* text, const char* pattern);

// True when a path from a device can go into a request line: no control character, no blank.
bool IsSafeRequestPath(std::string_view path);

}  // namespace onvif
