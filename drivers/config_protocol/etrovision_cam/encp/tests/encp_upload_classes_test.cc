// Clip recording, picture capture, FTP, mail and dynamic DNS against the fake.
#include "encp_classes_test.h"

namespace {

using EncpUploadClasses = EncpClassWire;

// The setter changes values inside the device's current text, so the comment and the
// AVI_VENDOR_KEY line come through untouched. The getter reports times as they stand; the limits
// apply on setting.
TEST_F(EncpUploadClasses, PrePostEditKeepsForeignLinesAndClamps) {
  const char* text = "# clip settings\nAVI_ENABLE=0\nAVI_PRE_TIME=7\nAVI_POST_TIME=7\nAVI_INTERVAL=30\nAVI_FORMAT=MPEG4\n"
                     "AVI_OUTPUT=FTP\nAVI_VENDOR_KEY=keep\n";
  Texts(3, {{"/sysconf/conf.prepost", text}});
  ENCPPREPOST got;
  // A non-zero fill shows that the getter really writes the fields expected to be 0; a cleared
  // struct would hide one it skipped.
  std::memset(&got, 0x5A, sizeof got);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_PREPOST, &got), 0);
  EXPECT_EQ(got.enable, 0);
  EXPECT_EQ(got.preTime, 7);
  EXPECT_EQ(got.interval, 30u);
  EXPECT_EQ(got.format, 0);
  EXPECT_EQ(got.output, 0);

  // The order is enable, format, pre time, post time, interval, output. Times are held between 5
  // and 10, so 3 becomes 5 and 12 becomes 10. The corrected values go back into the caller's
  // struct, which then shows what was written.
  ENCPPREPOST in{1, 1, 3, 12, 60, 1};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_PREPOST, &in), 0);
  EXPECT_EQ(in.preTime, 5);
  EXPECT_EQ(in.postTime, 10);
  EXPECT_EQ(Written("/sysconf/conf.prepost"),
            "# clip settings\nAVI_ENABLE=1\nAVI_PRE_TIME=5\nAVI_POST_TIME=10\nAVI_INTERVAL=60\nAVI_FORMAT=MJPEG\n"
            "AVI_OUTPUT=SD\nAVI_VENDOR_KEY=keep\n");

  // A time out of range is corrected, but a choice without a word is refused: format 2 in the
  // first, output 2 in the second. The unchanged connection count shows that the refusal comes
  // before the device is contacted.
  for (ENCPPREPOST bad : {ENCPPREPOST{1, 2, 5, 5, 0, 0}, ENCPPREPOST{1, 0, 5, 5, 0, 2}}) {
    int before = device.Connections();
    EXPECT_EQ(setPrePostSetting(&cfg, &bad), -7);
    EXPECT_EQ(device.Connections(), before);
  }
  // A product type the call does not serve gives -8, apart from the -7 for bad arguments.
  device.SetProductType(1);
  EXPECT_EQ(getPrePostSetting(&cfg, &got), -8);
}

