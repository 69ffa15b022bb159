// Loading XML from a peer with libxml2 in its safe form: no network, no external or internal DTD,
// no entity substitution, a size cap on the input.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses `text` with XML_PARSE_NONET | XML_PARSE_NOBLANKS (never NOENT or DTDLOAD). Gives null for
// an empty text, a text longer than maxBytes, a document with a DOCTYPE, or one that is not
// well-formed. Parser messages are not printed. Safe to call from several threads at once.
XmlDocPtr ParseXmlSafely(std::string_view text, size_t maxBytes);

// Name of an element without its namespace prefix ("device" for <u:device>).
std::string_view XmlLocalName(const xmlNode* node);
// First child element of `parent` whose local name is `name`, or null.
const xmlNode* XmlChildElement(const xmlNode* parent, std::string_view name);

}  // namespace platform
