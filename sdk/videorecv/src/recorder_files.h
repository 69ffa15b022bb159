// CRecorderFiles: a session's connections to the recorder's stored files: the file list, read
// entry by entry on the caller's thread, and one download at a time on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "klep_socket.h"
#include "transfer_packets.h"
#include "videorecv_sdk.h"

namespace videorecv {

class CEquipSession;

// Download progress values besides 0..100.
inline constexpr int32_t kDownloadStartFailed = -1;
inline constexpr int32_t kDownloadBroken = -2;
// Waits of the bulk exchanges, ms.
inline constexpr uint32_t kFileListLoginWaitMs = 2000;
inline constexpr uint32_t kFileListReplyWaitMs = 3000;
inline constexpr uint32_t kDownloadReplyWaitMs = 3000;
inline constexpr uint32_t kDownloadDataWaitMs = 5000;

class CRecorderFiles {
 public:
  explicit CRecorderFiles(CEquipSession& session) : m_session(session) {}
  // Stops a download (as DownloadStop) and closes the list connection.
  ~CRecorderFiles();
  CRecorderFiles(const CRecorderFiles&) = delete;
  CRecorderFiles& operator=(const CRecorderFiles&) = delete;

  // Opens the list connection and asks for the list; 1 on success. On failure WM_PK_FILELIST
  // (wParam 2, lParam 0) goes to the session's window and hook, and 0.
  int32_t ListBegin(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  // Copies the next 264-byte entry into entry; 1 when one came, 0 otherwise (NULL: 0, nothing asked).
  int32_t ListNext(void* entry);
  // Closes the list connection (a ListNext waiting on another thread returns 0 at once); 1.
  int32_t ListStop();

  // Downloads remoteName into localPath, truncating an existing file; 1 when the thread runs,
  // 0 (progress -1) when a file, connection or login step failed.
  int32_t DownloadStart(uint32_t param, const char* remoteName, const char* localPath);
  // Ends the download and waits for its thread (its waits are woken); progress 0 after; 1.
  int32_t DownloadStop();
  // 0..100, kDownloadStartFailed or kDownloadBroken.
  int32_t DownloadPos() const { return m_progress.load(); }

 private:
  // ListBegin's connection, login and open request under the list's lock; false (the connection
  // closed) when a step failed.
  bool OpenList(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  void CloseList();
  void DownloadThread();
  // Ends a running download thread and closes its socket and file.
  void EndDownloadThread();
  // The end of a download seen by its thread: socket and file closed, progress set.
  void EndDownload(int32_t progress);
  void CloseDownloadFile();

  CEquipSession& m_session;

  // The list: ListBegin, ListNext and ListStop's close are serialised; ListStop first wakes a
  // waiting ListNext by shutting the socket down.
  std::mutex m_listLock;
  KlepSocket m_list;
  std::atomic<bool> m_listStop{false};
  FileListQuery m_query;

  // The download: starts and stops are serialised; the thread owns socket and file while it runs.
  std::mutex m_downloadLock;
  std::thread m_downloadThread;
  bool m_downloadStarted = false;  // a download thread was started before
  std::atomic<bool> m_downloadStop{false};
  uint32_t m_downloadParam = 0;
  char m_remoteName[256] = {};
  char m_localPath[256] = {};
  KlepSocket m_download;
  int m_file = -1;
  uint32_t m_remoteLength = 0;
  std::atomic<int32_t> m_progress{0};
};

}  // namespace videorecv
