// Texts of the discovery result codes.
#include <iterator>

#include "encp/encp_types.h"

// Uses the result code as an index into the fixed texts, so their order must follow the code
// values; a negative code or one past the end gives null.
const char* encp_ResultText(int code) {
  static constexpr const char* kTexts[] = {
      "OK",
      "General Error",
      "This feature is not implemented",
      "encp_Initialise() has not been called",
      "One or more arguments are invalid",
      "Ran out of memory",
      "Socket error",
      "No such class id supported",
      "HENCPITEM handler is not correct",
  };
  return code >= 0 && code < int(std::size(kTexts)) ? kTexts[code] : nullptr;
}
