// A fake Etrovision video server on 127.0.0.1: one port answers HTTP (the identification and
// configuration pages, the form login, io.cgi, the notification stream) and, for a connection
// that opens with an encp header, the encp stream sender (login answer, the test's chunks, then
// a repeated chunk every 10 ms until the test drops the connection, or silence). A configuration
// client's login on that port is refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encp_stream_fake.h"
#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

struct EtrovisionRequest {
  std::string head;  // request line and headers
  std::string line;  // the request line alone
  std::string body;
};

class EtrovisionCamera {
 public:
  // Every path answers 404 until its page is set.
  EtrovisionCamera();
  ~EtrovisionCamera();
  EtrovisionCamera(const EtrovisionCamera&) = delete;
  EtrovisionCamera& operator=(const EtrovisionCamera&) = delete;

  int Port() const { return m_server->Port(); }
  // The whole reply (status line, headers and body) to a GET or POST of path (no query: the query
  // is part of the key when given, as "/config/video.cgi?profileid=2").
  void SetReply(const std::string& methodAndPath, const std::string& reply);
  // Asked first for every HTTP request; a non-empty answer is the whole reply.
  using Responder = std::function<std::string(const EtrovisionRequest&)>;
  void SetResponder(Responder responder);
  // A 200 reply with body.
  void SetPage(const std::string& methodAndPath, const std::string& body);
  // The guest page that names this camera's own port as the configuration port.
  void ServeGuestPageWithOwnPort();
  // The notification stream: its head, then each block (a pause of 30 ms before each), then held
  // until the client closes or the test drops it.
  void SetNotifyBlocks(std::vector<std::string> blocks);
  // The encp stream: the login answer's payload, the chunks, then repeated until dropped (none:
  // the connection stays silent once the chunks went).
  void SetStream(std::string lsucPayload, std::vector<EncpStreamChunk> chunks, std::string repeated = "");
  // What the encp streams send in place of the repeated chunk while it plays.
  PushFault& Fault() { return m_fault; }

  std::vector<EtrovisionRequest> Requests();
  // The request lines of Requests().
  std::vector<std::string> Lines();
  int StreamLogins() const { return m_streamLogins.load(); }
  int NotifyStreams() const { return m_notifyStreams.load(); }
  // Ends every open connection (the stream's too).
  void DropAll() { m_server->DropAll(); }

 private:
  void Serve(TcpConnection& c);
  void ServeHttp(TcpConnection& c, std::string head);
  void ServeStream(TcpConnection& c, std::string header);

  std::mutex m_mutex;
  std::map<std::string, std::string> m_replies;
  Responder m_responder;
  std::vector<std::string> m_notify;
  std::string m_lsuc;
  std::vector<EncpStreamChunk> m_chunks;
  std::string m_repeated;
  std::vector<EtrovisionRequest> m_requests;
  std::atomic<int> m_streamLogins{0}, m_notifyStreams{0};
  PushFault m_fault;
  std::unique_ptr<ScriptedTcpServer> m_server;  // last: its threads stop before the state goes
};

}  // namespace netdev_test
