// What the ONVIF message tests share: the saved replies of tests/testdata/onvif and the envelope
// the request builders wrap their bodies in.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace onvif {

// The saved reply <name>; empty when there is none.
inline std::string Fixture(const char* name) {
  std::ifstream in(std::string(ONVIF_TESTDATA_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline constexpr const char* kEnvelopeOpen =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<soap:Body>";
inline constexpr const char* kEnvelopeClose = "</soap:Body></soap:Envelope>";

}  // namespace onvif
