/*
 * Plays the device side of the CTRL protocol for client tests. Each connection is handled by
 * Serve, which reads a message, records it, plays a planned list of steps if one is queued for
 * that command, and otherwise sends the normal answer. Logins are unscrambled and checked first,
 * so their faults are kept whatever the plan answers. Texts, plans and records are shared between
 * the test's thread and the server's threads under m_mutex, which is not recursive: helpers that
 * lock it must be called without it held.
 */
#include "encp_device_fake.h"

#include <algorithm>
#include <cstring>

namespace netdev_test {
namespace {

void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

// Reads from the highest byte down. The uint8_t cast keeps bytes from 0x80 up from being
// sign-extended into the result; the caller must provide four bytes from at.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}

// A payload shorter than 64 bytes is used as far as it goes, and a field without a NUL is taken
// whole.
std::string Path64(const std::string& payload) {
  std::string field = payload.substr(0, 64);
  return field.substr(0, field.find('\0'));
}

// The padding to exactly 64 bytes is what puts the status appended by NormalAnswer at offset 64.
std::string PathField(const std::string& path) {
  std::string f = path.substr(0, 64);
  f.resize(64, '\0');
  return f;
}

}  // namespace

// payloadLength is written as given, so a test can announce bytes that it never sends. The command
// is cut or zero-padded to four bytes to keep the header at 20.
std::string EncpFakeHeader(const std::string& command, uint32_t payloadLength) {
  std::string m = "CTRL";
  PutLe32(m, 20);
  PutLe32(m, payloadLength);
  PutLe32(m, 0xE0000004u);
  std::string code = command.substr(0, 4);
  code.resize(4, '\0');
  return m + code;
}

std::string EncpFakeMessage(const std::string& command, const std::string& payload) {
  return EncpFakeHeader(command, uint32_t(payload.size())) + payload;
}

EncpDeviceFake::EncpDeviceFake(std::string user, std::string password, int productType)
    : m_user(std::move(user)), m_password(std::move(password)), m_productType(productType) {
  // The count rises only after Serve has returned, so WaitForEnded sees a connection whose
  // requests have all been recorded.
  m_server = std::make_unique<ScriptedTcpServer>([this](TcpConnection& c) {
    Serve(c);
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_ended;
    m_cv.notify_all();
  });
}

EncpDeviceFake::~EncpDeviceFake() { m_server.reset(); }

// Also affects connections already logged in, because GETC and SETC look up the current type at
// each request.
void EncpDeviceFake::SetProductType(int type) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_productType = type;
}

void EncpDeviceFake::SetText(int productType, const std::string& path, const std::string& text) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_texts[productType][path] = text;
}

std::optional<std::string> EncpDeviceFake::Text(int productType, const std::string& path) const {
  std::lock_guard<std::mutex> g(m_mutex);
  auto t = m_texts.find(productType);
  if (t == m_texts.end()) return std::nullopt;
  auto p = t->second.find(path);
  if (p == t->second.end()) return std::nullopt;
  return p->second;
}

void EncpDeviceFake::SetNames(const std::string& text) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_names = text;
}

void EncpDeviceFake::SetStatusAnswer(const std::string& command, const std::string& payload) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_status[command] = payload;
}

void EncpDeviceFake::Plan(const std::string& command, std::vector<EncpStep> steps) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_plans[command].push_back(std::move(steps));
}

std::vector<EncpReceived> EncpDeviceFake::Received() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_received;
}

// Received takes the lock and returns a copy, so no lock may be held here.
std::vector<std::string> EncpDeviceFake::Commands() const {
  std::vector<std::string> out;
  for (const auto& r : Received()) out.push_back(r.command);
  return out;
}

std::vector<std::string> EncpDeviceFake::LoginFaults() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_loginFaults;
}

std::string EncpDeviceFake::LastPassword() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_lastPassword;
}

// Counts from construction on; connections that ended before the call are included.
bool EncpDeviceFake::WaitForEnded(int count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_ended >= count; });
}

// Collects every fault instead of stopping at the first. A login with any fault is refused, even
// when user and password match.
bool EncpDeviceFake::CheckLogin(const std::string& p) {
  std::vector<std::string> faults;
  if (p.size() != 50) faults.push_back("payload of " + std::to_string(p.size()) + " bytes");
  std::string padded = p;
  // Fixes the length at 50 so that the offsets below exist for short payloads too; the wrong size
  // has already been noted.
  padded.resize(50, '\0');
  if (uint8_t(padded[0]) != 8 || uint8_t(padded[1]) != 4) faults.push_back("bytes 0-1 are not 08 04");
  std::string name = padded.substr(2, 16);
  size_t nul = name.find('\0');
  if (nul == std::string::npos) faults.push_back("user name without NUL");
  else if (name.find_first_not_of('\0', nul) != std::string::npos) faults.push_back("user name not NUL-padded");
  // Without a NUL, nul is npos and the whole 16-byte field becomes the user name.
  std::string user = name.substr(0, nul);
  uint8_t key = uint8_t(padded[34]);
  for (int i = 34; i < 50; ++i)
    if (uint8_t(padded[i]) != key) faults.push_back("key byte " + std::to_string(i) + " differs");
  // The scramble XORs every byte with the key and reverses the order; undo it.
  std::string block = padded.substr(18, 16);
  // For "ab" with key 1 the block ends in 0x63 0x60; reversed and XORed it begins 0x61 0x62,
  // followed by zeros. A password of 16 characters has no NUL and is taken whole.
  std::reverse(block.begin(), block.end());
  for (char& c : block) c = char(uint8_t(c) ^ key);
  std::string password = block.substr(0, block.find('\0'));

  // Parsing works on locals alone, so the lock is needed only from here, where the shared records
  // change.
  std::lock_guard<std::mutex> g(m_mutex);
  for (auto& f : faults) m_loginFaults.push_back(f);
  m_lastPassword = password;
  return faults.empty() && user == m_user && password == m_password;
}

