// The key=value parser of the 2012 build: generation A's lookups over a source text, with the
// separators settable and the value terminators fixed (line feed, carriage return, '#', '&', ',',
// ';', '@'). Its SplitKeyValue never writes past the fields it is given: the separator is looked
// for within the first key size - 1 characters and a longer value is cut.
#pragma once

#include "framework_a/profile_parser.h"

namespace fwb {

class CProfileParser2012 : private generic::CProfileParser {
 public:
  // Separators '=' and ',', an empty source text and an empty profile list.
  CProfileParser2012() = default;

  // Replaces both separators; the terminators stay.
  void SetSeparators(char separator, char listSeparator) {
    generic::CProfileParser::SetSeparators(separator, listSeparator, nullptr);
  }
  int IsTerminator(char c) const { return generic::CProfileParser::IsTerminator(c); }
  // "key=value" at the start of text (after white space): 1 with the key (blanks before the
  // separator kept) and the value up to a terminator, at most valueSize - 1 characters; 0 when no
  // separator comes within the first keySize - 1 characters or a field is missing.
  int SplitKeyValue(const char* text, char* keyOut, int keySize, char* valueOut, int valueSize) const;

  using generic::CProfileParser::FindKey;
  using generic::CProfileParser::GetIntValue;
  using generic::CProfileParser::GetIntValueOr;
  using generic::CProfileParser::GetListValue;
  using generic::CProfileParser::GetValue;
  using generic::CProfileParser::GetValueIndex;
  using generic::CProfileParser::MatchKey;

  using generic::CProfileParser::AddProfile;
  using generic::CProfileParser::GetProfile;
  using generic::CProfileParser::GetProfileCount;
  using generic::CProfileParser::RemoveAllProfiles;
  using generic::CProfileParser::RemoveProfile;

  using generic::CProfileParser::m_bstrText;
  using generic::CProfileParser::m_cListSeparator;
  using generic::CProfileParser::m_cSeparator;
};

}  // namespace fwb
