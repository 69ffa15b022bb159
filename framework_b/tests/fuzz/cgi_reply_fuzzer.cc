// Fuzz target: a camera's CGI reply through the value cuts of every request form and the Digest
// answer to its challenge. The input's first three lines are the patterns; the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework_b/cgi_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string fields[3];
  for (std::string& f : fields) {
    const size_t eol = text.find('\n');
    if (eol == std::string::npos) break;
    f = text.substr(0, eol);
    text.erase(0, eol + 1);
  }
  // The reply is a C string to the cuts, as it is in a reply buffer.
  const std::string reply = text.c_str();
  char out[64];
  using generic::ReplyCut;
  for (ReplyCut cut : {ReplyCut::kFrameworkB, ReplyCut::kFrameworkB2012, ReplyCut::kOlderForm}) {
    generic::CutReplyValue(cut, reply.c_str(), fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), out,
                           sizeof out);
    generic::CutReplyValue(cut, reply.c_str(), fields[0].c_str(), nullptr, nullptr, out, 1);
  }
  generic::DigestAuthorizationFor(text, "u", "p", generic::kCgiPost,
                                  generic::RequestLinePath("a.cgi?x=1", generic::kCgiPost, '?'), "0a4f113b");
  return 0;
}
