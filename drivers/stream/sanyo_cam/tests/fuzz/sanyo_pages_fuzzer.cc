// Fuzz target of the SANYO readers: every reader over the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sanyo_pages.h"

// Besides crashes, this catches broken result limits: an abort marks a value that the readers
// promise never to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cookie = sanyo::ParseSessionCookie(text);
  if (cookie.text.size() != 0 && cookie.text.size() != sanyo::kCookieLength) std::abort();
  // A 45-character name and a 9-character suffix make 54, so 55 leaves one spare.
  if (const auto id = sanyo::IdentifyModelPage(text); id && id->model.size() > 55) std::abort();
  sanyo::StreamIndexOfText(text);
  if (const auto e = sanyo::ParseDiscoveryReply({data, size});
      e && e->model.size() > sanyo::kDiscoveryModelChars)
    std::abort();
  sanyo::RtspPortOfPage(text);
  sanyo::StreamNames names = sanyo::DefaultStreamNames();
  sanyo::ReadStreamNames(text, 1, &names);
  sanyo::ReadStreamNames(text, 2, &names);
  // Only the class 1 call raises the count, by at most six, and it starts at 0 in the defaults.
  if (names.count > 6) std::abort();
  sanyo::ReadCodecStreamPage(text, 0);
  sanyo::ReadRecordSetPage(text);
  sanyo::ReadH264ProtocolPage(text, CODEC_H264, true);
  sanyo::IoState io;
  sanyo::ApplyPollAnswer({data, size}, &io);
  return 0;
}
