// Security level, IP filter, accounts and the device password against the fake.
#include <algorithm>

#include "encp/encp_wire.h"
#include "encp_classes_test.h"

namespace {

using EncpAccessClasses = EncpClassWire;

ENCPUSER User(const std::string& name, const std::string& password, uint8_t serial = 0, uint8_t vset = 0, uint8_t dout = 0) {
  ENCPUSER u{};
  Put(u.name, name);
  Put(u.password, password);
  // View is set for each account, so tests vary only the other three rights.
  u.view = 1, u.serialControl = serial, u.videoSetting = vset, u.digitalOutput = dout;
  return u;
}

std::string UamUser(int i) {
  // Laid out as the account writer lays it out, so a rewritten account can be compared byte for
  // byte.
  return "[user" + std::to_string(i) + "]\nPassword=pw" + std::to_string(i) + "\nGroup=user\nOBJ_STREAM=st_view\nOBJ_EXTIO=\n";
}

// Product type 2 keeps the level as a script name, type 4 as a letter in a key file. The same
// numbers 1 to 3 have to map onto both.
TEST_F(EncpAccessClasses, SecurityLevel) {
  Texts(2, {{"/etc/rc.iptables", "#!/bin/sh\n/etc/iptables_script/medium.sh\nexit 0\n"}});
  // A start value outside the valid levels shows that the getter really stores its result.
  unsigned char level = 9;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_SECURITY, &level), 0);
  EXPECT_EQ(level, 2);
  level = 3;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_SECURITY, &level), 0);
  EXPECT_EQ(Written("/etc/rc.iptables"), "#!/bin/sh\n/etc/iptables_script/high.sh\nexit 0\n");
  level = 4;
  EXPECT_EQ(setSecuritySetting(&cfg, &level), -7);

  // Type 4 refreshes the two other values first; a failed refresh writes nothing.
  device.SetProductType(4);
  level = 1;
  // Type 4 has no security text yet, so the refresh fails. Comparing write counts proves that the
  // setter stopped before writing anything.
  size_t writes = Writes().size();
  EXPECT_EQ(setSecuritySetting(&cfg, &level), -6);
  EXPECT_EQ(Writes().size(), writes);
  EXPECT_FALSE(device.Text(4, "/sysconf/conf.security"));
  device.SetText(4, "/sysconf/conf.security", "LEVEL=h\nSEC_TYPE=2\nDEF_RULE=1\n");
  ASSERT_EQ(setSecuritySetting(&cfg, &level), 0);
  // Only LEVEL changes, from h to l; the other two values are those just read from the device.
  EXPECT_EQ(Written("/sysconf/conf.security"), "LEVEL=l\nSEC_TYPE=2\nDEF_RULE=1\n");
}

