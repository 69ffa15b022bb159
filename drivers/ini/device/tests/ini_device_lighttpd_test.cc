// Identification against lighttpd (Debian's package) with mod_auth's Digest on loopback: the
// camera's pages are static files behind Digest, and the class's one Digest answer to the
// challenge is accepted.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "ini_device/ini_cam_device.h"
#include "netdev_test/http_auth.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the server
// inherits the test's environment.
extern char** environ;

namespace {

// Sets the name alone and leaves the rest at its defaults. The test relies on the default revision
// being the full one, since the compact one does not answer Digest.
class TestDevice : public ini::CIniCamDevice {
 public:
  TestDevice() : CIniCamDevice(Config()) {}
  static ini::IniDeviceConfig Config() {
    ini::IniDeviceConfig c;
    c.deviceName = "IniTest";
    return c;
  }
};
using Device = netdev::CObjectLifetime<TestDevice>;

// A port the system picks, given back for lighttpd to listen on.
int FreeLoopbackPort() {
  // Binding with port 0 lets the system choose, and getsockname then reads the choice back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(fd);
    // Zero marks a failure; the Lighttpd constructor checks for it before it starts the process.
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// Tries a real connection and closes it at once. It serves both the wait for start-up and the
// final check in Running.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class Lighttpd {
 public:
  // The files must be complete before the server starts. Each temporary stream closes at the end
  // of its statement, so its text is on disk by the time of the spawn.
  Lighttpd(const std::string& dir, const std::string& user, const std::string& password) {
    std::filesystem::create_directories(dir + "/www");
    std::ofstream(dir + "/www/info.cgi") << "Maker=Acme\r\nModel=D\r\n";
    // An htdigest line holds the user, the realm and the MD5 of user, realm and password. The
    // realm "cam" must be the same here and in auth.require below, or no password would be
    // accepted.
    std::ofstream(dir + "/htdigest") << user << ":cam:" << netdev_test::Md5Hex(user + ":cam:" + password) << "\n";
    // The port is chosen before the configuration is written, because server.port carries it.
    m_port = FreeLoopbackPort();
    const std::string conf = dir + "/lighttpd.conf";
    std::ofstream(conf) << "server.document-root = \"" << dir << "/www\"\n"
                        << "server.bind = \"127.0.0.1\"\nserver.port = " << m_port << "\n"
                        << "server.errorlog = \"" << dir << "/error.log\"\n"
                        << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                        << "auth.backend = \"htdigest\"\n"
                        << "auth.backend.htdigest.userfile = \"" << dir << "/htdigest\"\n"
                        << "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"cam\", "
                           "\"require\" => \"valid-user\"))\n"
                        << "mimetype.assign = (\".cgi\" => \"text/plain\")\n";
    // The -D option keeps lighttpd in the foreground, so m_pid is the server itself and the
    // destructor can stop it and wait for it.
    const char* argv[] = {"/usr/sbin/lighttpd", "-D", "-f", conf.c_str(), nullptr};
    if (m_port == 0 || ::posix_spawn(&m_pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      // The process number cannot be relied on after a failed spawn, so it is set back to 0 and
      // the destructor then has nothing to signal.
      m_pid = 0;
      return;
    }
    // Waits up to 500 rounds of 10 ms, about five seconds. The loop may also end without success,
    // so the test asks Running afterwards.
    for (int i = 0; i < 500 && !Listening(m_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Lighttpd() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      // Waiting for the process reaps it, and it also keeps the folder from being removed under a
      // server that is still running.
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  bool Running() const { return m_pid > 0 && Listening(m_port); }
  int Port() const { return m_port; }

 private:
  pid_t m_pid = 0;
  int m_port = 0;
};

TEST(IniDevicePeer, LighttpdDigestAcceptsTheAnswer) {
  if (!std::filesystem::exists("/usr/sbin/lighttpd")) GTEST_SKIP() << "lighttpd is not installed";
  // Declared before the server, so it is destroyed after it.
  host::HostFolder folder;
  Lighttpd server(folder.Path() + "lighttpd", "admin", "4321");
  ASSERT_TRUE(server.Running());
  const std::string ini = folder.Path() + "peer.ini";
  // In the delimiter keys the first equals sign ends the key and the second is the value, so the
  // text between "Maker" and its value is "=".
  std::ofstream(ini) << "[brand]\nname=Acme\n"
                        "brand_name.cgi.getproperty=info.cgi\nbrand_name.cgi.getproperty.name=Maker\n"
                        "brand_name.cgi.getproperty.start_delimiter==\n"
                        "model_name.cgi.getproperty=info.cgi\nmodel_name.cgi.getproperty.name=Model\n"
                        "model_name.cgi.getproperty.start_delimiter==\n[model1]\nname=D\n";
  Device d;
  d.SetIniPath(ini);
  std::string ip = "127.0.0.1", user = "admin", password = "4321";
  char model[128] = "-";
  // The brand "Acme" passes the check, and the model "D" is found in model1, which gives the text
  // "Acme - D".
  EXPECT_EQ(d.CheckIPCamModel(ip.data(), server.Port(), user.data(), password.data(), model), S_OK);
  EXPECT_STREQ(model, "Acme - D");
  // The wrong password is refused after its one Digest answer.
  std::string wrong = "x";
  char none[128] = "-";
  // The refused brand request does not stop identification; the refused model request does, so the
  // result is E_FAIL and the text keeps its "-".
  EXPECT_EQ(d.CheckIPCamModel(ip.data(), server.Port(), user.data(), wrong.data(), none), E_FAIL);
  EXPECT_STREQ(none, "-");
}

}  // namespace
