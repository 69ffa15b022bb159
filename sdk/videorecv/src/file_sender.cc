// The file sender (see file_sender.h).
#include "file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bulk_link.h"
#include "equip_session.h"
#include "platform/log.h"
#include "sdk_env.h"

namespace videorecv {

namespace {

// Exactly size bytes at offset; false when the file ends first or fails.
bool ReadAt(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    // pread may deliver less than asked, hence the loop. It takes an explicit offset, so
    // m_position alone decides where reading goes on.
    ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int32_t CFileSender::Start(const char* path, uint32_t message, platform::HWND window) {
  std::lock_guard<std::mutex> g(m_lock);
  // One sender per session: a file still being sent is stopped first, so no two threads share the
  // connections.
  EndThread();
  // The sender thread reads these fields without the lock, so they may change only now that
  // EndThread has joined it.
  m_message = message;
  m_window.Reset(window);
  m_position = 0;
  // EndThread left the flag set; without this reset the connects and the new thread would give up
  // at once.
  m_stop = false;
  // A null path therefore still ends the file being sent before it.
  if (!path) return 0;
  m_file = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (m_file < 0 || ::fstat(m_file, &st) != 0) {
    CloseAll();
    return 0;
  }
  const PK_LoginInfo& info = m_session.Info();
  const std::string address = DeviceAddress(info);
  // Two connections to the same port: m_video carries the video frames, m_other the rest.
  if (!m_video.Connect(address.c_str(), kDecoderFeedPort, kConnectLimitMs, &m_stop) ||
      !m_other.Connect(address.c_str(), kDecoderFeedPort, kConnectLimitMs, &m_stop)) {
    CloseAll();
    return 0;
  }
  Packet276 login = BuildLoginPacket(kLoginDecoderFeed, 0, info.szUserName, info.szPassword, 0,
                                     info.bAlarmConnect ? 1 : 0);
  if (m_video.SendAll(login.data(), login.size()) != static_cast<int>(login.size())) {
    CloseAll();
    return 0;
  }
  NETDEV_LOGD("send userInfo to videoServer ok");
  if (m_other.SendAll(login.data(), login.size()) != static_cast<int>(login.size())) {
    CloseAll();
    return 0;
  }
  NETDEV_LOGD("send userInfo to audioServer ok");
  m_position = kFrameFileHeaderSize;
  m_size = static_cast<uint64_t>(st.st_size);
  try {
    if (!m_frame) m_frame = std::make_unique<uint8_t[]>(kFrameDataMax);
    // Started last, when the file, its size and both connections are ready, because the thread
    // uses them straight away.
    m_thread = std::thread([this] { Run(); });
  } catch (...) {
    CloseAll();
    return 0;
  }
  return 1;
}

int32_t CFileSender::Stop() {
  // A start still connecting gives up at once.
  m_stop = true;
  m_video.Shutdown();
  m_other.Shutdown();
  // Start holds this lock while it connects, so the flag and the shutdowns above must come first
  // or Stop would wait the connects out.
  std::lock_guard<std::mutex> g(m_lock);
  EndThread();
  m_window.Reset();
  return 1;
}

// Call with m_lock held and not from the sender thread, which cannot join itself.
void CFileSender::EndThread() {
  m_stop = true;
  // Every wait of the thread (its pace, a slice that does not go out) ends at the stop or the
  // shutdown, so the join is short.
  m_video.Shutdown();
  m_other.Shutdown();
  if (m_thread.joinable()) m_thread.join();
  // Closing waits for the join, as the thread may be using the descriptors until then. A thread
  // that ended by itself also leaves them open until this point.
  CloseAll();
}

void CFileSender::CloseAll() {
  m_video.Close();
  m_other.Close();
  if (m_file >= 0) ::close(m_file);
  // Lets CloseAll run again, as it does when a Start follows a failed one, without closing a
  // reused descriptor.
  m_file = -1;
}

bool CFileSender::ReadRecord(FrameRecordHeader& header) {
  // Eight bytes or fewer left count as the end: position 992 in a file of 1000 stops here.
  if (m_position + 8 >= m_size) return false;
  uint8_t bytes[kFrameRecordHeaderSize];
  if (!ReadAt(m_file, bytes, sizeof bytes, m_position)) return false;
  header = *ParseFrameRecordHeader(bytes);
  // Checked before the read because m_frame holds just kFrameDataMax bytes.
  if (header.length > kFrameDataMax) return false;
  if (!ReadAt(m_file, m_frame.get(), header.length, m_position + sizeof bytes)) return false;
  m_position += sizeof bytes + header.length;
  return true;
}

bool CFileSender::SendFrame(KlepSocket& socket, const FrameRecordHeader& header) {
  // Used for the log line alone; Run does the pacing.
  const int timer = static_cast<int>(header.timeStamp - m_lastStamp);
  const bool sent = SendSlices(socket, {m_frame.get(), header.length}, {0, header.length, 0, header.kind, header.timeStamp},
                               false, [&](size_t bytes, size_t slice) {
                                 NETDEV_LOGD("send %d: slice_size:%d, slice_num:%d, timer:%d",
                                             static_cast<int>(kSlicePacketSize), static_cast<int>(bytes),
                                             static_cast<int>(slice), timer);
                               });
  m_lastStamp = header.timeStamp;
  return sent;
}

void CFileSender::Run() {
  FramePace pace[2];  // kind 0, every other kind
  int lastError = 0;
  while (!m_stop.load()) {
    FrameRecordHeader header;
    if (!ReadRecord(header)) {
      NETDEV_LOGD("NetDecoder readOneFrame error");
      // Posted for a damaged or cut record as well as for the end of the file, but not after a
      // stop or a failed send.
      if (platform::IsWindow(m_window.Get())) platform::PostMessage(m_window.Get(), m_message, 0, 0);
      return;
    }
    NETDEV_LOGD("%s", header.tag);
    if (header.kind == kFrameKindHeader) {
      NETDEV_LOGD("ignore decode head 200");
      continue;
    }
    FramePace& p = pace[header.kind == kFrameKindVideo ? 0 : 1];
    while (!m_stop.load() && !p.Due(header.timeStamp, Env().TickMs())) Env().Sleep(kFileSenderPaceStepMs);
    if (m_stop.load()) break;
    // Kinds above 1 wait on the second pace but do not advance it.
    if (header.kind <= 1) p.Sent(header.timeStamp, Env().TickMs());
    if (!SendFrame(header.kind == kFrameKindVideo ? m_video : m_other, header)) {
      lastError = errno;
      break;
    }
    Env().Sleep(1);
  }
  NETDEV_LOGD("ThreadFileSend exit:%d", lastError);
}

}  // namespace videorecv
