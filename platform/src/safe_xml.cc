#include "platform/safe_xml.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

namespace platform {
namespace {

// A DOCTYPE can declare entities; such a document is refused before the parser sees it. The check
// after parsing catches encodings that hide the declaration from this byte scan.
bool MentionsDoctype(std::string_view text) {
  static constexpr std::string_view kDoctype = "<!doctype";
  auto it = std::search(text.begin(), text.end(), kDoctype.begin(), kDoctype.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it != text.end();
}

}  // namespace

XmlDocPtr ParseXmlSafely(std::string_view text, size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes || text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  if (MentionsDoctype(text)) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "peer.xml", nullptr, kOptions));
  if (!doc || doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc.get())) return nullptr;
  return doc;
}

std::string_view XmlLocalName(const xmlNode* node) {
  if (!node || !node->name) return {};
  return reinterpret_cast<const char*>(node->name);
}

const xmlNode* XmlChildElement(const xmlNode* parent, std::string_view name) {
  if (!parent) return nullptr;
  for (const xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && XmlLocalName(c) == name) return c;
  return nullptr;
}

}  // namespace platform
