// The recorder's file list and downloads (see recorder_files.h).
#include "recorder_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "bulk_link.h"
#include "equip_session.h"
#include "file_write.h"
#include "platform/log.h"
#include "platform/msg_target.h"
#include "sdk_env.h"

namespace videorecv {

namespace {

// A path or name the SDK keeps in its 255-character fields; a longer one would name another file.
bool FitsField(const char* text, size_t max) { return text && strnlen(text, max + 1) <= max; }

}  // namespace

CRecorderFiles::~CRecorderFiles() {
  DownloadStop();
  ListStop();
}

int32_t CRecorderFiles::ListBegin(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (OpenList(a, b, c, d)) return 1;
  // Where the caller takes the session's other notices: a queue of this library's own would reach
  // no program that loads it. Told once the list's lock is released, so the hook may call any
  // export, this list's own next entry and stop included.
  m_session.Deliver(WM_PK_FILELIST, 2, 0);
  return 0;
}

bool CRecorderFiles::OpenList(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  std::lock_guard<std::mutex> g(m_listLock);
  m_listStop = false;
  m_query = FileListQueryOf(a, b, c, d);
  const PK_LoginInfo& info = m_session.Info();
  bool ok = ConnectAndLogin(m_list, info, 0, kLoginFileList, Env().Now(), 0, &m_listStop) &&
            LoginAccepted(m_list, kFileListLoginWaitMs);
  if (ok) {
    // What the login answer left behind is not part of the list's answer.
    m_list.Drain();
    Packet276 request = BuildFileListRequest(kFileListOpen, m_query);
    ok = m_list.SendAll(request.data(), request.size()) == static_cast<int>(request.size());
  }
  if (ok) {
    uint8_t reply[kFileListReplyMax] = {};
    int n = RecvReply(m_list, reply, sizeof reply, kFileListReplyWaitMs, [](size_t) { return kHeaderSize; });
    ok = n > 0 && ReplyAccepted({reply, static_cast<size_t>(n)}, kFileListOpened);
  }
  if (!ok) m_list.Close();
  return ok;
}

int32_t CRecorderFiles::ListNext(void* entry) {
  // Without a place for the entry nothing is asked, so no entry is lost.
  if (!entry) return 0;
  std::lock_guard<std::mutex> g(m_listLock);
  if (!m_list.IsOpen() || m_listStop.load()) return 0;
  // An answer that came late for an earlier request would be taken for this one's.
  if (!m_list.Drain()) return 0;
  Packet276 request = BuildFileListRequest(kFileListNext, m_query);
  if (m_list.SendAll(request.data(), kFileListNextRequestSize) != static_cast<int>(kFileListNextRequestSize)) return 0;
  uint8_t reply[kFileListReplyMax] = {};
  int n = RecvReply(m_list, reply, sizeof reply, kFileListReplyWaitMs,
                    [&](size_t got) { return FileListReplyWanted({reply, got}); });
  if (n <= 0) return 0;
  auto found = ParseFileListEntry({reply, static_cast<size_t>(n)});
  if (!found) return 0;
  std::memcpy(entry, found->data(), found->size());
  return 1;
}

int32_t CRecorderFiles::ListStop() {
  m_listStop = true;
  m_list.Shutdown();
  CloseList();
  return 1;
}

void CRecorderFiles::CloseList() {
  std::lock_guard<std::mutex> g(m_listLock);
  m_list.Close();
}

int32_t CRecorderFiles::DownloadStart(uint32_t param, const char* remoteName, const char* localPath) {
  std::lock_guard<std::mutex> g(m_downloadLock);
  if (m_downloadStarted) ListStop();
  // One download at a time: a download still running is ended first, so two threads never share
  // the socket and the file.
  EndDownloadThread();
  m_downloadParam = param;
  m_downloadStop = false;
  if (!FitsField(remoteName, kDownloadNameMax) || !FitsField(localPath, sizeof m_localPath - 1)) {
    m_progress = kDownloadStartFailed;
    return 0;
  }
  std::snprintf(m_remoteName, sizeof m_remoteName, "%s", remoteName);
  std::snprintf(m_localPath, sizeof m_localPath, "%s", localPath);

  // A longer file from an earlier download would otherwise keep its tail.
  m_file = ::open(m_localPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = m_file >= 0;
  ok = ok && ConnectAndLogin(m_download, m_session.Info(), 0, kLoginDownload, Env().Now(), 0, &m_downloadStop) &&
       LoginAccepted(m_download, kDownloadReplyWaitMs);
  if (ok) {
    m_download.Drain();
    Packet276 request = BuildDownloadRequest(m_remoteName);
    ok = m_download.SendAll(request.data(), request.size()) == static_cast<int>(request.size());
  }
  if (ok) {
    uint8_t reply[kDownloadOpenedSize] = {};
    int n = m_download.RecvUntil(reply, sizeof reply, kDownloadReplyWaitMs, [](size_t) { return kDownloadOpenedSize; });
    auto length = n > 0 ? ParseDownloadOpened({reply, static_cast<size_t>(n)}) : std::nullopt;
    ok = length.has_value();
    if (ok) m_remoteLength = *length;
  }
  if (ok) {
    m_progress = 0;
    try {
      m_downloadThread = std::thread([this] { DownloadThread(); });
      m_downloadStarted = true;
      return 1;
    } catch (...) {
    }
  }
  m_download.Close();
  CloseDownloadFile();
  m_progress = kDownloadStartFailed;
  return 0;
}

void CRecorderFiles::DownloadThread() {
  std::array<uint8_t, kDownloadPacketSize> packet;
  uint64_t total = 0;
  const uint64_t length = m_remoteLength;
  while (!m_downloadStop.load()) {
    // Whole packets only: a recorder that trickles one still has 5 s for it.
    int n = m_download.RecvUntil(packet.data(), packet.size(), kDownloadDataWaitMs,
                                 [](size_t) { return kDownloadPacketSize; });
    if (m_downloadStop.load()) break;
    if (n < static_cast<int>(packet.size())) {
      EndDownload(kDownloadBroken);
      return;
    }
    DownloadPacket p = ParseDownloadPacket(packet);
    if (p.kind == DownloadPacket::Kind::Other) continue;
    if (p.kind == DownloadPacket::Kind::Malformed || !WriteAll(m_file, p.data.data(), p.data.size())) {
      EndDownload(kDownloadBroken);
      return;
    }
    total += p.data.size();
    const int32_t percent = DownloadPercent(total, length);
    if (percent == 100) {
      EndDownload(100);
      return;
    }
    m_progress = percent;
    NETDEV_LOGD("slicesize:getfile:Filelenth=%d:%d:%d .. %d write =%d", static_cast<int>(p.data.size()),
                static_cast<int>(total), static_cast<int>(length), percent, static_cast<int>(p.data.size()));
  }
  // A stop ends the download as its completion does.
  EndDownload(100);
}

void CRecorderFiles::EndDownload(int32_t progress) {
  m_download.Close();
  CloseDownloadFile();
  m_progress = progress;
}

void CRecorderFiles::CloseDownloadFile() {
  if (m_file >= 0) ::close(m_file);
  m_file = -1;
}

int32_t CRecorderFiles::DownloadStop() {
  // A start still connecting or waiting for its answers gives up at once.
  m_downloadStop = true;
  m_download.Shutdown();
  std::lock_guard<std::mutex> g(m_downloadLock);
  EndDownloadThread();
  m_downloadParam = 0;
  m_downloadStarted = true;
  m_progress = 0;
  return 1;
}

void CRecorderFiles::EndDownloadThread() {
  m_downloadStop = true;
  // Every wait of the thread ends when its socket is shut down, so the join is short.
  m_download.Shutdown();
  if (m_downloadThread.joinable()) m_downloadThread.join();
  m_download.Close();
  CloseDownloadFile();
}

}  // namespace videorecv
