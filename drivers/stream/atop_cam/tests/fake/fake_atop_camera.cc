/*
 * Builds Atop frames and pushes them from a scripted TCP server to whoever connects.
 */
#include "fake_atop_camera.h"

#include <chrono>
#include <thread>

namespace fakes {

std::string AtopFrame(const std::string& payload, unsigned char byteFifteen) {
  std::string header(22, '\0');
  const uint32_t n = static_cast<uint32_t>(payload.size());
  // Lowest byte first: 300 is 0x012C, so the header begins 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
  header[15] = static_cast<char>(byteFifteen);
  return std::string("\x55\xAA", 2) + header + payload;
}

std::string AtopPicture(int sourceFormat, size_t length) {
  // At least five bytes, since p[4] is written below.
  std::string p(length < 5 ? 5 : length, '\x11');
  p[0] = 0, p[1] = 0, p[2] = static_cast<char>(0x80), p[3] = 0x02;
  // The format takes bits 2 to 4: format 4 gives 0x10.
  p[4] = static_cast<char>((sourceFormat & 7) << 2);
  return p;
}

AtopCamera::AtopCamera(std::string opening, std::string repeated, int port)
    : m_opening(std::move(opening)),
      m_repeated(std::move(repeated)),
      m_server(
          [this](netdev_test::TcpConnection& c) {
            if (!c.Send(m_opening)) return;
            // With nothing to repeat, the connection stays open and silent until dropped.
            if (m_repeated.empty()) {
              c.WaitForDrop();
              return;
            }
            int faults = 0;
            while (!c.Dropped() && c.Send(m_fault.Next(m_repeated, &faults)))
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          },
          port) {}

}  // namespace fakes
