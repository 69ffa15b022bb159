// The decoder configuration a driver names in its video record: kept unchanged for the host while
// the record can name it, and published into the record as one value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "devbase/netdev_types.h"

namespace netdev {

// The host copies the record's pointer at any time and reads the bytes after it, while the stream's
// thread (a reopen, a reconnect) may learn the configuration anew: a buffer the record has named is
// therefore never written again nor freed before the object. Each distinct configuration is kept
// once (a stream that reconnects names the one it had), so the kept bytes grow only with the
// configurations the camera has really changed to. Publish may be called on any thread.
class CVideoExtraData {
 public:
  // size bytes of data and flag into record's pExtraData, nExtraDataLen and bExtraFlag, as one
  // publication; without bytes (data null or size 0) the record names none and keeps flag.
  void Publish(_tagVideoParams& record, const BYTE* data, size_t size, BYTE flag) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!data || size == 0) {
      m_current = nullptr;
      StoreVideoExtraData(record, {nullptr, 0, flag});
      return;
    }
    const std::span<const BYTE> bytes(data, size);
    auto same = std::find_if(m_kept.begin(), m_kept.end(), [&](const std::unique_ptr<std::vector<BYTE>>& k) {
      return std::equal(k->begin(), k->end(), bytes.begin(), bytes.end());
    });
    if (same == m_kept.end()) {
      m_kept.push_back(std::make_unique<std::vector<BYTE>>(bytes.begin(), bytes.end()));
      same = std::prev(m_kept.end());
    }
    m_current = same->get();
    StoreVideoExtraData(record, {m_current->data(), static_cast<int32_t>(m_current->size()), flag});
  }
  // The bytes last published (empty when none): they stay valid and unchanged with the keeper.
  std::span<const BYTE> Current() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_current ? std::span<const BYTE>(*m_current) : std::span<const BYTE>();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<std::vector<BYTE>>> m_kept;
  std::vector<BYTE>* m_current = nullptr;
};

}  // namespace netdev
