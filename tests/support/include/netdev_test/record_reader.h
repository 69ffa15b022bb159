// A host that reads an object's stream records on a thread of its own, as a host's player does
// while the object streams: the records' copies go through CopyVideoParams and CopyAudioParams,
// so a driver thread that rewrites a record with plain stores meanwhile is a data race the
// ThreadSanitizer build reports.
#pragma once

#include <atomic>
#include <thread>

#include "devbase/netdev_interfaces.h"
#include "devbase/netdev_types.h"

namespace netdev_test {

class RecordReader {
 public:
  explicit RecordReader(IQVNetDevSrcCtrl* source)
      : m_thread([this, source] {
          while (!m_stop.load()) {
            if (const _tagAudioParams* a = source->GetAudioParams()) m_last = CopyAudioParams(*a).wfx.nSamplesPerSec;
            if (const _tagVideoParams* v = source->GetVideoParams()) m_last = m_last + CopyVideoParams(*v).nExtraDataLen;
            ++m_reads;
          }
        }) {}
  ~RecordReader() { Stop(); }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Waits until the thread has read at least n times, so a test knows the reads overlap what it
  // does next.
  void WaitForReads(long n) const {
    while (m_reads.load() < n) std::this_thread::yield();
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  long Reads() const { return m_reads.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_reads{0};
  volatile uint32_t m_last = 0;  // keeps the copies from being left out
  std::thread m_thread;
};

}  // namespace netdev_test
