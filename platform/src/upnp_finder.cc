/*
 * Finds UPnP devices and reads what they say about themselves. FindUpnpDevices runs the SSDP
 * search, fetches each answer's description with HttpGetBounded, parses it with
 * ParseDeviceDescription and appends one entry per device. Answers are text from the network, so
 * sizes are capped, and both the description's host and the resulting presentation address are
 * tied to the address that replied. An answer that fails a step is skipped without ending the run.
 */
#include "platform/upnp_finder.h"

#include <curl/curl.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/log.h"
#include "platform/safe_xml.h"

namespace platform {
namespace {

// A missing element and an empty one both give an empty string.
std::string ElementText(const xmlNode* parent, std::string_view name) {
  const xmlNode* e = XmlChildElement(parent, name);
  if (!e) return {};
  xmlChar* content = xmlNodeGetContent(e);
  if (!content) return {};
  std::string_view s(reinterpret_cast<const char*>(content));
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // The copy must be made before xmlFree, because s only points into the libxml2 buffer.
  std::string out(s);
  xmlFree(content);
  return out;
}

bool IsDeviceTypeTarget(std::string_view target) {
  return target.substr(0, 4) == "urn:" && target.find(":device:") != std::string_view::npos;
}

// Nesting beyond this is no real device tree.
constexpr int kMaxDeviceDepth = 16;

// Searches depth first and tests a device before its children, so an enclosing device wins over a
// nested one of the same type. Depths 0 to 16 are visited.
const xmlNode* FindDeviceOfType(const xmlNode* device, std::string_view type, int depth) {
  if (!device || depth > kMaxDeviceDepth) return nullptr;
  if (ElementText(device, "deviceType") == type) return device;
  const xmlNode* list = XmlChildElement(device, "deviceList");
  if (!list) return nullptr;
  for (const xmlNode* c = list->children; c; c = c->next) {
    // The child list also holds the text nodes between elements, which have to be passed over.
    if (c->type != XML_ELEMENT_NODE || XmlLocalName(c) != "device") continue;
    if (const xmlNode* found = FindDeviceOfType(c, type, depth + 1)) return found;
  }
  return nullptr;
}

// True only if a colon ends a run of valid scheme characters. "a+b:c" has a scheme, "/a:b" fails
// at its first character, and "index.html" runs out without a colon.
bool HasScheme(std::string_view ref) {
  if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref.front()))) return false;
  for (char c : ref) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

struct Body {
  std::string data;
  size_t max;
};

// libcurl treats a count other than the one offered as an error. With a limit of 100 and 90 bytes
// held, a chunk of 20 is refused whole. This also catches replies that declare no length.
size_t WriteBody(char* ptr, size_t size, size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t bytes = size * n;
  if (body->data.size() + bytes > body->max) return 0;  // aborts the transfer
  body->data.append(ptr, bytes);
  return bytes;
}

}  // namespace

// Makes an absolute URL from a reference in a description. An empty one stays empty, which lets
// FindUpnpDevices see that none was given.
std::string ResolveHttpReference(std::string_view reference, const HttpUrl& base) {
  if (reference.empty() || HasScheme(reference)) return std::string(reference);
  if (reference.substr(0, 2) == "//") return "http:" + std::string(reference);
  const std::string origin = "http://" + base.authority;
  if (reference.front() == '/') return origin + std::string(reference);
  // The query goes first, since a slash in it would be taken for a folder. From "/d/desc.xml?p=/x"
  // the folder is "/d/", and "ui.html" resolves to "/d/ui.html".
  std::string folder = base.path.substr(0, base.path.find('?'));
  folder = folder.substr(0, folder.rfind('/') + 1);
  if (folder.empty()) folder = "/";
  return origin + folder + std::string(reference);
}

