#include "framework_b/profile_parser_2012.h"

namespace fwb {

int CProfileParser2012::SplitKeyValue(const char* text, char* keyOut, int keySize, char* valueOut,
                                      int valueSize) const {
  // Generation A's split looks for the separator within keySize characters; one less here leaves
  // the key field a character to spare. Its value already stops at ',' and at valueSize - 1.
  if (keySize <= 1) return 0;
  return generic::CProfileParser::SplitKeyValue(text, keyOut, keySize - 1, valueOut, valueSize);
}

}  // namespace fwb