// Quoting is kept line by line. The two runs differ only in whether the CAP_FNPFX line has quotes,
// and the new value must come out in the same style while the other lines keep theirs.
TEST_F(EncpUploadClasses, CaptureKeepsQuotesAsTheDeviceWroteThem) {
  struct Case {
    const char* prefix;
    const char* written;
  } cases[] = {{"CAP_FNPFX=\"old\"\n", "CAP_FNPFX=\"gate\"\n"}, {"CAP_FNPFX=old\n", "CAP_FNPFX=gate\n"}};
  for (const Case& c : cases) {
    std::string text = std::string("#capture\nCAP_ENABLE=\"0\"\nCAP_TRIG=\"EVENT\"\nCAP_EVENT_TYPE=\"MOTION\"\n"
                                   "CAP_ACT_WEEKDAY=\"1100000\"\nCAP_START_TIME=\"08:30\"\nCAP_END_TIME=\"17:05\"\n") +
                       c.prefix + "CAP_SAVEPATH=\"/mnt/sd\"\nCAP_OUTPUT=\"SD\"\n";
    Texts(4, {{"/sysconf/conf.record", text.c_str()}});
    ENCPRECORD got;
    std::memset(&got, 0x5A, sizeof got);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_RECORD, &got), 0);
    EXPECT_EQ(got.trigger, 1);
    EXPECT_EQ(got.eventType, 1);
    const uint8_t days[7] = {1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(got.weekdays, days, 7), 0);
    // Hour and minute are joined into one number, so 08:30 compares as 830.
    EXPECT_EQ(got.startHour * 100 + got.startMinute, 830);
    EXPECT_EQ(got.endHour * 100 + got.endMinute, 1705);
    EXPECT_STREQ(got.filePrefix, "old");
    EXPECT_EQ(got.output, 1);

    // Trigger, event type and output stay 0, which are the words TIMER, DIN and FTP in the written
    // text.
    ENCPRECORD in{};
    in.enable = 1;
    // Any non-zero day counts as set; the setter turns the 5 into 1 before it writes the day
    // string.
    in.weekdays[0] = 5;
    // Hour and minute are limited separately, so 25:75 becomes 23:59. The end time is in range and
    // is only padded to "05:03".
    in.startHour = 25, in.startMinute = 75, in.endHour = 5, in.endMinute = 3;
    Put(in.filePrefix, "gate");
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_RECORD, &in), 0);
    EXPECT_EQ(in.weekdays[0], 1);
    EXPECT_EQ(in.startHour, 23);
    EXPECT_EQ(in.startMinute, 59);
    EXPECT_EQ(Written("/sysconf/conf.record"),
              std::string("#capture\nCAP_ENABLE=\"1\"\nCAP_TRIG=\"TIMER\"\nCAP_EVENT_TYPE=\"DIN\"\nCAP_ACT_WEEKDAY=\"1000000\"\n"
                          "CAP_START_TIME=\"23:59\"\nCAP_END_TIME=\"05:03\"\n") +
                  c.written + "CAP_SAVEPATH=\"/mnt/sd\"\nCAP_OUTPUT=\"FTP\"\n");
  }
}

// Choices above 1 and prefixes with a quote are refused, each with its own message. A quote would
// end the quoted value early, and with a line end after it the rest would become a CAP_SAVEPATH
// line of its own.
TEST_F(EncpUploadClasses, CaptureRefusals) {
  struct Case {
    uint8_t trigger, eventType, output;
    const char* prefix;
    const char* message;
  } cases[] = {
      {2, 0, 0, "p", "The trigger type is not correct"},
      {0, 2, 0, "p", "The event type is not correct"},
      {0, 0, 2, "p", "The output type is not correct"},
      {0, 0, 0, "p\"\nCAP_SAVEPATH=\"/", "the word has a character the device can't keep"},
      {0, 0, 0, "p\"", "the word has a character the device can't keep"},
  };
  for (const Case& c : cases) {
    ENCPRECORD in{};
    in.trigger = c.trigger, in.eventType = c.eventType, in.output = c.output;
    Put(in.filePrefix, c.prefix);
    EXPECT_EQ(setRecordSetting(&cfg, &in), -7);
    EXPECT_STREQ(cfg.errorText, c.message);
  }
  // All the checks run on the struct alone, so none of the refused calls opened a connection.
  EXPECT_EQ(device.Connections(), 0);
}

// The account fields are replaced in the device's text, while BY_DATE and FILE_PREFIX, which the
// setter does not change, keep their lines and places.
TEST_F(EncpUploadClasses, FtpAccount) {
  Texts(2, {{"/sysconf/conf.ftp", "IP=\"ftp.example.net\"\nPORT=\"21\"\nUSER=\"cam\"\nPASS=\"pw\"\nREMOTE_DIR=\"/up\"\n"
                                   "BY_DATE=\"1\"\nFILE_PREFIX=\"x\"\n"}});
  ENCPFTP got{};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_FTP, &got), 0);
  EXPECT_STREQ(got.server, "ftp.example.net");
  EXPECT_EQ(got.port, 21);
  EXPECT_STREQ(got.password, "pw");
  EXPECT_STREQ(got.remoteDir, "/up");

  ENCPFTP in{};
  Put(in.server, "10.0.0.9");
  in.port = 2121;
  Put(in.user, "u");
  // Fifteen characters is the longest password taken; the first refused case below has sixteen. It
  // is refused rather than cut, since a shortened password would no longer log in.
  Put(in.password, std::string(15, 'p'));
  Put(in.remoteDir, "/d");
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_FTP, &in), 0);
  EXPECT_EQ(Written("/sysconf/conf.ftp"), "IP=\"10.0.0.9\"\nPORT=\"2121\"\nUSER=\"u\"\nPASS=\"ppppppppppppppp\"\n"
                                          "REMOTE_DIR=\"/d\"\nBY_DATE=\"1\"\nFILE_PREFIX=\"x\"\n");
  // Each case spoils one field of settings that were just accepted, so the refusal can only come
  // from that field. The line end matters as much as the quote: "/d\nIP=evil" would otherwise put
  // a second IP line into the text.
  struct Case {
    const char* field;
    std::string value;
    const char* message;
  } cases[] = {
      {"password", std::string(16, 'p'), "the word is over the length"},
      {"server", "$(reboot)", "the word has a character the device can't keep"},
      {"user", "a`id`", "the word has a character the device can't keep"},
      {"password", "p\"w", "the word has a character the device can't keep"},
      {"remoteDir", "/d\\x", "the word has a character the device can't keep"},
      {"remoteDir", "/d\nIP=evil", "the word has a character the device can't keep"},
  };
  // Counted here because the accepted call above has already written; the refused ones must add
  // nothing.
  size_t writes = Writes().size();
  for (const Case& c : cases) {
    ENCPFTP bad = in;
    std::string f = c.field;
    if (f == "password") Put(bad.password, c.value);
    if (f == "server") Put(bad.server, c.value);
    if (f == "user") Put(bad.user, c.value);
    if (f == "remoteDir") Put(bad.remoteDir, c.value);
    EXPECT_EQ(setFTPSetting(&cfg, &bad), -7) << c.value;
    EXPECT_STREQ(cfg.errorText, c.message) << c.value;
  }
  EXPECT_EQ(Writes().size(), writes);
}