TEST_F(EncpAccessClasses, IpFilterTable) {
  Texts(4, {{"/sysconf/conf.security", "LEVEL=m\nSEC_TYPE=1\nDEF_RULE=0\n"},
            {"/sysconf/conf.ipfilter", "10.0.0.1:10.0.0.9:Web:1\n10.0.1.1:10.0.1.2:Stream1\n10.0.2.1:10.0.2.9:Stream2:300\n"}});
  ENCPSECURITYEX got{};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_SECURITY_EX, &got), 0);
  EXPECT_EQ(got.level, 2);
  EXPECT_EQ(got.secType, 1);
  ASSERT_EQ(got.count, 2);  // the line of three fields is skipped
  // The skipped line leaves no gap: the third line of the text becomes entry 1.
  EXPECT_STREQ(got.filters[1].startAddress, "10.0.2.1");
  EXPECT_EQ(got.filters[1].service, 2);
  // The number is held in one byte, so 300 is kept as 44.
  EXPECT_EQ(got.filters[1].number, 300 & 0xFF);
  // The numbers go into the record alone: what setSecuritySetting keeps comes from its own read, and
  // a number the text lacks leaves the caller's value.
  cfg.kept.securityType = 5;
  device.SetText(4, "/sysconf/conf.security", "LEVEL=l\nSEC_TYPE=3\n");
  ENCPSECURITYEX other{};
  // The new text has no DEF_RULE, so this marker must come through unchanged.
  other.defRule = 9;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_SECURITY_EX, &other), 0);
  EXPECT_EQ(other.secType, 3);
  EXPECT_EQ(other.defRule, 9);
  EXPECT_EQ(cfg.kept.securityType, 5);
  // Empty fields, a missing number or more fields: pure reader cases.
  ENCPSECURITYEX table{};
  // Of the four lines only the Ftp one counts. The first has empty addresses, the second has no
  // number, and the run of colons has too many fields.
  EXPECT_EQ(encp_ParseIpFilters(&table, "::Web:1\n1.1.1.1:2.2.2.2:Web:\n1.1.1.1:2.2.2.2:Ftp:7\n" + std::string(300, ':') + "\n"), 1);
  EXPECT_EQ(table.filters[0].service, 0);  // an unknown word leaves the service as it was
  EXPECT_EQ(table.filters[0].number, 7);

  got.level = 3;
  got.filters[0].service = 1;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_SECURITY_EX, &got), 0);
  EXPECT_EQ(Written("/sysconf/conf.security"), "LEVEL=h\nSEC_TYPE=1\nDEF_RULE=0\n");
  // The table is written from the record, so the three-field line is gone and 300 comes back as
  // 44. Entry 0 shows the changed service word.
  EXPECT_EQ(Written("/sysconf/conf.ipfilter"), "10.0.0.1:10.0.0.9:Stream1:1\n10.0.2.1:10.0.2.9:Stream2:44\n");

  struct Case {
    uint8_t level, service;
    const char* start;
    const char* message;
  } cases[] = {
      {0, 0, "10.0.0.1", "security level format is not correct."},
      {1, 3, "10.0.0.1", "IP Filter's service type format is not correct."},
      {1, 0, "x:y", "IP Filter's address format is not correct."},
      {1, 0, "1.2.3.4]\n", "IP Filter's address format is not correct."},
      {1, 0, "camera.example", "IP Filter's address format is not correct."},
  };
  size_t writes = Writes().size();
  for (const Case& c : cases) {
    // Each case starts from a record that was just accepted, so the message can be tied to the
    // value under test. The service and address faults go into the second entry, which shows that
    // the check looks beyond the first.
    ENCPSECURITYEX bad = got;
    bad.level = c.level;
    bad.filters[1].service = c.service;
    Put(bad.filters[1].startAddress, c.start);
    EXPECT_EQ(setSecuritySettingEx(&cfg, &bad), -7) << c.start;
    EXPECT_STREQ(cfg.errorText, c.message) << c.start;
  }
  // All the refused records together must have caused no write.
  EXPECT_EQ(Writes().size(), writes);
  device.SetProductType(2);
  EXPECT_EQ(getSecuritySettingEx(&cfg, &got), -8);
  EXPECT_STREQ(cfg.errorText, "getSecuritySettingEx function doesn't support this product");
}

