// A fake encp video server on 127.0.0.1: the configuration port's CTRL messages (login, get, set,
// name list, date and password, restart, logout), a path-to-text map per product type 1 to 4, and
// scripted misbehaviour (busy "DOST", "LFAI" refusals, raw bytes, silence, close).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

// One step the fake plays when a request arrives, in place of or before its normal answer.
struct EncpStep {
  enum Kind { kDost, kLfai, kMessage, kRaw, kAnswer, kEnd, kClose, kSilence };
  Kind kind;
  std::string command;  // kMessage: the four letters; kLfai: the reason
  std::string bytes;    // kMessage: the payload; kRaw: the bytes as they go out

  static EncpStep Dost() { return {kDost, "", ""}; }
  static EncpStep Lfai(std::string reason) { return {kLfai, std::move(reason), ""}; }
  static EncpStep Message(std::string command, std::string payload) { return {kMessage, std::move(command), std::move(payload)}; }
  static EncpStep Raw(std::string bytes) { return {kRaw, "", std::move(bytes)}; }
  static EncpStep Answer() { return {kAnswer, "", ""}; }  // the normal answer at this point
  static EncpStep End() { return {kEnd, "", ""}; }        // this request gets no normal answer
  static EncpStep Close() { return {kClose, "", ""}; }    // closes the connection at once
  // Answers nothing more on this connection (requests are still read and recorded).
  static EncpStep Silence() { return {kSilence, "", ""}; }
};

struct EncpReceived {
  int connection;
  std::string command;
  std::string payload;
};

// A CTRL message as the devices send it (header length 20, version 0xE0000004).
std::string EncpFakeMessage(const std::string& command, const std::string& payload = "");
// A header alone announcing payloadLength bytes.
std::string EncpFakeHeader(const std::string& command, uint32_t payloadLength);

class EncpDeviceFake {
 public:
  // Accepts user and password; answers a login with LSUC and the product type.
  EncpDeviceFake(std::string user, std::string password, int productType = 4);
  ~EncpDeviceFake();
  EncpDeviceFake(const EncpDeviceFake&) = delete;
  EncpDeviceFake& operator=(const EncpDeviceFake&) = delete;

  int Port() const { return m_server->Port(); }
  void SetProductType(int type);
  // The text a "GETC" of path gets while the device reports productType; "SETC" replaces it.
  void SetText(int productType, const std::string& path, const std::string& text);
  // The current text of path, or nullopt when there is none.
  std::optional<std::string> Text(int productType, const std::string& path) const;
  // The answer to "CLST" (names separated by "/").
  void SetNames(const std::string& text);
  // The status payload that answers "DATE" or "PASS" (default "SUCC").
  void SetStatusAnswer(const std::string& command, const std::string& payload);
  // Steps for the next request of command ("LOGI", "GETC", "SETC", "CLST", "DATE", "PASS"); each
  // plan is used once, in the order planned. Without kAnswer, kEnd, kClose or kSilence the normal answer
  // follows the steps.
  void Plan(const std::string& command, std::vector<EncpStep> steps);

  // Every message received, in order, over all connections.
  std::vector<EncpReceived> Received() const;
  // The commands of Received().
  std::vector<std::string> Commands() const;
  // What was wrong in the bytes of every "LOGI" (empty when each had the expected form).
  std::vector<std::string> LoginFaults() const;
  // The password of the last "LOGI", unscrambled with the key it carried.
  std::string LastPassword() const;
  int Connections() const { return m_server->ConnectionCount(); }
  // True once count connections have ended (closed by either side) within timeoutMs.
  bool WaitForEnded(int count, int timeoutMs = 10000);

 private:
  void Serve(TcpConnection& c);
  // Checks a LOGI payload; true when user and password match.
  bool CheckLogin(const std::string& payload);
  std::string NormalAnswer(const std::string& command, const std::string& payload, bool loginOk);

  std::string m_user;
  std::string m_password;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_productType;
  std::map<int, std::map<std::string, std::string>> m_texts;
  std::string m_names;
  std::map<std::string, std::string> m_status;
  std::map<std::string, std::vector<std::vector<EncpStep>>> m_plans;
  std::vector<EncpReceived> m_received;
  std::vector<std::string> m_loginFaults;
  std::string m_lastPassword;
  int m_ended = 0;
  std::unique_ptr<ScriptedTcpServer> m_server;  // last: its threads stop before the state goes
};

}  // namespace netdev_test
