// Model name, clock, restart, serial port, power LED, UPnP and configuration port against the fake.
#include <algorithm>

#include "encp_classes_test.h"

namespace {

using EncpDeviceClasses = EncpClassWire;

// Product type decides how the request ends: type 4 has the text, type 2 asks for it and gets no
// file, and type 1 is refused outright.
TEST_F(EncpDeviceClasses, ModelName) {
  char model[64] = "untouched";
  Texts(4, {{"/sysconf/conf.fwinfo", "# firmware\nFW_VER=1.2\nMODEL=first\nMODEL=VS-2000\n"}});
  EXPECT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_MODEL_NAME, model), 0);
  EXPECT_STREQ(model, "VS-2000");  // the last one counts

  device.SetProductType(2);  // no conf.fwinfo on this type: the read's code and the message
  EXPECT_EQ(getModelName(&cfg, model), -6);
  EXPECT_STREQ(cfg.errorText, "can't find config file");

  device.SetProductType(1);
  // The refusal leaves the caller's buffer alone, so it still holds VS-2000 from the first read.
  EXPECT_EQ(getModelName(&cfg, model), -8);
  EXPECT_STREQ(model, "VS-2000");
  // Three calls have given two reads: types 4 and 2 each sent a GETC, while type 1 was turned down
  // without one.
  EXPECT_EQ(Count("GETC"), 2);
  // The type is still 1 here, yet the answer is -7 and not -8, so the null argument is judged
  // before the product type.
  EXPECT_EQ(getModelName(&cfg, nullptr), -7);
}

// Fields are clamped one by one, not as a calendar date: month 0 becomes 1 and day 40 becomes 31
// in the first case, and hour 24, minute 60 and second 99 become 23, 59 and 59 in the second. The
// eighth field passes through as it is, 7 included.
TEST_F(EncpDeviceClasses, ClockIsClampedAndSentAsEightBytes) {
  struct Case {
    ENCPDATETIME in, sent;
  } cases[] = {
      {{1900, 0, 40, 12, 30, 15, 7}, {1970, 1, 31, 12, 30, 15, 7}},
      {{2026, 13, 0, 24, 60, 99, 0}, {2026, 12, 1, 23, 59, 59, 0}},
      {{2030, 6, 15, 0, 0, 0, 0}, {2030, 6, 15, 0, 0, 0, 0}},
  };
  for (Case& c : cases) {
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_DATETIME, &c.in), 0);
    EXPECT_EQ(std::memcmp(&c.in, &c.sent, sizeof c.in), 0) << c.in.year;  // left in the caller's record
    // The loop keeps the last DATE payload, so those sent for earlier cases don't count.
    std::string last;
    for (const auto& m : device.Received())
      if (m.command == "DATE") last = m.payload;
    // The year goes low byte first and the other six fields take one byte each: 2026 is 0x07EA and
    // is sent as EA 07.
    const std::string want{char(c.sent.year & 0xFF), char(c.sent.year >> 8), char(c.sent.month), char(c.sent.day),
                           char(c.sent.hour),        char(c.sent.minute),    char(c.sent.second), char(c.sent.reserved)};
    EXPECT_EQ(last, want);
  }
  device.SetStatusAnswer("DATE", "FAIL");
  ENCPDATETIME t{2030, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(setDateTime(&cfg, &t), -6);
}

TEST_F(EncpDeviceClasses, RestartIsTheHeaderAlone) {
  EXPECT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SEND_RSYS, nullptr), 0);
  // The session has to end before the record is read, or the closing LOGO might not be in it yet.
  ASSERT_TRUE(device.WaitForEnded(1));
  auto got = device.Received();
  auto rsys = std::find_if(got.begin(), got.end(), [](const auto& m) { return m.command == "RSYS"; });
  // This must stop the test when no RSYS came, because the next line dereferences the iterator.
  ASSERT_NE(rsys, got.end());
  EXPECT_EQ(rsys->payload, "");
  EXPECT_EQ(got.back().command, "LOGO");
}