TEST_F(EncpUploadClasses, MailRecipientStartsItsLine) {
  Texts(4, {{"/sysconf/conf.smtp", "# mail\nserver=smtp.example.net\nport=25\nuser=cam\npassword=pw\nto=ops@example.net\n"
                                    "from=cam@site.to\nattach=1\nauth=1\nssl=0\n"}});
  ENCPSMTP got{};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_SMTP, &got), 0);
  EXPECT_STREQ(got.to, "ops@example.net");
  EXPECT_STREQ(got.from, "cam@site.to");
  EXPECT_STREQ(got.server, "smtp.example.net");
  EXPECT_EQ(got.port, 25);
  EXPECT_EQ(got.attach, 1);
  EXPECT_EQ(got.auth, 1);

  // Starting from the settings just read means that only the to and ssl lines may differ in the
  // result.
  ENCPSMTP in = got;
  Put(in.to, "new@example.net");
  in.ssl = 1;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_SMTP, &in), 0);
  EXPECT_EQ(Written("/sysconf/conf.smtp"), "# mail\nserver=smtp.example.net\nport=25\nuser=cam\npassword=pw\n"
                                           "to=new@example.net\nfrom=cam@site.to\nattach=1\nauth=1\nssl=1\n");
  ENCPSMTP bad = in;
  // A sender of 64 characters is refused with the length message instead of being cut to a
  // different address.
  Put(bad.from, std::string(64, 'f'));
  EXPECT_EQ(setSMTPSetting(&cfg, &bad), -7);
  EXPECT_STREQ(cfg.errorText, "the word is over the length");
  bad = in;
  // "@" and "." pass in an address, but "$" and brackets do not.
  Put(bad.to, "a@b$(halt)");
  EXPECT_EQ(setSMTPSetting(&cfg, &bad), -7);
  EXPECT_STREQ(cfg.errorText, "the word has a character the device can't keep");
  // The one write is the accepted call; neither refused call reached the device's text.
  EXPECT_EQ(Writes().size(), 1u);
}

// The older form spreads the settings over two texts, one quoted and one plain, and a single
// struct gathers both. A set has to read and write both, each in its own quote style.
TEST_F(EncpUploadClasses, DynamicDnsOnTheOlderTexts) {
  Texts(2, {{"/etc/ddns.conf", "DDNS_ENABLE=\"0\"\nDDNS_TYPE=\"1\"\nDDNS_ID=\"id1\"\nDDNS_PW=\"pw1\"\nDDNS_HD=\"hd\"\n"},
             {"/etc/dnip.conf", "address=dnip.example\nport=8245\nid=dyn\npasswd=dpw\nhost=cam.example\ninterval=600\n"}});
  ENCPDDNS got{};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_DDNS, &got), 0);
  EXPECT_EQ(got.enable, 1);  // only the word "false" switches it off
  EXPECT_EQ(got.type, 1);
  EXPECT_STREQ(got.ddnsId, "id1");
  EXPECT_STREQ(got.dnipAddress, "dnip.example");
  EXPECT_EQ(got.dnipPort, 8245);
  EXPECT_STREQ(got.dynHost, "cam.example");

  ENCPDDNS in = got;
  // Off must go out as the word "false". A written "0" would read back as on, as the first read in
  // this test shows.
  in.enable = 0;
  Put(in.dynHost, "gate.example");
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_DDNS, &in), 0);
  EXPECT_EQ(Written("/etc/ddns.conf"), "DDNS_ENABLE=\"false\"\nDDNS_TYPE=\"1\"\nDDNS_ID=\"id1\"\nDDNS_PW=\"pw1\"\nDDNS_HD=\"hd\"\n");
  EXPECT_EQ(Written("/etc/dnip.conf"),
            "address=dnip.example\nport=8245\nid=dyn\npasswd=dpw\nhost=gate.example\ninterval=600\n");  // interval kept

  // A failed read of the current texts writes nothing.
  Texts(3, {{"/etc/ddns.conf", "DDNS_ENABLE=\"true\"\n"}});
  // Only /etc/ddns.conf is supplied this time, so reading the second text fails. Both reads come
  // before the first write, so the pair is not left half changed.
  size_t writes = Writes().size();
  EXPECT_EQ(setDDNSSetting(&cfg, &in), -6);
  EXPECT_EQ(Writes().size(), writes);
}