TEST_F(EncpAccessClasses, OldAccountFileRoundTrips) {
  Texts(1, {{"/etc/clxpasswd", ""}});
  const std::string sixteen = "0123456789abcdef";
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_USER, (void*)nullptr), -7);
  for (int i = 0; i < 5; ++i) {
    // The first password fills all 16 bytes of the scrambled block, the case where no zero byte is
    // left to mark its end.
    ENCPUSER u = User("u" + std::to_string(i), i == 0 ? sixteen : "pw", 1, 0, 1);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_USER, &u), 0) << i;
  }
  std::string text = *device.Text(1, "/etc/clxpasswd");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_EQ(text.substr(0, 3), "u0/");
  // After "u0/" come 64 hex digits, which are 32 bytes: the scrambled password, then the key
  // repeated. The flags follow, and the 0 among them is the video setting.
  EXPECT_EQ(text.substr(3 + 64, 9), "/1/1/0/1\n");
  EXPECT_EQ(text.substr(3 + 32, 2), "5C");  // the key in byte 16

  ENCPUSER sixth = User("u5", "pw");
  // Five accounts are the limit for a new name, but an existing name may still be replaced.
  EXPECT_EQ(setUser(&cfg, &sixth), -7);
  ENCPUSER again = User("u3", "new");
  ASSERT_EQ(setUser(&cfg, &again), 0);  // replacing one of five works

  ENCPUSERLIST list;
  // Filled with a non-zero pattern so that a string the reader fails to terminate shows up in the
  // comparisons.
  std::memset(&list, 0x5A, sizeof list);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_USER_LIST, &list), 0);
  ASSERT_EQ(list.count, 5);
  EXPECT_EQ(std::string(list.users[0].password), sixteen);
  EXPECT_STREQ(list.users[3].password, "new");
  EXPECT_EQ(list.users[0].serialControl, 1);
  EXPECT_EQ(list.users[0].digitalOutput, 1);

  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_REMOVE_USER, (void*)"u1"), 0);
  ASSERT_EQ(getUserList(&cfg, &list), 0);
  ASSERT_EQ(list.count, 4);
  // Removal closes the gap, so u2 moves up into the place of u1.
  EXPECT_STREQ(list.users[1].name, "u2");
  // Removing a name that isn't there succeeds and changes nothing.
  ASSERT_EQ(removeUser(&cfg, "nobody"), 0);
  ASSERT_EQ(getUserList(&cfg, &list), 0);
  EXPECT_EQ(list.count, 4);

  // Lines of other shapes are skipped; hex digits of either case are read.
  device.SetText(1, "/etc/clxpasswd", "# note\nbroken/line\nx/" + std::string(32, '0') + "5c" + std::string(30, '5') + "/1/0/0/0\n");
  ASSERT_EQ(getUserList(&cfg, &list), 0);
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.users[0].name, "x");
}

TEST_F(EncpAccessClasses, AccountChecks) {
  // Brackets, slashes and line breaks give the account files their structure. A name like
  // "a]\n[root" would otherwise open a second section when written.
  struct Case {
    std::string name, password;
    const char* message;
  } cases[] = {
      {"root", "pw", "can't change root or guset configuration"},
      {"guest", "pw", "can't change root or guset configuration"},
      {"abcdefghijklm", "pw", "ID length must less than 12"},
      {"a", std::string(17, 'p'), "ID length must less than 16"},
      {"a]\n[root", "pw", "the word has a character the device can't keep"},
      {"a b", "pw", "the word has a character the device can't keep"},
      {"", "pw", "the word has a character the device can't keep"},
      {"a", "p]w", "the word has a character the device can't keep"},
      {"a", "p/w", "the word has a character the device can't keep"},
      {"a", "p\nGroup=admin", "the word has a character the device can't keep"},
      {"a", "p w", "a password can't hold a blank"},
      {"a", "pw ", "a password can't hold a blank"},
  };
  for (const Case& c : cases) {
    ENCPUSER u = User(c.name, c.password);
    EXPECT_EQ(setUser(&cfg, &u), -7) << c.name;
    EXPECT_STREQ(cfg.errorText, c.message) << c.name;
  }
  EXPECT_EQ(removeUser(&cfg, "root"), -7);
  EXPECT_STREQ(cfg.errorText, "can't remove root or guset account");
  // Every refusal so far was decided from the arguments alone, before any connection was made.
  EXPECT_EQ(device.Connections(), 0);
  Texts(4, {{"/sysconf/conf.uam", ""}});
  // Twelve letters is the longest name accepted; the table above has the refused case of thirteen.
  ENCPUSER twelve = User("abcdefghijkl", "pw");
  EXPECT_EQ(setUser(&cfg, &twelve), 0);
}

