// The fake encp search responder.
#include "encp_discovery_responder.h"

namespace netdev_test {

namespace {

// The length has a single byte, so a text must stay within 255 bytes for its count to be right. An
// empty text is one 0 byte.
void PutText(std::string* out, const std::string& text) {
  out->push_back(char(uint8_t(text.size())));
  out->append(text);
}

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(char(uint8_t(v >> (8 * i))));
}

}  // namespace

// The three-part variable texts shift everything behind them, which is why the tail is located
// from the end. The default description comes to 88 bytes, so bytes 5 and 6 become 0x58 and 0x00.
std::string EncpDescriptionBytes(const EncpDescription& d) {
  std::string out = "ENCP";
  out.push_back(char(d.version));
  out.append(2, '\0');  // length, filled in below
  out.push_back(char(d.type));
  out.push_back('\0');
  out.append(d.mac.begin(), d.mac.end());
  out.push_back(char(d.mode));
  out.push_back('\0');
  PutText(&out, d.model);
  PutText(&out, d.text2);
  PutText(&out, d.text3);
  out.append(d.addresses.begin(), d.addresses.end());
  PutText(&out, d.pppoeUser);
  PutText(&out, d.pppoePassword);
  PutText(&out, d.pppoeText3);
  PutLe32(&out, d.value32);
  out.push_back(char(d.value8));
  out.append(d.address2.begin(), d.address2.end());
  // The tail the devices append: status byte at L-31, HTTP port at L-24, a 20-byte block at L-20.
  out.push_back(char(d.status));
  out.append(6, '\0');
  PutLe32(&out, d.httpPort);
  out.append(20, '\0');
  // Can be set only now that the size is final; low byte first.
  out[5] = char(uint8_t(out.size()));
  out[6] = char(uint8_t(out.size() >> 8));
  return out;
}

EncpDiscoveryResponder::EncpDiscoveryResponder(int port) {
  UdpResponder::Options options;
  options.port = port;
  options.anyAddress = true;
  m_udp = std::make_unique<UdpResponder>(
      [this](const UdpDatagram& d) {
        // The handler shares m_replies with SetReplies. It returns a copy of the list, which stays
        // in place for later searches; other datagrams, including ones under four bytes, get no
        // reply.
        std::lock_guard lock(m_mutex);
        return d.bytes.compare(0, 4, "ADCT") == 0 ? m_replies : std::vector<std::string>{};
      },
      options);
}

void EncpDiscoveryResponder::SetReplies(std::vector<std::string> replies) {
  std::lock_guard lock(m_mutex);
  m_replies = std::move(replies);
}

}  // namespace netdev_test
