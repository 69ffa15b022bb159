// The encp discovery: search socket, receive thread, item list and the readers of stored replies.
#include "encp/encp_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/datagram.h"
#include "platform/fd.h"
#include "platform/ipc.h"

struct EncpItem {
  uint8_t reply[kEncpReplyBytes];
  uint32_t sender;  // network order
  uint8_t version[4];
  EncpItem* next;
};
static_assert(offsetof(EncpItem, sender) == 272 && offsetof(EncpItem, version) == 276 &&
              offsetof(EncpItem, next) == 280);

namespace {

// One receive thread's own handles: Uninitialise from inside a callback leaves the thread to end
// on its own, so the thread never reads the process state's socket after it was replaced.
struct Receiver {
  platform::DatagramSocket socket;
  platform::EventFd wake;
  std::atomic<bool> stop{false};
};

struct State {
  std::mutex mutex;  // guards the item list and every field below
  std::shared_ptr<Receiver> receiver;  // null: not initialised
  ENCPITEMCALLBACK itemCallback = nullptr;
  ENCPERRORCALLBACK errorCallback = nullptr;
  int classId = 0;
  uint8_t version[4] = {};
  EncpItem* head = nullptr;
  size_t listItems = 0;  // items of the current list
  // Every record ever made, at most kEncpMaxRecords: a handle stays a valid record for the life of
  // the process. Records of earlier lists wait in retired and are taken again, oldest first, once
  // no new one may be made.
  std::vector<std::unique_ptr<EncpItem>> records;
  std::deque<EncpItem*> retired;
  std::thread thread;  // the marker: joinable once a search started the receive thread
  // Threads told to stop from inside their own callback: they end on their own and are joined by
  // the next encp_Uninitialise made on another thread.
  std::vector<std::thread> ending;
  uint32_t target = INADDR_BROADCAST;  // host order
  uint16_t targetPort = kEncpSearchDevicePort;
  uint16_t localPort = kEncpSearchLocalPort;
};

// Never destroyed, so no receive thread outlives the state it touches at process exit.
State& S() {
  static State* s = new State;
  return *s;
}

EncpItem* NewRecord(State& s) {
  EncpItem* r;
  if (s.records.size() < kEncpMaxRecords || s.retired.empty()) {
    s.records.push_back(std::make_unique<EncpItem>());
    r = s.records.back().get();
  } else {
    r = s.retired.front();
    s.retired.pop_front();
  }
  std::memset(r, 0, sizeof *r);
  return r;
}

// A new list: the current one's records (its items and its empty end) wait to be taken again.
void StartList(State& s) {
  for (EncpItem* r = s.head; r; r = r->next) s.retired.push_back(r);
  s.head = NewRecord(s);
  s.listItems = 0;
}

void StopReceiver(Receiver& r) {
  r.stop = true;
  r.wake.Signal();
}

// Keeps the datagram's first bytes in the item of its hardware address (or a new one); the item,
// or null for a new address once the list holds kEncpMaxItems (any host may claim any address).
EncpItem* StoreItem(State& s, const uint8_t* buf, size_t bytes, uint32_t sender) {
  EncpItem* r = s.head;
  while (r->next && std::memcmp(r->reply + 9, buf + 9, 6) != 0) r = r->next;
  if (!r->next) {
    if (s.listItems >= kEncpMaxItems) return nullptr;
    r->next = NewRecord(s);
    ++s.listItems;
  }
  std::memcpy(r->reply, buf, bytes);
  r->sender = sender;
  r->version[0] = buf[4];
  r->version[1] = 0xE0;
  r->version[2] = 0;
  r->version[3] = 0;
  return r;
}

void ReceiveLoop(std::shared_ptr<Receiver> self) {
  State& s = S();
  // The wake-up first: a stop wins over datagrams that wait.
  const int fds[2] = {self->wake.Fd(), self->socket.Fd()};
  while (!self->stop) {
    int index = -1;
    const platform::WaitResult ready = platform::WaitAnyReadable(fds, 2, platform::kInfinite, &index);
    if (self->stop || (ready == platform::WaitResult::Ready && index == 0)) break;
    ENCPERRORCALLBACK onError;
    {
      std::lock_guard lock(s.mutex);
      onError = s.errorCallback;
    }
    uint8_t buf[kEncpReplyBytes] = {};
    // The socket is readable: what waits is taken without waiting again (a datagram dropped on
    // its checksum leaves nothing, and the wait starts over).
    platform::Datagram got{platform::RecvStatus::kFailed};
    if (ready == platform::WaitResult::Ready)
      got = self->socket.ReceiveFrom(buf, sizeof buf, platform::Deadline::After(0));
    if (got.status == platform::RecvStatus::kTimedOut) continue;
    if (!got.Ok()) {
      if (self->stop) break;
      if (onError) onError(ENCP_SOCKET_ERROR, encp_ResultText(ENCP_SOCKET_ERROR));
      break;
    }
    // An empty datagram is anyone's to send; it must not end the search for everyone.
    EncpReplyAction action = encp_JudgeReply(std::span<const uint8_t>(buf, got.count));
    if (action.event < 0) continue;
    EncpItem* item;
    ENCPITEMCALLBACK onItem;
    {
      std::lock_guard lock(s.mutex);
      onItem = s.itemCallback;
      if (!onItem || !s.head) continue;
      item = StoreItem(s, buf, action.storeBytes ? action.storeBytes : sizeof buf, got.from.sin_addr.s_addr);
      if (!item) continue;
    }
    onItem(item, action.event, 0);
  }
}

template <size_t N>
void Dotted(const uint8_t* a, char (&out)[N]) {
  std::snprintf(out, N, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// A reading position in the stored bytes: reads past their end give zeros and stay at the end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t, kEncpReplyBytes> bytes, size_t at) : m_bytes(bytes), m_at(at) {}
  uint8_t Byte() { return m_at < m_bytes.size() ? m_bytes[m_at++] : 0; }
  void Take(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = Byte();
  }
  uint32_t Le32() {
    uint8_t b[4];
    Take(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  // A length-prefixed text into a field of N bytes: cut to N-1 characters and the stored bytes.
  template <size_t N>
  void Text(char (&out)[N]) {
    size_t n = Byte();
    size_t avail = m_at < m_bytes.size() ? m_bytes.size() - m_at : 0;
    size_t keep = std::min({n, N - 1, avail});
    std::memcpy(out, m_bytes.data() + m_at, keep);
    out[keep] = '\0';
    Skip(n);
  }
  void SkipText() { Skip(Byte()); }
  void Skip(size_t n) { m_at = std::min(m_bytes.size(), m_at + n); }

 private:
  std::span<const uint8_t, kEncpReplyBytes> m_bytes;
  size_t m_at;
};

size_t LengthField(std::span<const uint8_t, kEncpReplyBytes> reply) {
  return size_t(reply[5]) | size_t(reply[6]) << 8;
}

// Runs read over a copy of the item's reply taken under the item list's guard, so the receive
// thread may overwrite the item meanwhile. 8 for a null item, 4 for a null output.
template <class Out, class Read>
int ReadCopy(HENCPITEM item, Out* out, Read read) {
  if (!item) return ENCP_BAD_ITEM;
  if (!out) return ENCP_INVALID_ARGUMENT;
  uint8_t reply[kEncpReplyBytes];
  uint32_t sender;
  {
    std::lock_guard lock(S().mutex);
    std::memcpy(reply, item->reply, sizeof reply);
    sender = item->sender;
  }
  return read(reply, sender, out);
}

}  // namespace

std::vector<uint8_t> encp_EncodeSearchRequest(uint8_t version) {
  std::vector<uint8_t> out = {'A', 'D', 'C', 'T', version, 9, 0, 3, 0xFF};
  if (version >= 4) out.insert(out.end(), {0xE0, 0x00, 0x00});
  return out;
}

EncpReplyAction encp_JudgeReply(std::span<const uint8_t> datagram) {
  if (datagram.size() <= 9 || std::memcmp(datagram.data(), "ENCP", 4) != 0) return {};
  switch (datagram[7]) {
    case 5: return {0, 0};
    case 0: return {4, 4};
    case 1: return {6, 6};
    case 2: return {2, 2};
    default: return {};
  }
}

void encp_ReadItemInfo(std::span<const uint8_t, kEncpReplyBytes> reply, uint32_t senderNetOrder,
                       ENCPITEMINFO* out) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->mac, reply.data() + 9, 6);
  uint8_t a[4];
  std::memcpy(a, &senderNetOrder, 4);
  Dotted(a, out->address);
  Cursor c(reply, 17);
  c.Text(out->modelName);
  c.Text(out->text2);
  c.Text(out->text3);
}

void encp_ReadItemNetwork(std::span<const uint8_t, kEncpReplyBytes> reply, ENCPNETWORK* out) {
  std::memset(out, 0, sizeof *out);
  // The wire says 0 for DHCP and 1 for a fixed address; the record says it the other way round.
  uint8_t mode = reply[15];
  out->mode = mode == 0 ? 1 : mode == 1 ? 0 : mode;
  Cursor c(reply, 17);
  for (int i = 0; i < 3; ++i) c.SkipText();
  for (char* text : {out->address, out->subnetMask, out->gateway, out->nameServer}) {
    uint8_t a[4];
    c.Take(a, 4);
    std::snprintf(text, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  }
  c.Text(out->pppoeUser);
  c.Text(out->pppoePassword);
  c.Text(out->pppoeText3);
  out->value32 = c.Le32();
  out->value8 = c.Byte();
  uint8_t a[4];
  c.Take(a, 4);
  Dotted(a, out->address2);
}

int encp_ReadItemHttpPort(std::span<const uint8_t, kEncpReplyBytes> reply, uint32_t* port) {
  if (reply[4] < 3) return ENCP_NOT_IMPLEMENTED;
  size_t length = LengthField(reply);
  if (length < 24 || length - 24 + 4 > reply.size()) return ENCP_BAD_ITEM;
  const uint8_t* p = reply.data() + length - 24;
  *port = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return ENCP_OK;
}

int encp_ReadItemStatusByte(std::span<const uint8_t, kEncpReplyBytes> reply, int* status) {
  size_t length = LengthField(reply);
  if (length < 31 || length - 31 >= reply.size()) return ENCP_BAD_ITEM;
  *status = reply[length - 31];
  return ENCP_OK;
}

int encp_Initialise(const ENCPINIT* init) {
  State& s = S();
  encp_Uninitialise();
  if (!init) return ENCP_INVALID_ARGUMENT;
  std::lock_guard lock(s.mutex);
  s.itemCallback = init->itemCallback;
  s.errorCallback = init->errorCallback;
  s.classId = init->classId;
  s.version[0] = 4;
  s.version[1] = 0xE0;
  s.version[2] = 0;
  s.version[3] = 0;
  StartList(s);
  if (init->classId != 2) return init->classId == 3 ? ENCP_NOT_IMPLEMENTED : ENCP_NO_SUCH_CLASS;
  auto r = std::make_shared<Receiver>();
  if (!r->socket.Open() || !r->wake.Create()) return ENCP_SOCKET_ERROR;
  if (!r->socket.Bind(in_addr{htonl(INADDR_ANY)}, s.localPort, true) || !r->socket.SetBroadcast())
    return ENCP_SOCKET_ERROR;
  s.receiver = std::move(r);
  return ENCP_OK;
}

void encp_Uninitialise() {
  State& s = S();
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(s.mutex);
    if (s.receiver) StopReceiver(*s.receiver);
    s.receiver.reset();
    if (s.thread.joinable()) s.ending.push_back(std::move(s.thread));
    auto self = std::find_if(s.ending.begin(), s.ending.end(),
                             [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    std::thread own;
    if (self != s.ending.end()) {
      own = std::move(*self);
      s.ending.erase(self);
    }
    ending.swap(s.ending);
    if (own.joinable()) s.ending.push_back(std::move(own));
  }
  for (std::thread& t : ending) t.join();
}

int encp_SetVersion(int) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.version[0] = 4;
  return ENCP_OK;
}

int encp_Search() {
  State& s = S();
  std::unique_lock lock(s.mutex);
  if (!s.receiver) return ENCP_NOT_INITIALISED;
  std::vector<uint8_t> request = encp_EncodeSearchRequest(s.version[0]);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(s.target);
  to.sin_port = htons(s.targetPort);
  if (!s.receiver->socket.SendTo(to, request.data(), request.size())) return ENCP_SOCKET_ERROR;
  if (!s.thread.joinable()) s.thread = std::thread(ReceiveLoop, s.receiver);
  return ENCP_OK;
}

int encp_GetItemInfo(HENCPITEM item, ENCPITEMINFO* out) {
  return ReadCopy(item, out, [](const uint8_t* reply, uint32_t sender, ENCPITEMINFO* o) {
    encp_ReadItemInfo(std::span<const uint8_t, kEncpReplyBytes>(reply, kEncpReplyBytes), sender, o);
    return int(ENCP_OK);
  });
}

int encp_GetItemNetwork(HENCPITEM item, ENCPNETWORK* out) {
  return ReadCopy(item, out, [](const uint8_t* reply, uint32_t, ENCPNETWORK* o) {
    encp_ReadItemNetwork(std::span<const uint8_t, kEncpReplyBytes>(reply, kEncpReplyBytes), o);
    return int(ENCP_OK);
  });
}

int encp_GetItemHttpPort(HENCPITEM item, uint32_t* port) {
  return ReadCopy(item, port, [](const uint8_t* reply, uint32_t, uint32_t* o) {
    return encp_ReadItemHttpPort(std::span<const uint8_t, kEncpReplyBytes>(reply, kEncpReplyBytes), o);
  });
}

int encp_GetItemStatusByte(HENCPITEM item, int* status) {
  return ReadCopy(item, status, [](const uint8_t* reply, uint32_t, int* o) {
    return encp_ReadItemStatusByte(std::span<const uint8_t, kEncpReplyBytes>(reply, kEncpReplyBytes), o);
  });
}

void encp_SetDiscoveryTarget(uint32_t toAddressNetOrder, uint16_t toPort, uint16_t localPort) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.target = ntohl(toAddressNetOrder);
  s.targetPort = toPort;
  s.localPort = localPort;
}

void encp_ResetDiscoveryTarget() {
  encp_SetDiscoveryTarget(htonl(INADDR_BROADCAST), kEncpSearchDevicePort, kEncpSearchLocalPort);
}

size_t encp_DiscoveryRecordsForTesting() {
  std::lock_guard lock(S().mutex);
  return S().records.size();
}
