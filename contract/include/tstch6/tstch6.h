// The camera streaming library tstch6.so that keekoon_cam loads from its own folder: a connection
// object (login, channel and device queries, PTZ commands), a transfer session that calls its
// owner's media operation on a thread of the library, and the LAN device enumeration. The driver
// binds two C entry points; everything else is reached through the objects they make.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#define TSTCH6_EXPORT __attribute__((visibility("default")))

class CTransferSession;

// A channel query's record; zeroed by the caller before each call.
struct _tagACHNINFO {
  int32_t channel;
  int32_t state;
  int32_t reserved;
};
static_assert(sizeof(_tagACHNINFO) == 12);

// The device information; the driver reads only the stream value (its video record's entry
// after the stream index).
struct _tagDeviceInfo {
  char name[128];
  char firmware[132];
  int32_t streamValue;
};
static_assert(offsetof(_tagDeviceInfo, streamValue) == 260);
static_assert(sizeof(_tagDeviceInfo) == 264);

// One found device of EnumDevices.
struct TstDeviceRecord {
  char name[90];
  char address[34];
  int32_t port;
  uint8_t reserved[272];
};
static_assert(offsetof(TstDeviceRecord, address) == 90);
static_assert(offsetof(TstDeviceRecord, port) == 124);
static_assert(sizeof(TstDeviceRecord) == 400);

// The library's session functions. The connection object carries them, so a session made on a
// connection reaches the library that made that connection without a symbol lookup of its own.
struct Tstch6SessionOps {
  // The library's half of a session; owner receives the media.
  void* (*create)(CTransferSession* owner, class _DVSCONN* connection, int32_t flags, int32_t port);
  // Stops the session and joins its thread (never call it on that thread), then frees it.
  void (*destroy)(void* impl);
  int32_t (*setTransportType)(void* impl, int32_t type);
  int32_t (*setStreamType)(void* impl, int32_t type, int32_t flags);
  // Start: the thread connects and calls OnMediaData until the session is stopped or the link
  // ends; 0 started. Stop: asks the thread to end and cuts its socket; joins it unless called on
  // that thread itself, so no OnMediaData comes after it returns there.
  int32_t (*start)(void* impl);
  int32_t (*stop)(void* impl);
  // 2 while the thread runs, 1 once it has ended, 0 before a start.
  int32_t (*state)(void* impl);
  int32_t (*startAudio)(void* impl);
  int32_t (*stopAudio)(void* impl);
};

// The connection object. The text fields leave room for 31, 19 and 119 characters; the caller
// fills them before Connect. Every call may be made while another thread is inside one: Disconnect
// then cuts the exchange in flight at once (the call in flight fails).
class _DVSCONN {
 public:
  virtual ~_DVSCONN() = default;
  // Logs in to address:port within connectTimeoutMs: 0 connected (state 2), else nonzero.
  virtual int32_t Connect(int32_t flags) = 0;
  // Ends the connection (state 0) and cuts any exchange in flight.
  virtual int32_t Disconnect() = 0;
  // 0 when the channel answered, 10 when the link to the camera is lost (state 0 afterwards),
  // another nonzero value otherwise.
  virtual int32_t CTPGetAChnInfo(int32_t channel, _tagACHNINFO* info) = 0;
  // 0 with info filled.
  virtual int32_t CTPGetDeviceInfo(_tagDeviceInfo* info) = 0;
  // 0 when the camera accepted the command.
  virtual int32_t CTPPTZCommand(int32_t channel, int32_t command, int32_t value1, int32_t value2) = 0;

  char userName[32] = {};
  char password[20] = {};
  char address[120] = {};
  int32_t port = 0;
  int32_t connectTimeoutMs = 0;
  std::atomic<int32_t> state{0};  // 2 connected
  const Tstch6SessionOps* sessionOps = nullptr;  // written by the library

 protected:
  _DVSCONN() = default;
};