// Holds the lock throughout, so callers must not hold it. loginOk matters only for LOGI; a command
// not listed here yields an empty string.
std::string EncpDeviceFake::NormalAnswer(const std::string& command, const std::string& payload, bool loginOk) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (command == "LOGI")
    return loginOk ? EncpFakeMessage("LSUC", std::string(1, char(m_productType))) : EncpFakeMessage("LFAI", "AUTH");
  if (command == "GETC") {
    std::string path = Path64(payload);
    auto& texts = m_texts[m_productType];
    auto t = texts.find(path);
    if (t == texts.end()) return EncpFakeMessage("GETC", PathField(path) + "FAIL");
    return EncpFakeMessage("GETC", PathField(path) + "SUCC" + t->second);
  }
  if (command == "SETC") {
    std::string path = Path64(payload);
    // The text follows the 64-byte path and 4 status bytes: a payload of 72 stores its last 4
    // bytes. At 68 or fewer the stored text is empty, and substr is not asked for an offset past
    // the end.
    m_texts[m_productType][path] = payload.size() > 68 ? payload.substr(68) : "";
    return EncpFakeMessage("SETC", PathField(path) + "SUCC");
  }
  if (command == "CLST") return EncpFakeMessage("CLST", m_names);
  if (command == "DATE" || command == "PASS") {
    auto s = m_status.find(command);
    return EncpFakeMessage(command, s == m_status.end() ? "SUCC" : s->second);
  }
  return {};
}

void EncpDeviceFake::Serve(TcpConnection& c) {
  // Belongs to this connection alone; a new connection is answered again.
  bool silent = false;
  for (;;) {
    std::string head;
    if (!c.Receive(20, &head, kWaitForever)) return;
    if (head.compare(0, 4, "CTRL") != 0) continue;
    // Added in 64 bits so that large lengths cannot wrap. Lengths 20 and 50 leave a body of 50; a
    // sum below 20 counts as no body, and one over 1 MiB ends the connection.
    uint64_t body = uint64_t(Le32(head, 4)) + Le32(head, 8);
    body = body >= 20 ? body - 20 : 0;
    if (body > (1u << 20)) return;
    std::string payload;
    if (!c.Receive(size_t(body), &payload, kWaitForever)) return;
    std::string command = head.substr(16, 4);
    {
      // Recorded before any decision, so LOGO, ACK_ and requests met with silence show up in
      // Received too.
      std::lock_guard<std::mutex> g(m_mutex);
      m_received.push_back({c.Index(), command, payload});
    }
    if (command == "LOGO") return;
    // These requests use up no plan, which stays queued for a later request.
    if (command == "ACK_" || command == "RSYS" || silent) continue;

    // Runs before the plan is fetched, so the login's password and faults are recorded even if the
    // plan refuses it.
    bool loginOk = command == "LOGI" && CheckLogin(payload);
    std::vector<EncpStep> steps;
    {
      // The plan is moved out and the lock released before the steps run, since NormalAnswer takes
      // the same lock.
      std::lock_guard<std::mutex> g(m_mutex);
      auto& plans = m_plans[command];
      if (!plans.empty()) {
        steps = std::move(plans.front());
        plans.erase(plans.begin());
      }
    }
    // Decides whether the normal answer still follows: a plan of Dost alone sends DOST and then
    // the answer, while Dost and End send only DOST.
    bool answered = false;
    for (const EncpStep& s : steps) {
      switch (s.kind) {
        case EncpStep::kDost: c.Send(EncpFakeMessage("DOST")); break;
        case EncpStep::kLfai: c.Send(EncpFakeMessage("LFAI", s.command)); break;
        case EncpStep::kMessage: c.Send(EncpFakeMessage(s.command, s.bytes)); break;
        case EncpStep::kRaw: c.Send(s.bytes); break;
        case EncpStep::kAnswer:
          c.Send(NormalAnswer(command, payload, loginOk));
          answered = true;
          break;
        // Only suppresses the normal answer; steps listed after it are still played, as they are
        // after kSilence. kClose drops the rest.
        case EncpStep::kEnd: answered = true; break;
        case EncpStep::kClose: return;
        case EncpStep::kSilence:
          silent = answered = true;
          break;
      }
    }
    if (!answered) c.Send(NormalAnswer(command, payload, loginOk));
  }
}

}  // namespace netdev_test
