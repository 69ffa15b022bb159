/*
 * Supplies the text work of HTTP authentication: Base64, MD5 as hex, and the splitting of a Digest
 * header into pairs. The functions share no state.
 */
#include "netdev_test/http_auth.h"

#include <openssl/evp.h>
#include <strings.h>

namespace netdev_test {

namespace {
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

// Three bytes make 24 bits, cut into four 6-bit digits; digits without input become '='. "M" is
// 0x4D0000, digits 19 and 16, so "TQ==".
std::string Base64Encode(std::string_view in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                       (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// Returns the pairs in header order with keys as sent, so callers must ignore case; another scheme
// gives an empty list. Digest realm="a, b", nc=1 yields realm with the value a, b and nc with 1,
// since a comma inside quotes is content.
std::vector<std::pair<std::string, std::string>> ParseDigestParams(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < header.size() && header[i] == ' ') ++i;
  if (header.size() - i < 7 || !SameText(header.substr(i, 6), "Digest") || header[i + 6] != ' ') return out;
  i += 7;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string key(header.substr(i, eq - i));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    i = eq + 1;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      ++i;
      while (i < header.size() && header[i] != '"') {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value.
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value.push_back(header[i++]);
      }
      // Steps over the closing quote. If it is missing, i ends one past the size, which stops the
      // outer loop.
      ++i;
    } else {
      while (i < header.size() && header[i] != ',') value.push_back(header[i++]);
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace netdev_test