// A media session on a connection; a class of the caller derives from it and receives the
// stream in OnMediaData, on the library's thread. Media type 1 is video (one H.264 NAL unit a
// call, with its start code), 2 audio (while audio receiving is on). The derived class stops the
// session in its own destructor, so no call reaches a half-destroyed object.
class CTransferSession {
 public:
  CTransferSession(_DVSCONN* connection, int32_t flags, int32_t port)
      : m_ops(connection ? connection->sessionOps : nullptr),
        m_impl(m_ops ? m_ops->create(this, connection, flags, port) : nullptr) {}
  CTransferSession(const CTransferSession&) = delete;
  CTransferSession& operator=(const CTransferSession&) = delete;
  virtual ~CTransferSession() {
    if (m_impl) m_ops->destroy(m_impl);
  }
  virtual int32_t StartSession() { return m_impl ? m_ops->start(m_impl) : -1; }
  virtual int32_t StopSession() { return m_impl ? m_ops->stop(m_impl) : -1; }
  // Recording to a file: not part of this library's stand-in; 0.
  virtual int32_t StartRecord(const char*, int32_t, int32_t) { return 0; }
  virtual int32_t StopRecord() { return 0; }
  virtual int32_t SetRotation(int32_t) { return 0; }
  virtual int32_t GetSessionPlayState() { return GetSessionState(); }
  // The media of the session; the result goes back to the library (1 taken).
  virtual int32_t OnMediaData(int32_t, const uint8_t*, int32_t, int32_t, int32_t) { return 1; }

  bool Made() const { return m_impl != nullptr; }
  int32_t SetTransportType(int32_t type) { return m_impl ? m_ops->setTransportType(m_impl, type) : -1; }
  int32_t SetStreamType(int32_t type, int32_t flags) { return m_impl ? m_ops->setStreamType(m_impl, type, flags) : -1; }
  int32_t GetSessionState() { return m_impl ? m_ops->state(m_impl) : 0; }
  int32_t StartAudioReceiving() { return m_impl ? m_ops->startAudio(m_impl) : -1; }
  int32_t StopAudioReceiving() { return m_impl ? m_ops->stopAudio(m_impl) : -1; }

 private:
  const Tstch6SessionOps* m_ops;
  void* m_impl;
};

extern "C" {
// A new, unconnected connection object (both arguments unused); NULL when memory is short.
// Freed with delete.
TSTCH6_EXPORT _DVSCONN* NewDVSConn(void* reserved1, void* reserved2);
// The devices on the LAN: nonzero when some were found, with *list a malloc'ed block of *count
// records (freed by the caller with free); 0 with *list NULL and *count 0 otherwise.
TSTCH6_EXPORT int32_t EnumDevices(TstDeviceRecord** list, int32_t* count, int32_t flags);
}

using PFN_NewDVSConn = _DVSCONN* (*)(void*, void*);
using PFN_EnumDevices = int32_t (*)(TstDeviceRecord**, int32_t*, int32_t);

// The stand-in of this library speaks a line protocol of our own to the camera's port (the fake
// camera of the tests, tests/support/tstch6/): "LOGIN <user hex> <password hex>" answered "OK" or
// "DENIED", then "CHN <n>" ("OK" or "LOST"), "INFO" ("INFO <value>"), "PTZ <channel> <command>
// <value> <value>" ("OK" or "FAIL"); a session's own connection sends "MEDIA <user hex>
// <password hex> <transport> <stream type>", is answered "OK" and then receives records of a
// type byte (1 video, 2 audio), a 32-bit big-endian length and the data. EnumDevices asks the
// directory at "<address>:<port>" of the environment variable below ("ENUM", answered by lines
// "DEV\t<name>\t<address>\t<port>" and "END"); without it nothing is found.
inline constexpr const char* kTstch6DirectoryEnv = "TSTCH6_DIRECTORY";
inline constexpr int32_t kTstMaxRecordBytes = 16 * 1024 * 1024;
