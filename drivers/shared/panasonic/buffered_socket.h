// A TCP connection with a send buffer that is handed to Flush whenever it is full.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/socket_set.h"
#include "platform/win_types.h"

class CBufferedSocket {
 public:
  static constexpr unsigned kDefaultCapacity = 10240;

  CBufferedSocket();
  virtual ~CBufferedSocket();
  CBufferedSocket(const CBufferedSocket&) = delete;
  CBufferedSocket& operator=(const CBufferedSocket&) = delete;

  // Sends the used bytes on the connection: all sent empties the buffer and answers 1, else 0.
  // Called by Write whenever the buffer is full.
  virtual int Flush();

  // A new stream connection to host:port (the previous one closed first); 1 connected.
  int Connect(const char* host, int port);
  // Closes the connection; nothing when there is none.
  void Close();
  // Shuts the current connection down so a thread blocked on it returns at once; any thread. The
  // owner still closes it.
  void Abort();
  // Copies as much of data as fits; returns the bytes taken.
  unsigned Append(const uint8_t* data, unsigned n);
  bool IsFull() const { return m_capacity != 0 && m_used == m_capacity; }
  // Appends all of data, flushing every full buffer: 0 at once when a flush fails (the rest of the
  // data is dropped) or when there is no buffer, else 1 (a partly filled buffer waits for more).
  int Write(const char* data, int length);
  // Sends text on the connection (0 when not all was sent), then takes one reply block of up to
  // 4096 bytes within 1000 ms; 1.
  int SendText(const char* text);
  // Replaces the buffer by an empty one of n bytes; false (and no buffer) when it cannot be had.
  bool SetBufferSize(unsigned n);
  // Every connection from now on joins sockets (its owner's set, which shuts them all down at once);
  // once that set is shut down no connection is made. NULL: none.
  void SetSocketSet(platform::SocketSet* sockets) { m_sockets = sockets; }
  platform::SocketSet* Sockets() const { return m_sockets; }

  unsigned Capacity() const { return m_capacity; }
  unsigned Used() const { return m_used; }

 protected:
  SOCKET Socket() const { return m_socket; }
  const uint8_t* Data() const { return m_buffer.get(); }
  void Clear() { m_used = 0; }

 private:
  std::mutex m_socketLock;  // the value of m_socket, so Abort never shuts down a reused descriptor
  SOCKET m_socket;
  platform::SocketSet* m_sockets = nullptr;
  unsigned m_capacity;
  std::unique_ptr<uint8_t[]> m_buffer;
  unsigned m_used;
};