// One record is written in two layouts. Type 1 takes the numbers as they are (13, 48, 0, 0), while
// type 4 takes words for the same values: B9600, D8, N and S1.
TEST_F(EncpDeviceClasses, SerialPortTexts) {
  ENCPSERIAL in{};
  Put(in.cameraName, "gate");
  Put(in.daemon, "pelco_d");
  in.cameraId = 3;
  in.baudRate = 13;
  in.dataBits = 48;
  struct Case {
    int type;
    const char* path;
    // Null means that the written text is not compared for this type and only the round trip
    // counts.
    const char* text;
  } cases[] = {
      {1, "/etc/control.conf",
       "[channel_1]\ncam_alias=gate\ncam_id=3\ncontrol_port=2002\ncontrol_serial=/dev/ttyS1\ncontrol_deamon=pelco_d\n"
       "control_baudrate=13\ncontrol_databits=48\ncontrol_parity=0\ncontrol_stopbits=0\n"},
      {3, "/etc/control.conf", nullptr},
      {4, "/sysconf/conf.rs485",
       "cam_name=gate\ncam_id=3\ndaemon=pelco_d\nserial=/dev/ttyS2\nbaudrate=B9600\ndatabits=D8\nparity=N\nstopbits=S1\n"},
  };
  for (const Case& c : cases) {
    device.SetProductType(c.type);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_SERIAL, &in), 0) << c.type;
    if (c.text) {
      EXPECT_EQ(Written(c.path), c.text) << c.type;
    }
    ENCPSERIAL back;
    // The filler makes the whole-record comparison below fail if the getter leaves a byte unset.
    std::memset(&back, 0x5A, sizeof back);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_SERIAL, &back), 0) << c.type;  // the fake keeps what was set
    EXPECT_EQ(std::memcmp(&back, &in, sizeof in), 0) << c.type;
  }
  // A word outside the table reads as 0.
  Texts(4, {{"/sysconf/conf.rs485", "cam_name=x\nbaudrate=B38400\nparity=E\nstopbits=S2\n"}});
  ENCPSERIAL back{};
  ASSERT_EQ(getSerialSetting(&cfg, &back), 0);
  EXPECT_EQ(back.baudRate, 0);
  // One unknown word does not fail the read: the baud rate falls to 0 while E still gives 256 and
  // S2 still gives 64.
  EXPECT_EQ(back.parity, 256);
  EXPECT_EQ(back.stopBits, 64);
}