TEST_F(EncpAccessClasses, NewAccountFileKeepsReservedSectionsAndEveryAccount) {
  std::string head = "# accounts\n[root]\nPassword=admin\nGroup=admin\n";
  std::string users;
  for (int i = 0; i < 7; ++i) users += UamUser(i);
  std::string tail = "[PRIVILEGE_USER]\nOBJ=st_view\n";
  Texts(4, {{"/sysconf/conf.uam", (head + users + tail).c_str()}});
  ENCPUSERLIST list{};
  ASSERT_EQ(getUserList(&cfg, &list), 0);
  // The record holds five accounts although the file has seven, so the caller sees only the first
  // five.
  EXPECT_EQ(list.count, 5);
  EXPECT_STREQ(list.users[4].password, "pw4");
  EXPECT_EQ(list.users[0].view, 1);

  ENCPUSER u = User("user2", "secret2", 1, 1, 0);
  ASSERT_EQ(setUser(&cfg, &u), 0);
  std::string written = *Written("/sysconf/conf.uam");
  // The rewrite puts the comment and both reserved sections first, then the accounts, so the tail
  // that stood last now follows the head directly.
  EXPECT_EQ(written.substr(0, head.size() + tail.size()), head + tail);
  EXPECT_EQ(std::count(written.begin(), written.end(), '['), 2 + 7);  // seven accounts stay seven
  // The rights become words: the video setting adds st_vset and serial control gives io_485c,
  // while the digital output, being 0, adds none.
  EXPECT_NE(written.find("[user2]\nPassword=secret2\nGroup=user\nOBJ_STREAM=st_view,st_vset\nOBJ_EXTIO=io_485c\n"),
            std::string::npos);
  // The seventh account never fitted the caller's list, yet it must survive a change to another
  // one.
  EXPECT_NE(written.find(UamUser(6)), std::string::npos);

  // Kept lines beyond what the record keeps: the write is refused whole, the file stays as it was.
  std::string big = "# " + std::string(1600, 'k') + "\n" + users;
  device.SetText(4, "/sysconf/conf.uam", big);
  size_t writes = Writes().size();
  EXPECT_EQ(setUser(&cfg, &u), -7);
  // Removal rewrites the same file, so it has to refuse under the same condition as setUser.
  EXPECT_EQ(removeUser(&cfg, "user1"), -7);
  EXPECT_EQ(Writes().size(), writes);
  EXPECT_EQ(device.Text(4, "/sysconf/conf.uam"), big);
}

TEST_F(EncpAccessClasses, DevicePasswordChange) {
  ENCPPASSWORDCHANGE change{};
  Put(change.current, "secret");
  Put(change.next, std::string(16, 'n'));
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_CHANGE_PASSWORD, &change), 0);
  std::string payload;
  for (const auto& m : device.Received())
    if (m.command == "PASS") payload = m.payload;
  // Two halves of 32 bytes, the current password and then the new one, each a scrambled block of
  // 16 followed by the key repeated 16 times.
  ASSERT_EQ(payload.size(), 64u);
  // The key is taken from the first half only, so the loop also proves that both halves use the
  // same one.
  uint8_t key = uint8_t(payload[16]);
  for (int half = 0; half < 2; ++half) {
    uint8_t block[16];
    std::memcpy(block, payload.data() + 32 * half, 16);
    encp_ScramblePassword(block, key);
    // The 16-letter password has no terminator inside the block, so the length has to be bounded.
    std::string text(reinterpret_cast<char*>(block), strnlen(reinterpret_cast<char*>(block), 16));
    EXPECT_EQ(text, half ? std::string(16, 'n') : "secret");
    EXPECT_EQ(payload.substr(32 * half + 16, 16), std::string(16, char(key)));
  }
  Put(change.next, std::string(17, 'n'));
  EXPECT_EQ(changePassword(&cfg, &change), -7);
  EXPECT_STREQ(cfg.errorText, "the password length must less than 16");
}

}  // namespace
