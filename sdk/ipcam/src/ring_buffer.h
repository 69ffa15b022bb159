// CRingBuffer: the circular byte store a camera's stream reader collects stream bytes in before it
// cuts frames out of them. Used by one reader thread; takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CRingBuffer {
 public:
  explicit CRingBuffer(unsigned size = 0) { Init(size); }
  ~CRingBuffer() { delete[] m_pStart; }
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // Discards the content and any storage; size 0 leaves the buffer without storage. False when
  // the storage cannot be had (the buffer is then without storage).
  bool Init(unsigned size);
  void Reset();
  bool HasStorage() const { return m_pStart != nullptr; }
  unsigned Used() const { return m_nUsed; }
  unsigned Free() const { return m_nCapacity - m_nUsed; }

  // Where a receive may write; ContiguousFree bytes fit there in one run (never past the end of
  // the storage). An empty buffer starts over at the beginning of its storage.
  char* GetWritePointer() const { return m_pWrite; }
  unsigned ContiguousFree();
  // Announces n bytes received at GetWritePointer; nothing when fewer than n bytes are free.
  void CommitWrite(unsigned n);
  // False, nothing copied: no storage, null data, length 0 or too little room.
  bool Write(const void* data, unsigned length);
  // False, nothing done: no storage, null destination, length 0 or fewer bytes held.
  bool Read(void* destination, unsigned length);
  // The byte index places after the oldest unread one; 0 when index is not below Used().
  char PeekAt(unsigned index) const;
  // The unread bytes as one run, to be read in place until the next change. Bytes that wrap past
  // the end are first turned round to the start of the storage, so only a wrapped run is moved.
  std::span<const uint8_t> Unread();
  // Drops min(n, Used()) bytes; false only without storage.
  bool Skip(unsigned n);

 private:
  void Advance(char*& position, unsigned n) const;

  char* m_pStart = nullptr;
  char* m_pEnd = nullptr;
  char* m_pWrite = nullptr;
  char* m_pRead = nullptr;
  unsigned m_nCapacity = 0;
  unsigned m_nUsed = 0;
};
