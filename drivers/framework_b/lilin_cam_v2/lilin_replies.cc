// Texts of LILIN cameras and their UPnP descriptions.
#include "lilin_replies.h"

#include <cstdlib>

#include "framework_a/cgi_request.h"

namespace lilin {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first place of key in reply that no further digit follows; npos when none.
size_t FindInputKey(std::string_view reply, std::string_view key) {
  for (size_t at = reply.find(key); at != std::string_view::npos; at = reply.find(key, at + 1)) {
    const size_t next = at + key.size();
    if (next >= reply.size() || !IsDigit(reply[next])) return at;
  }
  return std::string_view::npos;
}

std::string InputKey(int n) { return "input" + std::to_string(n); }

}  // namespace

std::string CutModelAtNumber(std::string model, std::string_view number) {
  if (number.empty() || model.size() < 2) return model;
  size_t at = model.find(number, 1);
  if (at == std::string::npos) return model;
  if (model[at - 1] == '-') --at;
  model.resize(at);
  return model;
}

int CountInputs(std::string_view reply) {
  int n = 0;
  while (n < kMaxInputs && FindInputKey(reply, InputKey(n + 1)) != std::string_view::npos) ++n;
  return n;
}

std::optional<int> InputState(std::string_view reply, int index) {
  if (index < 0 || index >= kMaxInputs) return std::nullopt;
  // The value is cut as the framework cuts every value of this camera's replies.
  const std::string key = InputKey(index + 1);
  const size_t at = FindInputKey(reply, key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string rest(reply.substr(at));
  char value[1024] = {};
  if (FAILED(generic::CutReplyValue(generic::ReplyCut::kFrameworkB, rest.c_str(), key.c_str(), "=", "\n", value,
                                    sizeof value)))
    return std::nullopt;
  return std::atoi(value);
}

std::string TalkBackHead(std::string_view host, std::string_view basicAuth) {
  std::string head = "POST /sendaudio HTTP/1.1\r\nUser-Agent: KorvelVision\r\nHost: ";
  head += host;
  head += "\r\nContent-Type: audio/basic\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\nAuthorization: Basic ";
  head += basicAuth;
  head += "\r\n\r\n";
  return head;
}

}  // namespace lilin
