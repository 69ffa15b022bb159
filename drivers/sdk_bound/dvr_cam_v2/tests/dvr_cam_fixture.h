// What dvr_cam_v2's wire tests share: a host folder, the test CA, a device object made as the
// library's Create makes it, and the driver log read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cgi_client.h"
#include "driver_log.h"
#include "dvr_cam_device.h"
#include "host/stand_in_host.h"
#include "korvel_fake.h"
#include "platform/thread.h"

namespace dvr_test {

using Device = netdev::CDriverModule<dvr::CDvrCamDevice>;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DvrCamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new host::HostFolder();
    s_pki = new korvel_test::TestPki();
  }
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_folder;
  }
  void SetUp() override {
    ASSERT_TRUE(s_pki->Ok()) << "openssl could not make the test certificates";
    m_device = new Device();
    m_device->NonDelegatingAddRef();
    // Emptied rather than removed: the driver keeps the file of the test before open, and its
    // lines would go to a removed file.
    std::ofstream(s_folder->Path() + "KorvelCam.log", std::ios::trunc);
    Configure({});
    dvr::SetCgiTimeoutForTesting(15000);  // TLS handshakes under sanitizers on a busy machine
  }
  void TearDown() override {
    if (m_device) {
      m_device->Disconnect();
      m_device->NonDelegatingRelease();
    }
    RtspLinkSetReplay(nullptr, nullptr);
    RtspLinkSetStall(0);
    dvr::CDvrCamDevice::SetWatchdogPeriodForTesting(dvr::CDvrCamDevice::kWatchdogMs);
    dvr::CDvrCamDevice::SetEventRetryForTesting(5000);
    dvr::SetCgiTimeoutForTesting(0);
  }
  // The settings every test runs with: the log file at level 2, the test CA trusted.
  void Configure(dvr::DriverSettings s) {
    s.dbgStr = 2;
    s.dbgLevel = 2;
    if (s.caFile.empty()) s.caFile = s_pki->CaFile();
    dvr::SetDriverSettingsForTesting(s, s_folder->Path());
  }
  HRESULT Connect(int port, const char* user = "admin", const char* password = "p@ss:word") {
    return m_device->Connect(m_host.Context(), const_cast<char*>("127.0.0.1"), 0, port, const_cast<char*>(user),
                             const_cast<char*>(password), 1, CODEC_H264, const_cast<char*>("IPCam"));
  }
  std::string Log() { return ReadText(s_folder->Path() + "KorvelCam.log"); }
  static korvel_test::KorvelRecorder::Options HttpsOnly() {
    korvel_test::KorvelRecorder::Options o;
    o.http = false;
    o.httpsCert = s_pki->ServerCert();
    o.httpsKey = s_pki->ServerKey();
    return o;
  }

  static host::HostFolder* s_folder;
  static korvel_test::TestPki* s_pki;
  Device* m_device = nullptr;
  host::CallbackRecorder m_host;
};
inline host::HostFolder* DvrCamTest::s_folder = nullptr;
inline korvel_test::TestPki* DvrCamTest::s_pki = nullptr;

}  // namespace dvr_test