TEST_F(EncpDeviceClasses, SerialPortRefusals) {
  struct Case {
    // Each row of numbers passes the checks before the one it is meant to fail. Parity 768 is
    // accepted in the fifth row, for example, so that the stop bits 1 are what gets refused.
    int baud, data, parity, stop;
    const char* name;
    const char* message;
    // The name is judged before a connection is opened, the numbers only after one, so a bad name
    // costs no traffic.
    bool connects;
  } cases[] = {
      {8, 48, 0, 0, "cam", "baudrate format isn't correct", true},
      {15, 48, 0, 0, "cam", "baudrate format isn't correct", true},
      {9, 8, 0, 0, "cam", "databit format isn't correct", true},
      {9, 0, 512, 0, "cam", "parity format isn't correct", true},
      {9, 0, 768, 1, "cam", "stopbit format isn't correct", true},
      {13, 48, 0, 0, "cam\nbaudrate=B1200", "the word has a character the device can't keep", false},
      {13, 48, 0, 0, "cam\r", "the word has a character the device can't keep", false},
  };
  for (const Case& c : cases) {
    ENCPSERIAL in{};
    Put(in.cameraName, c.name);
    in.baudRate = c.baud, in.dataBits = c.data, in.parity = c.parity, in.stopBits = c.stop;
    int before = device.Connections();
    EXPECT_EQ(setSerialSetting(&cfg, &in), -7) << c.message;
    EXPECT_STREQ(cfg.errorText, c.message);
    EXPECT_EQ(device.Connections() > before, c.connects) << c.message;
  }
  EXPECT_TRUE(Writes().empty());
  device.SetProductType(0);  // a type the class names no text for
  ENCPSERIAL ok{};
  ok.baudRate = 9;
  EXPECT_EQ(setSerialSetting(&cfg, &ok), -8);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(EncpDeviceClasses, PowerLed) {
  // The value is quoted here and still reads as 1; the text written later carries it without
  // quotes.
  Texts(2, {{"/sysconf/conf.pwrled", "[POWER_LED]\n#enableValue=0,1\nPWR_LED_ENABLE=\"1\"\n"}});
  unsigned char on = 9;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_POWER_LED, &on), 0);
  EXPECT_EQ(on, 1);
  on = 0;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_POWER_LED, &on), 0);
  EXPECT_EQ(Written("/sysconf/conf.pwrled"), "[POWER_LED]\n#enableValue=0,1\nPWR_LED_ENABLE=0\n");
  device.SetProductType(1);
  on = 5;
  EXPECT_EQ(getPowerLED(&cfg, &on), -8);
  // Unlike the model name, a refused read does change the caller's value: the 5 becomes 0.
  EXPECT_EQ(on, 0);
  EXPECT_EQ(setPowerLED(&cfg, &on), -8);
  // The single write is the one made on type 2; the refused call added none.
  EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(EncpDeviceClasses, UPnPKeepsTheOtherLines) {
  Texts(4, {{"/sysconf/conf.upnp", "# UPnP\nEnable=0\nFriendlyName=Gate camera\n"}});
  unsigned char on = 7;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_UPNP, &on), 0);
  // Any nonzero value such as 7 is turned into 1, in the caller's byte as well as in the text.
  EXPECT_EQ(on, 1);
  // The Enable line moves to the top, and the remaining lines follow in their old order, the
  // comment line included.
  EXPECT_EQ(Written("/sysconf/conf.upnp"), "Enable=1\n# UPnP\nFriendlyName=Gate camera\n");
  on = 0;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_UPNP, &on), 0);
  EXPECT_EQ(on, 1);
  // Other lines beyond any fixed working size are kept whole.
  std::string lines;
  // Twenty lines make 660 bytes, all of which must come back after the changed Enable line.
  for (int i = 0; i < 20; ++i) lines += "Name" + std::to_string(i) + "=a longer value for line " + std::to_string(i) + "\n";
  device.SetText(4, "/sysconf/conf.upnp", "Enable=1\n" + lines);
  on = 0;
  ASSERT_EQ(setUPnPSetting(&cfg, &on), 0);
  EXPECT_EQ(Written("/sysconf/conf.upnp"), "Enable=0\n" + lines);
  for (int type : {1, 2, 3}) {
    device.SetProductType(type);
    EXPECT_EQ(getUPnPSetting(&cfg, &on), -8) << type;
  }
}

TEST_F(EncpDeviceClasses, ConfigPort) {
  Texts(4, {{"/sysconf/conf.port", "webport=80\nav1port=554\nav2port=555\nconfport=6000\n"},
             {"/sysconf/conf.confsrv", "ConfigPort=6000\nConfigPort=7\n"}});
  int port = -1;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_CONFIG_PORT, &port), 0);
  EXPECT_EQ(port, 6000);  // the first line counts
  // These are the web and stream ports in conf.port. The configuration port's own text names none
  // of them, so the refusal shows that the setter consults conf.port too.
  for (int used : {80, 554, 555}) {
    EXPECT_EQ(setConfigPort(&cfg, &used), -7) << used;
    EXPECT_STREQ(cfg.errorText, "The port is used");
  }
  EXPECT_TRUE(Writes().empty());
  port = 6001;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_CONFIG_PORT, &port), 0);
  // The text is written anew with one line, so the second ConfigPort line is gone.
  EXPECT_EQ(Written("/sysconf/conf.confsrv"), "ConfigPort=6001\n");
  device.SetProductType(2);
  EXPECT_EQ(getConfigPort(&cfg, &port), -8);
}

}  // namespace
