/*
 * Adds a WS-Security user name token to a SOAP request and returns the new text. InsertSec parses
 * the request with libxml2, finds or makes the Header, computes the password digest with OpenSSL
 * and writes the envelope out again. Each call works on its own document, and a failure at any
 * step gives null. The returned text is the caller's and goes back through FreeSec.
 */
#include "onvif_cam_sec/onvif_cam_sec.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// 4 MiB (4194304 bytes), which also keeps the cast of the length to int in range.
constexpr size_t kMaxRequest = 4u << 20;

std::string Base64(const unsigned char* data, size_t n) {
  // Four characters for each group of three bytes begun, plus the terminator EVP_EncodeBlock
  // writes. A 16-byte nonce needs 4 * 6 + 1 = 25, cut to 24 afterwards.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return out;
}

// libxml2 leaves the prefix in the name when its namespace is not declared, so whatever stands
// before the last colon is dropped.
std::string_view LocalName(const xmlNode* n) {
  std::string_view name(reinterpret_cast<const char*>(n->name));
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The prefix the envelope is written with ("soap" for soap:Envelope), "" for none.
std::string EnvelopePrefix(const xmlNode* env) {
  if (env->ns && env->ns->prefix) return reinterpret_cast<const char*>(env->ns->prefix);
  std::string_view name(reinterpret_cast<const char*>(env->name));
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
}

xmlNode* Element(xmlDoc* doc, xmlNode* parent, const char* name, const char* text) {
  xmlNode* e = xmlNewDocNode(doc, nullptr, X(name), nullptr);
  // Added as raw text and escaped when the tree is written out, so a user name like a&b stays
  // valid XML.
  if (text) xmlNodeAddContent(e, X(text));
  xmlAddChild(parent, e);
  return e;
}

}  // namespace

extern "C" char* InsertSec(const char* user, const char* password, const SYSTEMTIME* deviceTime, const char* request) {
  if (!user || !*user || !request || !deviceTime) return nullptr;
  const size_t length = std::strlen(request);
  if (length == 0 || length > kMaxRequest) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDoc* doc = xmlReadMemory(request, static_cast<int>(length), "request.xml", nullptr, kOptions);
  if (!doc) return nullptr;
  char* result = nullptr;
  xmlNode* env = xmlDocGetRootElement(doc);
  // A request with a DOCTYPE is refused. The envelope is known by its local name, whatever its
  // prefix.
  if (env && !doc->intSubset && !doc->extSubset && LocalName(env) == "Envelope") {
    const std::string prefix = EnvelopePrefix(env);
    xmlNode* header = nullptr;
    for (xmlNode* c = env->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && LocalName(c) == "Header") {
        header = c;
        break;
      }
    if (!header) {
      const std::string name = prefix.empty() ? "Header" : prefix + ":Header";
      header = xmlNewDocNode(doc, nullptr, X(name.c_str()), nullptr);
      // The Header goes before the first child because SOAP wants it ahead of the Body.
      if (env->children)
        xmlAddPrevSibling(env->children, header);
      else
        xmlAddChild(env, header);
    }
    unsigned char nonce[16];
    char created[64];
    // Fields are copied without conversion although the text ends in Z, so deviceTime must be in
    // UTC.
    std::snprintf(created, sizeof created, "%04u-%02u-%02uT%02u:%02u:%02uZ", deviceTime->wYear, deviceTime->wMonth,
                  deviceTime->wDay, deviceTime->wHour, deviceTime->wMinute, deviceTime->wSecond);
    if (RAND_bytes(nonce, sizeof nonce) == 1) {
      // Built with an explicit length because the random bytes may include zeros. The digest
      // covers the raw nonce, then the same created text that is sent, then the password; a
      // different order or time format would not match at the device.
      std::string material(reinterpret_cast<const char*>(nonce), sizeof nonce);
      material.append(created).append(password ? password : "");
      unsigned char digest[SHA_DIGEST_LENGTH];
      unsigned int dlen = 0;
      if (EVP_Digest(material.data(), material.size(), digest, &dlen, EVP_sha1(), nullptr) == 1) {
        xmlNode* sec = Element(doc, header, "wsse:Security", nullptr);
        xmlSetProp(sec, X("xmlns:wsse"), X(kNsWsse));
        xmlSetProp(sec, X("xmlns:wsu"), X(kNsWsu));
        xmlNode* token = Element(doc, sec, "wsse:UsernameToken", nullptr);
        Element(doc, token, "wsse:Username", user);
        const std::string digest64 = Base64(digest, dlen);
        const std::string nonce64 = Base64(nonce, sizeof nonce);
        xmlSetProp(Element(doc, token, "wsse:Password", digest64.c_str()), X("Type"), X(kWssPasswordDigest));
        xmlSetProp(Element(doc, token, "wsse:Nonce", nonce64.c_str()), X("EncodingType"), X(kWssBase64Binary));
        Element(doc, token, "wsu:Created", created);
        xmlBuffer* buf = xmlBufferCreate();
        // Dumps the envelope node, not the document, so no XML declaration comes first; format 0
        // adds no white space.
        if (buf && xmlNodeDump(buf, doc, env, 0, 0) >= 0) {
          const int n = xmlBufferLength(buf);
          // malloc, because FreeSec releases the text with free.
          result = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
          if (result) {
            std::memcpy(result, xmlBufferContent(buf), static_cast<size_t>(n));
            result[n] = '\0';
          }
        }
        if (buf) xmlBufferFree(buf);
      }
      // The buffer holds the password in clear, so it is wiped before the string gives its memory
      // back.
      OPENSSL_cleanse(material.data(), material.size());
    }
  }
  // Frees the added nodes too, since they belong to the tree; result is a separate copy and
  // outlives it.
  xmlFreeDoc(doc);
  return result;
}

extern "C" void FreeSec(char* text) { std::free(text); }
