// Fuzz target of the reply readers: the first byte picks the rule, the text up to the first NUL is
// the key (for the delimited cut: key, opening and closing texts parted by \x01) and the rest the
// reply. Every value any variant gives lies inside the reply, and a key found without a rule lies
// where the reply holds it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/reply_readers.h"

namespace {

void Inside(std::string_view reply, std::optional<std::string_view> value) {
  if (!value) return;
  if (value->data() < reply.data() || value->data() + value->size() > reply.data() + reply.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view key = text.substr(0, nul), reply = text.substr(nul + 1);
  netdev::KeyRule rule;
  rule.ignoreCase = pick & 1;
  rule.itemStarts = pick & 2 ? "&\r\n" : "";
  rule.notAfter = pick & 4 ? 'J' : 0;
  rule.separator = pick & 8 ? "=" : pick & 16 ? "=\"" : "";
  rule.searchOn = pick & 32;
  Inside(reply, netdev::ValueAfter(reply, key, rule));
  Inside(reply, netdev::SpacedValue(reply, key, rule));
  Inside(reply, netdev::QuotedValue(reply, key, rule));
  Inside(reply, netdev::LineValue(reply, key, rule));
  if (const size_t at = netdev::FindReplyKey(reply, key); at != std::string_view::npos) {
    if (at < key.size() || reply.substr(at - key.size(), key.size()) != key) std::abort();
  }
  // The key's text split at \x01 names the delimited cut's key, opening and closing texts.
  const size_t one = key.find('\x01');
  const std::string_view cutKey = key.substr(0, one);
  const std::string_view delimiters = one == std::string_view::npos ? std::string_view() : key.substr(one + 1);
  const size_t two = delimiters.find('\x01');
  const std::string_view before = delimiters.substr(0, two);
  const std::optional<std::string_view> after =
      two == std::string_view::npos ? std::nullopt : std::optional<std::string_view>(delimiters.substr(two + 1));
  netdev::DelimiterRule cut;
  cut.lead = static_cast<netdev::DelimiterRule::Lead>(pick & 3);
  cut.quote = static_cast<netdev::DelimiterRule::Quote>((pick >> 2) & 3);
  cut.beforeFromKey = pick & 16;
  cut.emptyAfterCounts = pick & 32;
  cut.trimBeforeAfter = pick & 64;
  cut.wordSkipsWhite = pick & 128;
  cut.afterMissingFails = before.size() & 1;
  cut.emptyWordFails = cutKey.size() & 1;
  Inside(reply, netdev::DelimitedValue(reply, cutKey, before, after, cut));
  (void)netdev::NumberAfter(reply, key);
  if (const auto word = netdev::WordAfter(reply, key, 63); word && (word->empty() || word->size() > 63)) std::abort();
  return 0;
}
