// Camera replies through the generic class's readers: the property convention, reply values, the
// key=value parser and the Digest challenge.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework_a/cgi_request.h"
#include "framework_a/profile_parser.h"

// Feeds one arbitrary input as a camera reply to the value cutter, the profile parser and the
// Digest answer builder. No result is checked, so a run shows a problem by crashing, hanging or
// tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy adds the terminating zero that the c_str() calls below need; the fuzzer's data has
  // none.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  char out[64];
  using generic::ReplyCut;
  for (ReplyCut cut : {ReplyCut::kGenerationA, ReplyCut::kCgiProperty, ReplyCut::kSecondVersion,
                       ReplyCut::kFrameworkB, ReplyCut::kFrameworkB2012, ReplyCut::kOlderForm}) {
    generic::CutReplyValue(cut, reply.c_str(), "Model=", "", "\r\n", out, sizeof out);
    generic::CutReplyValue(cut, reply.c_str(), "<m>", nullptr, "</m>", out, sizeof out);
    generic::CutReplyValue(cut, reply.c_str(), "", "", "", out, sizeof out);
    generic::CutReplyValue(cut, reply.c_str(), "Preset.1.Name", "=", nullptr, out, sizeof out);
    // A capacity of 1 leaves room for nothing but a terminator.
    generic::CutReplyValue(cut, reply.c_str(), nullptr, nullptr, "\"", out, 1);
  }
  generic::CProfileParser parser('=', ',', nullptr);
  parser.GetValue(reply.c_str(), "Profile.1.Name", out, sizeof out);
  parser.GetValueIndex(reply.c_str(), "codec", "H.264,MJPEG");
  // Sixteen bytes each, so longer keys and values meet the size limit.
  char key[16], value[16];
  parser.SplitKeyValue(reply.c_str(), key, sizeof key, value, sizeof value);
  generic::DigestAuthorizationFor(reply, "u", "p", generic::kCgiGet, "a.cgi", "0a");
  return 0;
}
