// CSessionTransfers: a session's bulk connections beside its command channel: the recorder's file
// list and downloads, the file sender and the talk-back sender, and the cut of a firmware update
// that runs on the caller's thread. Deleting it (with the session) ends every one of them.
#pragma once

#include <memory>

#include "file_sender.h"
#include "recorder_files.h"
#include "talk_sender.h"
#include "transfer_cutter.h"

namespace videorecv {

class CEquipSession;

class CSessionTransfers {
 public:
  explicit CSessionTransfers(CEquipSession& session) : files(session), fileSender(session), talk(session) {}
  // Cuts a firmware update first; the members then stop their threads as they are destroyed.
  ~CSessionTransfers() { cutter->CutAll(); }
  CSessionTransfers(const CSessionTransfers&) = delete;
  CSessionTransfers& operator=(const CSessionTransfers&) = delete;

  std::shared_ptr<TransferCutter> cutter = std::make_shared<TransferCutter>();
  CRecorderFiles files;
  CFileSender fileSender;
  CTalkSender talk;
};

}  // namespace videorecv
