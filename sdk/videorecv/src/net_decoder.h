// The recorder's network decoder: the command that starts it (with a name the recorder reads) and
// the one that stops it, on the session's command connection.
#pragma once

#include <cstdint>

namespace videorecv {

class CEquipSession;

inline constexpr uint32_t kNetDecoderReplyWaitMs = 5000;

// 1 when the recorder accepted (Status 0, 0xD0014), 0 when the request could not be sent or the
// answer refused or did not come.
int32_t NetDecoderCommand(CEquipSession& session, bool start, const char* name);

}  // namespace videorecv
