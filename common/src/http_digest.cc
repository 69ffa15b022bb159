/*
 * Reads HTTP Digest challenges and builds the Authorization value that answers them.
 * ParseDigestChallenge locates the challenge with FindDigestChallenge, walks its parameters with
 * ChallengeParams and returns them only if the line is well formed and has a nonce.
 * BuildDigestAuthorization takes that record with the caller's login, method, uri and cnonce,
 * computes HA1 and the response, and formats the header text. Values that could break out of a
 * quoted parameter are refused both on reading and on writing. Hashing goes through OpenSSL's EVP
 * interface.
 */
#include "common/http_digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

namespace netdev {
namespace {

// ASCII only and independent of the locale, as header names and scheme words need.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Characters no value written back into a quoted header parameter may carry.
bool Unsafe(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

bool SafeText(std::string_view s) {
  for (char c : s)
    if (Unsafe(c)) return false;
  return true;
}

// Walks the name=value pairs of a challenge line; stops at the end of the line.
class ChallengeParams {
 public:
  // Keeps a view, so the text must outlive this object and the names Next returns; values are
  // copied.
  explicit ChallengeParams(std::string_view text) : m_text(text.substr(0, text.find_first_of("\r\n"))) {}

  // Returns one pair per call. False means either the end of the line or a malformed one, and
  // Malformed() tells them apart, so a caller that needs the whole line valid must ask after the
  // loop.
  bool Next(std::string_view* name, std::string* value) {
    while (m_pos < m_text.size() && (IsBlank(m_text[m_pos]) || m_text[m_pos] == ',')) ++m_pos;
    if (m_pos >= m_text.size()) return false;
    size_t start = m_pos;
    while (m_pos < m_text.size() && m_text[m_pos] != '=' && !IsBlank(m_text[m_pos]) && m_text[m_pos] != ',')
      ++m_pos;
    *name = m_text.substr(start, m_pos - start);
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
    // A word without "=" makes the line malformed. Pairs returned before it stay with the caller.
    if (m_pos >= m_text.size() || m_text[m_pos] != '=') return Bad();
    ++m_pos;
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
    value->clear();
    if (m_pos < m_text.size() && m_text[m_pos] == '"') {
      ++m_pos;
      for (;;) {
        if (m_pos >= m_text.size()) return Bad();  // unterminated
        char c = m_text[m_pos++];
        if (c == '"') break;
        // A backslash is refused, not taken as an escape: realm="a\"b" makes the line malformed.
        // The length check keeps a peer from growing the value without limit.
        if (Unsafe(c) || value->size() >= kMaxDigestValue) return Bad();
        value->push_back(c);
      }
    } else {
      while (m_pos < m_text.size() && m_text[m_pos] != ',' && !IsBlank(m_text[m_pos])) {
        char c = m_text[m_pos++];
        if (Unsafe(c) || value->size() >= kMaxDigestValue) return Bad();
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

// Returns what follows the scheme word, or an empty view when the text is not a Digest challenge.
// Callers test for empty, so a bare "Digest" is answered with one blank to remain distinguishable.
std::string_view AfterScheme(std::string_view line) {
  constexpr std::string_view kScheme = "Digest";
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.size() < kScheme.size() || !IEquals(line.substr(0, kScheme.size()), kScheme)) return {};
  line.remove_prefix(kScheme.size());
  if (!line.empty() && !IsBlank(line.front())) return {};  // "Digestive" is another scheme
  return line.empty() ? std::string_view(" ") : line;
}

std::string_view View(const HashHex& h) { return {h.data(), 32}; }

HashHex ToHashHex(const std::array<unsigned char, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  HashHex hex{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  // The array holds 32 digits and a terminator, so it also serves as a C string; View leaves the
  // terminator out.
  hex[32] = '\0';
  return hex;
}

}  // namespace

std::optional<std::string> GetAuthParam(std::string_view text, std::string_view name) {
  // Accepts the parameters with or without the leading scheme word.
  if (std::string_view rest = AfterScheme(text); !rest.empty()) text = rest;
  ChallengeParams params(text);
  std::string_view n;
  std::string value;
  // The first parameter of that name wins. The search stops there, so a malformed part further on
  // does not matter, unlike in ParseDigestChallenge.
  while (params.Next(&n, &value))
    if (IEquals(n, name)) return value;
  return std::nullopt;
}

// Takes either a bare challenge or a whole reply. The result is a view into the argument and is
// valid only as long as that text.
std::optional<std::string_view> FindDigestChallenge(std::string_view reply) {
  if (std::string_view rest = AfterScheme(reply); !rest.empty()) return rest;
  constexpr std::string_view kHeader = "WWW-Authenticate:";
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(pos, end - pos);
    // Steps over one character, so CRLF produces an empty line in between, which the length test
    // skips.
    pos = end + 1;
    if (line.size() < kHeader.size() || !IEquals(line.substr(0, kHeader.size()), kHeader)) continue;
    // A WWW-Authenticate line for another scheme, such as Basic, gives an empty rest and the
    // search goes on to the next header.
    if (std::string_view rest = AfterScheme(line.substr(kHeader.size())); !rest.empty()) return rest;
  }
  return std::nullopt;
}

std::optional<DigestChallenge> ParseDigestChallenge(std::string_view replyOrChallenge) {
  auto line = FindDigestChallenge(replyOrChallenge);
  if (!line) return std::nullopt;
  DigestChallenge c;
  bool haveNonce = false;
  ChallengeParams params(*line);
  std::string_view name;
  std::string value;
  // A repeated parameter overwrites the earlier one, and unknown names are ignored. hasRealm lets
  // a caller tell an empty realm from a missing one.
  while (params.Next(&name, &value)) {
    if (IEquals(name, "realm")) {
      c.realm = value;
      c.hasRealm = true;
    } else if (IEquals(name, "nonce")) {
      c.nonce = value;
      haveNonce = true;
    } else if (IEquals(name, "opaque")) {
      c.opaque = value;
    } else if (IEquals(name, "algorithm")) {
      c.algorithm = value;
    } else if (IEquals(name, "qop")) {
      c.qop = value;
    }
  }
  // Without a nonce no answer can be computed, so an empty one is treated like a missing one.
  if (params.Malformed() || !haveNonce || c.nonce.empty()) return std::nullopt;
  return c;
}

bool ComputeMd5(std::string_view data, std::array<unsigned char, 16>* out) {
  // The unique_ptr frees the context on each way out, including a failed step.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned int n = 0;
  return ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out->data(), &n) == 1 && n == 16;
}

std::string BytesToHex(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

HashHex Md5Hex(std::string_view data) {
  std::array<unsigned char, 16> bytes{};
  if (!ComputeMd5(data, &bytes)) return HashHex{};
  return ToHashHex(bytes);
}

HashHex DigestCalcHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                      std::string_view password, std::string_view nonce, std::string_view cnonce) {
  std::string first;
  first.append(user).append(":").append(realm).append(":").append(password);
  // For any other algorithm, the empty one included, HA1 is the hash of user:realm:password, and
  // nonce and cnonce are not used.
  if (!IEquals(algorithm, "md5-sess")) return Md5Hex(first);
  std::array<unsigned char, 16> key{};
  ComputeMd5(first, &key);
  // The inner hash enters as its 16 raw bytes, not as 32 hex digits; the other form would give a
  // different HA1.
  std::string session(reinterpret_cast<const char*>(key.data()), key.size());
  session.append(":").append(nonce).append(":").append(cnonce);
  return Md5Hex(session);
}

HashHex DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                           std::string_view cnonce, std::string_view qop, std::string_view method,
                           std::string_view uri, std::string_view entityHash) {
  std::string a2;
  a2.append(method).append(":").append(uri);
  // Only auth-int brings the entity hash into A2; for auth the argument is ignored.
  if (IEquals(qop, "auth-int")) a2.append(":").append(entityHash);
  HashHex ha2 = Md5Hex(a2);
  std::string r;
  r.append(ha1).append(":").append(nonce).append(":");
  // Without a qop the hash covers just HA1:nonce:HA2, the older form of the scheme. With one,
  // count, cnonce and qop go in between, and the server must see the same three values in the
  // header.
  if (!qop.empty()) r.append(nonceCount).append(":").append(cnonce).append(":").append(qop).append(":");
  r.append(View(ha2));
  return Md5Hex(r);
}

// Gives 32 hex digits from 16 random bytes, or an empty string when the generator fails.
// BuildDigestAuthorization refuses an empty cnonce, so the failure does not go out as a header.
std::string GenerateCNonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return BytesToHex(bytes.data(), bytes.size());
}

// Returns an empty string when an input is refused. The password is not checked because it enters
// only the hash, never the header text.
std::string BuildDigestAuthorization(const DigestAnswerInput& in, const DigestChallenge& challenge) {
  if (!SafeText(in.user) || !SafeText(in.uri) || !SafeText(in.cnonce) || in.cnonce.empty() || in.uri.empty())
    return {};
  // The challenge was checked when it was read; a record filled by hand is checked here.
  if (!SafeText(challenge.realm) || !SafeText(challenge.nonce) || !SafeText(challenge.opaque)) return {};
  // Eight hex digits and the terminator: count 1 becomes 00000001. The same text goes into the
  // hash and the header, where a difference would spoil the answer.
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", in.nonceCount);
  constexpr std::string_view kQop = "auth";
  // The answer is computed with MD5 and qop auth; the algorithm and qop stored in the challenge
  // are not read here.
  HashHex ha1 = DigestCalcHA1("md5", in.user, challenge.realm, in.password, challenge.nonce, in.cnonce);
  HashHex response = DigestCalcResponse(View(ha1), challenge.nonce, nc, in.cnonce, kQop, in.method, in.uri, "");
  std::string v = "Digest username=\"";
  v.append(in.user).append("\", realm=\"").append(challenge.realm);
  v.append("\", nonce=\"").append(challenge.nonce).append("\", uri=\"").append(in.uri).append("\", ");
  if (in.withAlgorithm) v.append("algorithm=MD5, ");
  v.append("qop=auth, nc=").append(nc).append(", cnonce=\"").append(in.cnonce);
  v.append("\", response=\"").append(View(response)).append("\"");
  // The opaque value goes back unchanged, and is left out when the challenge had none.
  if (!challenge.opaque.empty()) v.append(", opaque=\"").append(challenge.opaque).append("\"");
  return v;
}

}  // namespace netdev
