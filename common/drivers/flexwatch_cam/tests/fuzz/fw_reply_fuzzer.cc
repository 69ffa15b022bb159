// Fuzz target of every reader of a FlexWATCH CGI reply, the Digest challenge with the device realm
// and the UPnP texts the search reads, over one input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fw_digest.h"
#include "fw_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (auto model = flexwatch::ParseModelReply(reply)) (void)flexwatch::LookupFwModel(*model);
  for (const char* key : {"Model=", "FRAMERATE=", "HUE="})
    for (int base : {10, 16}) (void)flexwatch::ReadKeyNumber(reply, key, base);
  const flexwatch::FwStreamSettings settings = flexwatch::ParseStreamSettings(reply);
  if (settings.camCount < 1) std::abort();
  if (settings.frameRate) (void)flexwatch::FwFrameRate(*settings.frameRate, size & 1);
  (void)flexwatch::ParseImageSettings(reply);
  if (auto url = flexwatch::ParsePresentationUrl(reply)) {
    if (url->port < 0 || url->port > 65535) std::abort();
  }
  if (flexwatch::SearchLabel(reply).size() > 12 + 31) std::abort();
  if (auto challenge = flexwatch::ParseFwDigestChallenge(reply)) {
    const std::string answer =
        flexwatch::BuildFwDigestAuthorization(1, "/cgi-bin/fwsysget.cgi", "admin", "pw", *challenge, "0a4f113b");
    if (answer.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
