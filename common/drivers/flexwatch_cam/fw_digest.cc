#include "fw_digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

namespace flexwatch {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
// Characters a challenge value may not carry: they could not be written back into our own quoted
// header (or would end its line).
bool Unsafe(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

// MD5 over parts given one after the other.
class Md5 {
 public:
  Md5() : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr); }
  Md5& Add(std::string_view part) {
    EVP_DigestUpdate(m_ctx.get(), part.data(), part.size());
    return *this;
  }
  std::array<unsigned char, 16> Bytes() {
    std::array<unsigned char, 16> out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(m_ctx.get(), out.data(), &n);
    return out;
  }
  HashHex Hex() { return ToHex(Bytes()); }

  static HashHex ToHex(const std::array<unsigned char, 16>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    HashHex hex{};
    for (size_t i = 0; i < bytes.size(); ++i) {
      hex[2 * i] = kDigits[bytes[i] >> 4];
      hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    hex[32] = '\0';
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

std::string_view View(const HashHex& h) { return {h.data(), 32}; }

// The parameters of one challenge line, after the scheme word.
class ChallengeParams {
 public:
  explicit ChallengeParams(std::string_view text) : m_text(text) {}

  // Reads the next name=value pair; false at the end of the line or on malformed input
  // (Malformed() tells which).
  bool Next(std::string_view* name, std::string* value) {
    while (m_pos < m_text.size() && (IsSpace(m_text[m_pos]) || m_text[m_pos] == ',')) ++m_pos;
    if (m_pos >= m_text.size()) return false;
    size_t start = m_pos;
    while (m_pos < m_text.size() && m_text[m_pos] != '=' && !IsSpace(m_text[m_pos]) && m_text[m_pos] != ',')
      ++m_pos;
    *name = m_text.substr(start, m_pos - start);
    while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
    if (m_pos >= m_text.size() || m_text[m_pos] != '=') return Bad();
    ++m_pos;
    while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
    value->clear();
    if (m_pos < m_text.size() && m_text[m_pos] == '"') {
      ++m_pos;
      for (;;) {
        if (m_pos >= m_text.size()) return Bad();  // unterminated
        char c = m_text[m_pos++];
        if (c == '"') break;
        if (Unsafe(c) || value->size() >= kMaxChallengeValue) return Bad();
        value->push_back(c);
      }
    } else {
      while (m_pos < m_text.size() && m_text[m_pos] != ',' && !IsSpace(m_text[m_pos])) {
        char c = m_text[m_pos++];
        if (Unsafe(c) || value->size() >= kMaxChallengeValue) return Bad();
        value->push_back(c);
      }
    }
    return true;
  }
  bool Malformed() const { return m_bad; }

 private:
  bool Bad() {
    m_bad = true;
    return false;
  }
  std::string_view m_text;
  size_t m_pos = 0;
  bool m_bad = false;
};

// The rest of the first "WWW-Authenticate:" line whose scheme is Digest, after the scheme word.
std::optional<std::string_view> DigestChallengeLine(std::string_view reply) {
  constexpr std::string_view kHeader = "WWW-Authenticate:";
  constexpr std::string_view kScheme = "Digest";
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < kHeader.size() || !IEquals(line.substr(0, kHeader.size()), kHeader)) continue;
    line.remove_prefix(kHeader.size());
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    if (line.size() < kScheme.size() || !IEquals(line.substr(0, kScheme.size()), kScheme)) continue;
    line.remove_prefix(kScheme.size());
    if (!line.empty() && !IsSpace(line.front())) continue;  // "Digestive" is another scheme
    return line;
  }
  return std::nullopt;
}

}  // namespace

bool HasDigestChallenge(std::string_view reply) { return DigestChallengeLine(reply).has_value(); }

std::optional<DigestChallenge> ParseDigestChallenge(std::string_view reply) {
  auto line = DigestChallengeLine(reply);
  if (!line) return std::nullopt;
  DigestChallenge c;
  bool haveRealm = false, haveNonce = false;
  ChallengeParams params(*line);
  std::string_view name;
  std::string value;
  while (params.Next(&name, &value)) {
    if (IEquals(name, "realm")) {
      c.realm = value;
      haveRealm = true;
    } else if (IEquals(name, "nonce")) {
      c.nonce = value;
      haveNonce = true;
    } else if (IEquals(name, "opaque")) {
      c.opaque = value;
    }
  }
  if (params.Malformed() || !haveNonce || c.nonce.empty()) return std::nullopt;
  if (!haveRealm) c.realm = kFwDigestRealm;
  return c;
}

HashHex DigestCalcHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                      std::string_view password, std::string_view nonce, std::string_view cnonce) {
  Md5 first;
  first.Add(user).Add(":").Add(realm).Add(":").Add(password);
  if (!IEquals(algorithm, "md5-sess")) return first.Hex();
  auto key = first.Bytes();
  Md5 session;
  session.Add({reinterpret_cast<const char*>(key.data()), key.size()}).Add(":").Add(nonce).Add(":").Add(cnonce);
  return session.Hex();
}

HashHex DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                           std::string_view cnonce, std::string_view qop, std::string_view method,
                           std::string_view path, std::string_view entityHash) {
  Md5 a2;
  a2.Add(method).Add(":").Add(path);
  if (IEquals(qop, "auth-int")) a2.Add(":").Add(entityHash);
  HashHex ha2 = a2.Hex();
  Md5 response;
  response.Add(ha1).Add(":").Add(nonce).Add(":");
  if (!qop.empty()) response.Add(nonceCount).Add(":").Add(cnonce).Add(":").Add(qop).Add(":");
  response.Add(View(ha2));
  return response.Hex();
}

std::string GenerateCNonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return std::string(View(Md5::ToHex(bytes)));
}

std::string BuildDigestAuthorization(uint32_t nonceCount, std::string_view path, std::string_view user,
                                     std::string_view password, const DigestChallenge& challenge,
                                     std::string_view cnonce) {
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", nonceCount);
  constexpr std::string_view kQop = "auth";
  HashHex ha1 = DigestCalcHA1("md5", user, challenge.realm, password, challenge.nonce, cnonce);
  HashHex response = DigestCalcResponse(View(ha1), challenge.nonce, nc, cnonce, kQop, "GET", path, "");
  std::string line = "Authorization: Digest username=\"";
  line.append(user).append("\", realm=\"").append(challenge.realm);
  line.append("\", qop=\"auth\", algorithm=\"MD5\", uri=\"").append(path);
  line.append("\", nonce=\"").append(challenge.nonce).append("\", nc=").append(nc);
  line.append(", cnonce=\"").append(cnonce).append("\", response=\"").append(View(response)).append("\"");
  if (!challenge.opaque.empty()) line.append(", opaque=\"").append(challenge.opaque).append("\"");
  return line;
}

}  // namespace flexwatch
