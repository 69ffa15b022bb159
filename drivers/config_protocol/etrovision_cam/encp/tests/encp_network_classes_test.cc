// Network settings against the fake.
#include <arpa/inet.h>

#include "encp_classes_test.h"

namespace {

using EncpNetworkClasses = EncpClassWire;

ENCPNETCONFIG Config() {
  ENCPNETCONFIG n{};
  n.bootProto = 0;
  n.ipAddress = inet_addr("192.168.1.20");
  n.netmask = inet_addr("255.255.255.0");
  n.gateway = inet_addr("192.168.1.1");
  n.nameServer = inet_addr("192.168.1.2");
  Put(n.hostName, "gate-cam");
  Put(n.pppoeUser, "isp");
  Put(n.pppoePassword, "ppw");
  n.pppoeMtu = 1492;
  n.dnsType = 1;
  n.dnsServer = inet_addr("8.8.4.4");
  return n;
}

TEST_F(EncpNetworkClasses, TextsOfBothGenerations) {
  // Both generations share this text except for the word that switches PPPoE off, which is filled
  // in at %s: "no" for type 2 and "false" for type 4.
  const std::string pppoe = "#PPPoE_option\nPPPOE_ENABLE=\"%s\"\nUSER=\"isp\"\nSERVICENAME=\"\"\nPPPOE_MTU=\"1492\"\nDNSTYPE=\"SPECIFY\"\n"
                            "DNS_SERVER=\"8.8.4.4\"\n";
  struct Case {
    int type;
    const char* network;
    const char* pppoe;
    const char* secrets;
    std::string networkText;
    const char* pppoeSwitch;
  } cases[] = {
      {2, "/etc/network/network.conf", "/etc/ppp/pppoe_user.conf", "/etc/ppp/pap-secrets",
       "BOOTPROTO=\"none\"\nIP=\"192.168.1.20\"\nNETMASK=\"255.255.255.0\"\nBROADCAST=\"192.168.1.255\"\nNETWORK=\"192.168.1.0\"\n"
       "GATEWAY=\"192.168.1.1\"\nHOSTNAME=\"gate-cam\"\nDOMAINNAME=\"\"\nNAMESERVER=\"192.168.1.2\"\n",
       "no"},
      {4, "/sysconf/conf.network", "/sysconf/conf.pppoe_user", "/sysconf/pap-secrets",
       "BOOTPROTO=\"none\"\nETHERMAC=\"00:11:22:33:44:55\"\nIP=\"192.168.1.20\"\nNETMASK=\"255.255.255.0\"\n"
       "GATEWAY=\"192.168.1.1\"\nBROADCAST=\"192.168.1.255\"\nNETWORK=\"192.168.1.0\"\nHOSTNAME=\"gate-cam\"\n"
       "DOMAINNAME=\"\"\nNAMESERVER=\"192.168.1.2\"\n",
       "false"},
  };
  for (const Case& c : cases) {
    // The device starts with dhcp and a MAC line. Type 4 must carry ETHERMAC over into the new
    // text, whereas the type 2 text has no such line. The order of BROADCAST, NETWORK and GATEWAY
    // differs too.
    Texts(c.type, {{c.network, "BOOTPROTO=\"dhcp\"\nETHERMAC=\"00:11:22:33:44:55\"\n"}, {c.pppoe, ""}, {c.secrets, ""}});
    ENCPNETCONFIG in = Config();
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_NETWORK, &in), 0) << c.type;
    EXPECT_EQ(Written(c.network), c.networkText) << c.type;
    char expected[512];
    snprintf(expected, sizeof expected, pppoe.c_str(), c.pppoeSwitch);
    EXPECT_EQ(Written(c.pppoe), expected) << c.type;
    EXPECT_EQ(Written(c.secrets), "\"isp\"\t*\t\"ppw\"\n") << c.type;
    // One set call writes three texts, so the count is a multiple of three and the entry before
    // the last is the middle write of the latest call: the secrets.
    auto writes = Writes();
    ASSERT_EQ(writes.size() % 3, 0u);
    EXPECT_EQ(writes[writes.size() - 2].first, c.secrets);  // the order of the writes

    ENCPNETCONFIG back;
    std::memset(&back, 0x5A, sizeof back);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_NETWORK, &back), 0) << c.type;
    EXPECT_EQ(back.ipAddress, in.ipAddress);
    EXPECT_EQ(back.netmask, in.netmask);
    EXPECT_EQ(back.nameServer, in.nameServer);
    EXPECT_STREQ(back.hostName, "gate-cam");
    EXPECT_STREQ(back.pppoeUser, "isp");
    // The password is in neither of the other two texts. It has to be read from the secrets, where
    // the user and the password stand on one line around a tab, an asterisk and a tab.
    EXPECT_STREQ(back.pppoePassword, "ppw");
    EXPECT_EQ(back.pppoeMtu, 1492);
    EXPECT_EQ(back.dnsType, 1);
    EXPECT_EQ(back.dnsServer, in.dnsServer);
  }
  // The MAC is held in the configuration object's kept part and not set through the caller's
  // record.
  EXPECT_STREQ(cfg.kept.macText, "00:11:22:33:44:55");
  // Secrets without a usable line are not an error: the read still succeeds and the password is
  // empty.
  device.SetText(4, "/sysconf/pap-secrets", "no password here\n");
  ENCPNETCONFIG back{};
  ASSERT_EQ(getNetworkSetting(&cfg, &back), 0);
  EXPECT_STREQ(back.pppoePassword, "");
}

TEST_F(EncpNetworkClasses, RefusalsWriteNothing) {
  struct Case {
    const char* host;
    const char* user;
    uint8_t bootProto;
    const char* message;
  } cases[] = {
      {"gate$(reboot)", "isp", 0, "the word has a character the device can't keep"},
      {"gate\nIP=1.2.3.4", "isp", 0, "the word has a character the device can't keep"},
      {"-gate", "isp", 0, "the word has a character the device can't keep"},
      {"gate", "isp\"; reboot; \"", 0, "the word has a character the device can't keep"},
      {"gate", "i`id`", 0, "the word has a character the device can't keep"},
      {"gate", "isp", 3, "The Type is not correct\n"},
  };
  Texts(2, {{"/etc/network/network.conf", "BOOTPROTO=\"dhcp\"\n"}});
  for (const Case& c : cases) {
    ENCPNETCONFIG in = Config();
    Put(in.hostName, c.host);
    Put(in.pppoeUser, c.user);
    in.bootProto = c.bootProto;
    EXPECT_EQ(setNetworkSetting(&cfg, &in), -7) << c.host;
    EXPECT_STREQ(cfg.errorText, c.message) << c.host;
  }
  // Checked once after all the cases, so a single text written by any refused call would fail it.
  EXPECT_TRUE(Writes().empty());
  // A type-4 write whose refresh read fails writes nothing and leaves the device's text as it was.
  Texts(4, {{"/sysconf/conf.network", "BOOTPROTO=\"dhcp\"\n"}});
  // Only the network text is loaded here; the PPPoE and secrets texts that the first test supplies
  // for type 4 are left out. The configuration itself is valid, so the answer is -6 and not the -7
  // of a refused value.
  ENCPNETCONFIG in = Config();
  EXPECT_EQ(setNetworkSetting(&cfg, &in), -6);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(device.Text(4, "/sysconf/conf.network"), "BOOTPROTO=\"dhcp\"\n");
}

}  // namespace
