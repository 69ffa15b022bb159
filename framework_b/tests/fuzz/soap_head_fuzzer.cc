// Fuzz target: the reply head scan, the declaration search and the body read over one input that
// a peer sent and then closed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework_b/soap_exchange.h"
#include "peer_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const int fd = netdev::fuzz::PeerSent(data, size);
  if (fd < 0) return 0;
  fwb::BlockReader reader(fd, platform::Deadline::After(1000));
  int status = 0;
  const long long length = fwb::ReadHttpHeader(reader, &status);
  if (length > 5 && length <= (1 << 20) && fwb::ReadUntilMarker(reader, "<?xml")) {
    std::string body;
    reader.Take(static_cast<size_t>(length) - 5, &body, 100);
  }
  ::close(fd);
  return 0;
}