// The newer form keeps all settings in one text and names the type by a word: "dyndns" reads as
// type 1. Setting writes a fixed layout, with comment lines that the text read before did not
// have.
TEST_F(EncpUploadClasses, DynamicDnsOnTheNewerText) {
  Texts(4, {{"/sysconf/conf.ddns", "DDNS_ENABLE=true\n\nDDNS_TYPE=dyndns\n\nDYNDNS_USER=du\nDYNDNS_PASS=dp\n"
                                    "DYNDNS_HOST=h.example\n\nDDNS_USER=u\nDDNS_PASS=p\nDDNS_HANDLE=hd\n"}});
  ENCPDDNS got{};
  ASSERT_EQ(getDDNSSetting(&cfg, &got), 0);
  EXPECT_EQ(got.enable, 1);
  EXPECT_EQ(got.type, 1);
  EXPECT_STREQ(got.dynUser, "du");
  EXPECT_STREQ(got.dynHost, "h.example");
  EXPECT_STREQ(got.ddnsId, "u");
  EXPECT_STREQ(got.ddnsHandle, "hd");

  // Type 5 has no word, so the DDNS_TYPE line is written with an empty value and the call still
  // succeeds.
  got.type = 5;
  ASSERT_EQ(setDDNSSetting(&cfg, &got), 0);
  EXPECT_EQ(Written("/sysconf/conf.ddns"),
            "DDNS_ENABLE=true\n\n# dyndns.example : dyndns\n# ddns.example : ddns\nDDNS_TYPE=\n\n#for dyndns.example\n"
            "DYNDNS_USER=du\nDYNDNS_PASS=dp\nDYNDNS_HOST=h.example\n\n#for ddns.example\nDDNS_USER=u\nDDNS_PASS=p\n"
            "DDNS_HANDLE=hd\n");
  // A null message marks the row that must be accepted. The host has to be formed like a host
  // name: a leading hyphen and the empty label in "a..b" are refused, and so are 34 characters,
  // for their length.
  struct Case {
    const char* host;
    const char* handle;
    const char* message;
  } cases[] = {
      {"h.example", "hd", nullptr},
      {"$(reboot).example", "hd", "the word has a character the device can't keep"},
      {"-bad.example", "hd", "the word has a character the device can't keep"},
      {"a..b", "hd", "the word has a character the device can't keep"},
      {"h.example", "h`id`", "the word has a character the device can't keep"},
      {"0123456789012345678901234567890123", "hd", "the word is over the length"},
  };
  for (const Case& c : cases) {
    ENCPDDNS in = got;
    Put(in.dynHost, c.host);
    Put(in.ddnsHandle, c.handle);
    // Taken anew for each row, because the accepted row writes and would upset a count taken
    // before the loop.
    size_t writes = Writes().size();
    EXPECT_EQ(setDDNSSetting(&cfg, &in), c.message ? -7 : 0) << c.host;
    if (c.message) {
      EXPECT_STREQ(cfg.errorText, c.message) << c.host;
      EXPECT_EQ(Writes().size(), writes) << c.host;
    }
  }
  // A null struct is answered with -7 like other bad arguments, while an unserved product type
  // gives -8.
  EXPECT_EQ(getDDNSSetting(&cfg, nullptr), -7);
  device.SetProductType(0);
  EXPECT_EQ(getDDNSSetting(&cfg, &got), -8);
}

}  // namespace
