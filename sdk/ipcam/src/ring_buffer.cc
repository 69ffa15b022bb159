/*
 * Stores bytes in one heap block with a read and a write position that wrap at its end. The
 * positions are equal both when the buffer is empty and when it is full, so m_nUsed alone tells
 * the two apart. Data enters through Write, or directly through ContiguousFree, GetWritePointer
 * and CommitWrite in that order, since ContiguousFree may move the write position. It leaves
 * through Read, Skip or the view Unread gives.
 */
#include "ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

bool CRingBuffer::Init(unsigned size) {
  delete[] m_pStart;
  // Cleared before the allocation, so a failure leaves no pointer to the freed block.
  m_pStart = m_pEnd = m_pWrite = m_pRead = nullptr;
  m_nCapacity = 0;
  m_nUsed = 0;
  if (size == 0) return true;
  m_pStart = new (std::nothrow) char[size];
  if (!m_pStart) return false;
  m_pEnd = m_pStart + size;
  m_pWrite = m_pRead = m_pStart;
  m_nCapacity = size;
  return true;
}

void CRingBuffer::Reset() {
  m_nUsed = 0;
  m_pWrite = m_pRead = m_pStart;
}

// n must not exceed the capacity. With 10 bytes of storage, position 8 and n 5, the run is 2 and
// the result is 3; n equal to the run gives the start, not m_pEnd.
void CRingBuffer::Advance(char*& position, unsigned n) const {
  const unsigned run = static_cast<unsigned>(m_pEnd - position);
  position = n >= run ? m_pStart + (n - run) : position + n;
}

unsigned CRingBuffer::ContiguousFree() {
  if (!HasStorage() || Free() == 0) return 0;
  // With nothing held the whole storage is one run; positions left in the middle would cut it.
  if (m_nUsed == 0) m_pWrite = m_pRead = m_pStart;
  if (m_pWrite == m_pEnd) m_pWrite = m_pStart;
  const unsigned run = static_cast<unsigned>(m_pEnd - m_pWrite);
  // With the read position behind, the free space reaches the end. Otherwise it stops at the read
  // position: capacity 10, read 6 and write 2 give min(4, 8) = 4.
  if (m_pRead < m_pWrite) return run;
  return std::min(Free(), run);
}

void CRingBuffer::CommitWrite(unsigned n) {
  if (!HasStorage() || n > Free()) return;
  Advance(m_pWrite, n);
  m_nUsed += n;
}

bool CRingBuffer::Write(const void* data, unsigned length) {
  if (!HasStorage() || !data || length == 0 || length > Free()) return false;
  const char* src = static_cast<const char*>(data);
  const unsigned run = static_cast<unsigned>(m_pEnd - m_pWrite);
  if (length >= run) {
    std::memcpy(m_pWrite, src, run);
    std::memcpy(m_pStart, src + run, length - run);
  } else {
    std::memcpy(m_pWrite, src, length);
  }
  Advance(m_pWrite, length);
  m_nUsed += length;
  return true;
}

bool CRingBuffer::Read(void* destination, unsigned length) {
  if (!HasStorage() || !destination || length == 0 || length > m_nUsed) return false;
  char* dst = static_cast<char*>(destination);
  const unsigned run = static_cast<unsigned>(m_pEnd - m_pRead);
  if (length >= run) {
    std::memcpy(dst, m_pRead, run);
    std::memcpy(dst + run, m_pStart, length - run);
  } else {
    std::memcpy(dst, m_pRead, length);
  }
  Advance(m_pRead, length);
  m_nUsed -= length;
  return true;
}

char CRingBuffer::PeekAt(unsigned index) const {
  if (!HasStorage() || index >= m_nUsed) return 0;
  const unsigned run = static_cast<unsigned>(m_pEnd - m_pRead);
  return index < run ? m_pRead[index] : m_pStart[index - run];
}

bool CRingBuffer::Skip(unsigned n) {
  if (!HasStorage()) return false;
  n = std::min(n, m_nUsed);
  if (n == 0) return true;
  Advance(m_pRead, n);
  m_nUsed -= n;
  return true;
}

std::span<const uint8_t> CRingBuffer::Unread() {
  if (!m_pStart || m_nUsed == 0) return {};
  // With capacity 10, read position 8 and 5 bytes held, the bytes at 8, 9, 0, 1 and 2 move to 0
  // through 4 and writing goes on at 5.
  if (m_nUsed > static_cast<unsigned>(m_pEnd - m_pRead)) {
    std::rotate(m_pStart, m_pRead, m_pEnd);
    m_pRead = m_pStart;
    m_pWrite = m_nUsed == m_nCapacity ? m_pStart : m_pStart + m_nUsed;
  }
  return {reinterpret_cast<const uint8_t*>(m_pRead), m_nUsed};
}
