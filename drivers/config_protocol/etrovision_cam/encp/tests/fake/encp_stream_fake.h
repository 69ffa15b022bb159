// A fake encp stream sender on 127.0.0.1: takes the "LOGI" of the stream connection, answers it
// and sends the test's chunks (whole messages, or messages cut into segments) with pauses between,
// then records what the client sends until the connection ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

struct EncpStreamChunk {
  std::string bytes;
  int pauseMsBefore = 0;
};

// Frame header V of a "VIDE" message: the three words, the picture type, rate, size and status.
struct EncpVideoFields {
  uint32_t word1 = 0;
  uint32_t key = 1;
  uint32_t word3 = 0;
  char pictureType = 'I';
  uint8_t frameRate = 30;
  uint16_t width = 640;
  uint16_t height = 480;
  uint8_t status0 = 0x40;
};

// A whole "VIDE" message with codec (four letters) and data; "AUDI" with format and data.
std::string EncpVideoMessage(const std::string& codec, const EncpVideoFields& v, const std::string& data);
std::string EncpAudioMessage(const std::string& format, const std::string& data);

class EncpStreamFake {
 public:
  // Answers the login with "LSUC" carrying lsucPayload (or, when it begins with "LFAI", with that
  // message's reason after the four letters), then sends chunks.
  EncpStreamFake(std::string lsucPayload, std::vector<EncpStreamChunk> chunks);
  ~EncpStreamFake();
  EncpStreamFake(const EncpStreamFake&) = delete;
  EncpStreamFake& operator=(const EncpStreamFake&) = delete;

  int Port() const { return m_server->Port(); }
  // The payload of the last "LOGI".
  std::string LoginPayload();
  // Every byte the client sent after its login.
  std::string Received();
  // True once at least count bytes arrived after the login within timeoutMs.
  bool WaitForReceived(size_t count, int timeoutMs = 10000);
  // True once the client closed the connection within timeoutMs.
  bool WaitForClosed(int timeoutMs = 10000);

 private:
  void Serve(TcpConnection& c);

  std::string m_lsuc;
  std::vector<EncpStreamChunk> m_chunks;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_login;
  std::string m_received;
  bool m_closed = false;
  std::unique_ptr<ScriptedTcpServer> m_server;  // last: its threads stop before the state goes
};

}  // namespace netdev_test
