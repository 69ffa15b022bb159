// Firmware update (see firmware_update.h).
#include "firmware_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "bulk_link.h"
#include "klep_socket.h"
#include "sdk_env.h"
#include "transfer_packets.h"

namespace videorecv {

namespace {

// Up to size bytes from the file position; the count, -1 on a read error.
ssize_t ReadUpTo(int fd, uint8_t* out, size_t size) {
  // Short reads are joined until size is reached, so a count below size means the end of the file
  // and a count of 0 means nothing was left.
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// One update run. The object owns the image file, the socket and the socket's entry in the cutter,
// so each way out of Run can release them through CloseAll, with the destructor as the last
// resort.
class Update {
 public:
  Update(PFN_PK_UPDATE_PROGRESS progress, void* user, TransferCutter* cutter)
      : m_progress(progress), m_user(user), m_cutter(cutter) {}
  ~Update() { CloseAll(); }

  int32_t Run(const PK_LoginInfo& info, const FirmwareCredentials& credentials, uint32_t param,
              const char* imagePath);

 private:
  void Report(int32_t stage, int32_t percent) {
    if (m_progress) m_progress(stage, percent, m_user);
  }
  // Can be called repeatedly, as each resource is marked as gone once released. The socket leaves
  // the cutter before it is closed, so the cutter holds no pointer to it afterwards.
  void CloseAll() {
    if (m_file >= 0) ::close(m_file);
    m_file = -1;
    if (m_registered) m_cutter->Remove(&m_socket);
    m_registered = false;
    m_socket.Close();
  }
  // Step 8: no confirmation.
  int32_t Unconfirmed() {
    // Everything is released before the final report, so the callback finds file and connection
    // already closed. After an error it gets stage 255 first and then this one.
    CloseAll();
    Report(kFirmwareStageFinished, 100);
    return 0;
  }
  bool SendLogin(uint32_t code, const std::string& password, const FirmwareCredentials& c) {
    FirmwareLogin login = BuildFirmwareLogin(code, c.user.c_str(), password.c_str());
    return m_socket.SendAll(login.data(), login.size()) == static_cast<int>(login.size());
  }

  PFN_PK_UPDATE_PROGRESS m_progress;
  void* m_user;
  TransferCutter* m_cutter;
  bool m_registered = false;
  KlepSocket m_socket;
  int m_file = -1;
};

int32_t Update::Run(const PK_LoginInfo& info, const FirmwareCredentials& credentials, uint32_t param,
                    const char* imagePath) {
  const std::string address = DeviceAddress(info);
  bool connected = m_socket.Connect(address.c_str(), info.wDevicePort, kConnectLimitMs,
                                    m_cutter ? &m_cutter->Cut() : nullptr);
  // m_registered is set only when Add succeeds, which keeps CloseAll from removing a socket that
  // was not added. A refused Add is handled like a failed connection.
  if (connected && m_cutter) connected = m_registered = m_cutter->Add(&m_socket);
  if (!connected) {
    Report(kFirmwareStageError, 0);
    return Unconfirmed();
  }
  // This is the sole path that returns -1, and it skips the final stage 0 report.
  if (!SendLogin(kLoginFirmware, credentials.password1, credentials)) {
    CloseAll();
    Report(kFirmwareStageError, 0);
    return -1;
  }
  Env().Sleep(100);
  // The result is not used; the run goes on to the image either way.
  SendLogin(kFirmwareSecondLogin, credentials.password2, credentials);
  Env().Sleep(100);

  struct stat st{};
  // A null path leaves -1 and ends in the same error path as a file that does not open.
  m_file = imagePath ? ::open(imagePath, O_RDONLY | O_CLOEXEC) : -1;
  // The packets carry the image size in 32 bits.
  if (m_file < 0 || ::fstat(m_file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFLL) {
    Report(kFirmwareStageError, 0);
    return Unconfirmed();
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  std::array<uint8_t, kFirmwarePacketSize> packet;
  ClearFirmwarePacket(packet);
  uint64_t sent = 0;
  for (;;) {
    // The last packet carries no image bytes; its data area still holds the ones before.
    ssize_t count = ReadUpTo(m_file, packet.data() + kFirmwareChunkOffset, kFirmwareChunkMax);
    if (count < 0) {
      // An image that cannot be read whole must not reach the recorder as a shorter one.
      Report(kFirmwareStageError, 0);
      return Unconfirmed();
    }
    // The fields are rewritten for each packet in the one reused buffer. An image of exactly two
    // chunks takes three packets, the third with count 0; an empty image takes just that one.
    SetFirmwareFields(packet, param, static_cast<uint32_t>(count), static_cast<uint32_t>(size));
    if (m_socket.SendAll(packet.data(), packet.size(), kFirmwareSendLimitMs) != static_cast<int>(packet.size())) {
      Report(kFirmwareStageError, 0);
      return Unconfirmed();
    }
    // Counts whole packets, not image bytes, so it passes size by the time the closing packet is
    // sent.
    sent += packet.size();
    Report(kFirmwareStageSending, FirmwarePercent(sent, size));
    if (count == 0) break;
  }

  Report(kFirmwareStageSent, 100);
  uint8_t reply[kLoginReplyMax] = {};
  int n = RecvReply(m_socket, reply, sizeof reply, kFirmwareReplyWaitMs, [](size_t) { return kHeaderSize; });
  // The compared code lies at bytes 4 to 7, so a full header must have arrived before it is read.
  if (n >= static_cast<int>(kHeaderSize) && GetU32(reply, 4) == kFirmwareConfirmed) {
    CloseAll();
    Report(kFirmwareStageConfirmed, 100);
    return 3;
  }
  return Unconfirmed();
}

}  // namespace

int32_t UpdateFirmware(const PK_LoginInfo& info, const FirmwareCredentials& credentials, uint32_t param,
                       const char* imagePath, PFN_PK_UPDATE_PROGRESS progress, void* user,
                       TransferCutter* cutter) {
  Update update(progress, user, cutter);
  return update.Run(info, credentials, param, imagePath);
}

}  // namespace videorecv