std::optional<UpnpDeviceInfo> ParseDeviceDescription(std::string_view xml, std::string_view target,
                                                     const HttpUrl& location, size_t maxBytes) {
  XmlDocPtr doc = ParseXmlSafely(xml, maxBytes);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (XmlLocalName(root) != "root") return std::nullopt;
  const xmlNode* device = XmlChildElement(root, "device");
  if (!device) return std::nullopt;
  // A search for a device type may be answered for an embedded device, so that one is described.
  // Other targets get the outermost device.
  if (IsDeviceTypeTarget(target)) {
    device = FindDeviceOfType(device, target, 0);
    if (!device) return std::nullopt;
  }
  UpnpDeviceInfo info;
  info.deviceType = ElementText(device, "deviceType");
  info.udn = ElementText(device, "UDN");
  info.friendlyName = ElementText(device, "friendlyName");
  info.manufacturer = ElementText(device, "manufacturer");
  info.manufacturerUrl = ElementText(device, "manufacturerURL");
  info.modelName = ElementText(device, "modelName");
  info.modelNumber = ElementText(device, "modelNumber");
  HttpUrl base = location;
  // URLBase replaces the location as base only if it parses as an http URL; a missing or malformed
  // one changes nothing.
  if (auto urlBase = ParseHttpUrl(ElementText(root, "URLBase"))) base = *urlBase;
  info.presentationUrl = ResolveHttpReference(ElementText(device, "presentationURL"), base);
  return info;
}

// Keeps the claimed URL if it already names the sender. Otherwise port and path are carried over:
// port 8080 and "/ui" on another host become the sender's address with ":8080/ui". A URL that does
// not parse, including an empty one, becomes the sender's root page.
std::string AnchorPresentationUrl(std::string_view url, std::string_view sender) {
  auto parsed = ParseHttpUrl(url);
  if (parsed && SameIPv4Host(parsed->host, sender)) return std::string(url);
  std::string out = "http://" + std::string(sender);
  if (!parsed) return out + "/";
  if (parsed->port != 80) out += ":" + std::to_string(parsed->port);
  return out + parsed->path;
}

std::optional<std::string> HttpGetBounded(const HttpUrl& url, uint32_t timeoutMs, size_t maxBytes) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  // Built from the parsed parts, so the request goes to the very host and port the caller checked.
  const std::string address = "http://" + url.host + ":" + std::to_string(url.port) + url.path;
  Body body{{}, maxBytes};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // a proxy from the environment would see the request
  // A redirect could lead to a host the caller never checked. Left unfollowed, its status fails
  // the test for 200 below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  // Stops early when the server declares too large a size; WriteBody enforces the same limit on
  // the bytes that arrive.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) {
    NETDEV_LOGD("UPnP: description %s not read (%s, HTTP %ld)", address.c_str(), curl_easy_strerror(rc), status);
    return std::nullopt;
  }
  // A member of a local is not moved on return by itself; without std::move the whole body would
  // be copied.
  return std::move(body.data);
}

// False means a null out or a search that could not run; true may still bring no devices.
// Descriptions are fetched one after another, so 8 silent hosts at 2000 ms each can add 16 seconds
// to the search.
bool FindUpnpDevices(std::string_view target, const UpnpFindOptions& options, std::vector<UpnpDeviceInfo>* out) {
  std::vector<SsdpAnswer> answers;
  if (!out || !SsdpSearch(target, options.search, &answers)) return false;
  std::set<std::string> udns;
  for (const SsdpAnswer& a : answers) {
    auto url = ParseHttpUrl(a.reply.location);
    // A description is fetched only from the device that answered: an answer must not send us to
    // another host.
    if (!url || !SameIPv4Host(url->host, a.sender)) {
      NETDEV_LOGD("UPnP: location of %s skipped: it names another host", a.sender.c_str());
      continue;
    }
    auto body = HttpGetBounded(*url, options.fetchTimeoutMs, options.maxDescriptionBytes);
    if (!body) continue;
    auto info = ParseDeviceDescription(*body, target, *url, options.maxDescriptionBytes);
    if (!info) {
      NETDEV_LOGD("UPnP: description from %s refused", a.sender.c_str());
      continue;
    }
    // A device can answer with several locations, so the UDN decides what counts as the same one.
    // It is noted only after a successful parse, so a failed location does not block a later one.
    if (info->udn.empty() || !udns.insert(info->udn).second) continue;
    const std::string claimed = info->presentationUrl;
    // Must be recorded before anchoring, which puts an address in place of an empty URL.
    info->presentationUrlGiven = !claimed.empty();
    info->presentationUrl = AnchorPresentationUrl(claimed, a.sender);
    if (info->presentationUrl != claimed)
      NETDEV_LOGD("UPnP: presentation URL of %s names another host; listed at the answering address",
                  a.sender.c_str());
    out->push_back(std::move(*info));
  }
  return true;
}

}  // namespace platform
