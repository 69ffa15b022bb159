// The readers of the configuration classes' device texts: what each takes from a device's file, and
// every one of them over truncated, oversized and malformed texts.
#include "encp/encp_classes.h"
#include "encp_class_readers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Feeds literal device texts to the encp_Parse readers and checks the fields they fill; no
// connection is involved. A reader takes a whole text and writes into a record the caller owns,
// and several take a leading 0 or 1 that picks the older or the newer form of the text. A key that
// is missing leaves its field as it was, so records start zeroed or hold a marker value, and are
// cleared where a leftover could pass for a result. The last test sends broken texts through one
// shared helper that checks the bounds.
TEST(EncpClassText, DeviceTexts) {
  char model[64] = "kept";
  encp_ParseModelName("VERSION=1.2\nMODEL=CAM-9\n", model);
  EXPECT_STREQ(model, "CAM-9");
  // The field has 64 bytes, so 200 characters are cut to 63 and the terminator.
  encp_ParseModelName("MODEL=" + std::string(200, 'm') + "\n", model);
  EXPECT_EQ(std::string(model), std::string(63, 'm'));
  std::strcpy(model, "kept");
  // Neither line is the key "MODEL=": one name is longer, the other has no equals sign. The seeded
  // value must survive.
  encp_ParseModelName("MODELNAME=x\nMODEL\n", model);
  EXPECT_STREQ(model, "kept");

  ENCPSERIAL serial{};
  // The older file's last character is dropped with its line end: a last line without one loses it.
  encp_ParseSerialSetting(0, "[channel_1]\ncam_alias=dome\ncam_id=7\ncontrol_baudrate=13\ncontrol_stopbits=64", &serial);
  EXPECT_STREQ(serial.cameraName, "dome");
  EXPECT_EQ(serial.cameraId, 7);
  EXPECT_EQ(serial.baudRate, 13);
  // The text ends in "64" without a line end, so the 4 is dropped and 6 is read.
  EXPECT_EQ(serial.stopBits, 6);
  serial = {};
  // The newer text gives words instead of numbers: B9600 becomes the same 13 that the older text
  // carries directly. The record was cleared before, so the 13 cannot be left over from the first
  // call.
  encp_ParseSerialSetting(1, "cam_name=" + std::string(80, 'c') + "\nbaudrate=B9600\ndatabits=D8\nparity=X\n", &serial);
  EXPECT_EQ(std::string(serial.cameraName), std::string(31, 'c'));
  EXPECT_EQ(serial.baudRate, 13);
  EXPECT_EQ(serial.dataBits, 48);
  EXPECT_EQ(serial.parity, 0);  // an unknown word

  // 9 is neither on nor off, so the 1 expected below must come from the reader.
  unsigned char on = 9;
  encp_ParsePowerLED("[POWER_LED]\n#enableValue=0,1\nPWR_LED_ENABLE=1", &on);
  EXPECT_EQ(on, 1);
  // A quoted word that is not a number is stored as 0; it does not keep the 1 from the call
  // before.
  encp_ParsePowerLED("PWR_LED_ENABLE=\"on\"\n", &on);
  EXPECT_EQ(on, 0);

  std::string others;
  const std::string longLine = "FriendlyName=" + std::string(500, 'f') + "\n";
  // Only the Enable line is taken out. Everything else must come back byte for byte, including the
  // 500-character value and a last line without a line end.
  encp_ParseUPnP("Enable=1\n" + longLine + "Port=80", &on, &others);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(others, longLine + "Port=80");

  int port = -1;
  // The comment line is passed over, and of two equal keys the first one counts: 8000, not 9.
  encp_ParseConfigPort("# ConfigPort\nConfigPort=8000\nConfigPort=9\n", &port);
  EXPECT_EQ(port, 8000);
  port = -1;
  encp_ParseConfigPort("Port=8000\n", &port);
  EXPECT_EQ(port, -1);
}

TEST(EncpClassText, UploadTexts) {
  ENCPPREPOST prepost{};
  encp_ParsePrePostSetting("AVI_ENABLE=1\nAVI_PRE_TIME=99\nAVI_FORMAT=MJPEG\nAVI_OUTPUT=CD\n", &prepost);
  EXPECT_EQ(prepost.enable, 1);
  EXPECT_EQ(prepost.preTime, 99);  // clamped only when written
  EXPECT_EQ(prepost.format, 1);
  EXPECT_EQ(prepost.output, 0);  // a word no output has

  ENCPRECORD record{};
  // The line starting with "#" says 1 and the real one says 0, so the 0 below shows that comment
  // lines are not read as keys.
  encp_ParseRecordSetting("#CAP_ENABLE=1\nCAP_ENABLE=\"0\"\nCAP_TRIG=\"EVENT\"\nCAP_ACT_WEEKDAY=\"10x1\"\n"
                          "CAP_START_TIME=\"7\"\nCAP_END_TIME=\"23:59\"\nCAP_FNPFX=\"" + std::string(90, 'p') + "\"\n",
                          &record);
  EXPECT_EQ(record.enable, 0);
  EXPECT_EQ(record.trigger, 1);
  EXPECT_EQ(record.weekdays[0], 1);
  // Days go by position: the x at index 2 reads as off and does not shift the 1 behind it, which
  // still lands at index 3.
  EXPECT_EQ(record.weekdays[2], 0);
  EXPECT_EQ(record.weekdays[3], 1);
  EXPECT_EQ(record.weekdays[4], 0);  // a missing day
  EXPECT_EQ(record.startHour, 7);
  // "7" has no colon, so it is taken as the hour and the minute stays 0.
  EXPECT_EQ(record.startMinute, 0);
  EXPECT_EQ(record.endMinute, 59);
  EXPECT_EQ(std::string(record.filePrefix), std::string(34, 'p'));

  ENCPFTP ftp{};
  encp_ParseFTPSetting("IP=\"" + std::string(100, 'i') + "\"\nPORT=\"21\"\nPASS=\"pw\"\nREMOTE_DIR=\"/up\"", &ftp);
  EXPECT_EQ(std::string(ftp.server), std::string(31, 'i'));
  EXPECT_EQ(ftp.port, 21);
  EXPECT_STREQ(ftp.password, "pw");
  EXPECT_STREQ(ftp.remoteDir, "/up");

  ENCPSMTP smtp{};
  encp_ParseSMTPSetting("from=tom@example.org\nto=ann@example.org\nport=25\n", &smtp);
  EXPECT_STREQ(smtp.from, "tom@example.org");
  EXPECT_STREQ(smtp.to, "ann@example.org");
  EXPECT_EQ(smtp.port, 25);

  ENCPDDNS ddns{};
  int interval = 0;
  encp_ParseDDNSSetting(0, "DDNS_ENABLE=\"no\"\nDDNS_TYPE=\"1\"\naddress=dnip.example\nport=99999\ninterval=30", &ddns,
                        &interval);
  EXPECT_EQ(ddns.enable, 1);  // only "false" is off
  EXPECT_EQ(ddns.type, 1);
  EXPECT_STREQ(ddns.dnipAddress, "dnip.example");
  // The port is not limited on reading: 99999 keeps its low 16 bits, 99999 - 65536 = 34463.
  EXPECT_EQ(ddns.dnipPort, uint16_t(99999));
  EXPECT_EQ(interval, 30);
  ddns = {};
  encp_ParseDDNSSetting(1, "DDNS_ENABLE=false\nDDNS_TYPE=dyndns\nDYNDNS_HOST=cam.example\n", &ddns, &interval);
  EXPECT_EQ(ddns.enable, 0);
  EXPECT_EQ(ddns.type, 1);
  EXPECT_STREQ(ddns.dynHost, "cam.example");
  // The record is not cleared here, because an unknown type word has to leave the 1 of the call
  // before in place.
  encp_ParseDDNSSetting(1, "DDNS_TYPE=other\n", &ddns, &interval);
  EXPECT_EQ(ddns.type, 1);
}

TEST(EncpClassText, MotionTexts) {
  ENCPMOTION motion{};
  encp_ParseMotionDetection("enable=1\nm_area9=1\nm_area10=3\nsens=5\n", &motion);
  EXPECT_EQ(motion.enable, 1);
  // Keys count areas from 1 and the array from 0, so m_area9 fills area[8].
  EXPECT_EQ(motion.area[8], 1);
  EXPECT_EQ(motion.area[0], 0);  // "m_area10=" is no key of the text
  EXPECT_EQ(motion.sensitivity, 5);

  ENCPMOTIONEX ex{};
  encp_ParseMotionDetectionEx("# MD_AREA?=1 : Enable\nMD_AREA1=1\nMD_ACT_WEEKDAY=1111100\nMD_START_TIME=25:75\n", &ex);
  EXPECT_EQ(ex.area[0], 1);
  EXPECT_EQ(ex.weekdays[4], 1);
  EXPECT_EQ(ex.weekdays[5], 0);
  EXPECT_EQ(ex.startHour, 25);  // clamped only when written
  EXPECT_EQ(ex.startMinute, 75);

  ENCPMOTIONEX2 ex2{};
  // The area number stands inside some keys and at the end of others (MD_AREA3_W, MD_THSLD_SEN3);
  // both lead to areas[2].
  encp_ParseMotionDetectionEx2("MD_AREA3_EN=1\nMD_AREA3_W=400\nMD_THSLD_SEN3=15\nMD_STOP_TIME=18:30\n", &ex2);
  EXPECT_EQ(ex2.areas[2].enable, 1);
  EXPECT_EQ(ex2.areas[2].width, 400);
  EXPECT_EQ(ex2.areas[2].sensitivity, 15);
  EXPECT_EQ(ex2.stopHour, 18);
  EXPECT_EQ(ex2.stopMinute, 30);
}

TEST(EncpClassText, SecurityAndEventTexts) {
  uint8_t level = 0;
  int32_t secType = -1, defRule = -1;
  // The older form has no level key: the level follows from the script's name, medium.sh giving 2.
  // The two -1 markers stay because this text carries neither value.
  encp_ParseSecurityLevel(0, "#!/bin/sh\n/etc/iptables_script/medium.sh\nexit 0\n", &level, &secType, &defRule);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(secType, -1);
  // An unknown script name keeps the level already there.
  encp_ParseSecurityLevel(0, "/etc/iptables_script/other.sh\n", &level, &secType, &defRule);
  EXPECT_EQ(level, 2);
  encp_ParseSecurityLevel(1, "LEVEL=h\nSEC_TYPE=300\nDEF_RULE=1\n", &level, &secType, &defRule);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(secType, 300);
  EXPECT_EQ(defRule, 1);

  ENCPEVENTSETTING setting{};
  encp_ParseEventSetting("sensor_type=2\ndi_do_enable=1\ndi_do_time=5\nperiod_event_time=600", &setting);
  EXPECT_EQ(setting.sensorType, 0);  // only "0" and "1" are sensor types
  EXPECT_EQ(setting.diDoEnable, 1);
  EXPECT_EQ(setting.diDoTime, 5u);
  EXPECT_EQ(setting.periodEventTime, 600u);

  ENCPEVENTINPUT input{};
  std::string lossDevice;
  encp_ParseEventInput("[DIN]\nDigitalInType=Normal Close\n[NLOSS]\nNLossDevice=" + std::string(100, 'd') +
                           "\nIPChkAddr=" + std::string(40, '1') + "\n",
                       &input, &lossDevice);
  EXPECT_EQ(input.dinType, 1);
  // lossDevice is a std::string with no size of its own, yet the reader still cuts it to 31
  // characters.
  EXPECT_EQ(lossDevice, std::string(31, 'd'));
  EXPECT_EQ(std::string(input.ipCheckAddress), std::string(15, '1'));
}

TEST(EncpClassText, NetworkEncoderAndPortTexts) {
  ENCPNETCONFIG net{};
  char mac[32] = {};
  encp_ParseNetworkSetting(1,
                           "BOOTPROTO=\"dhcp\"\nETHERMAC=\"00:11:22:33:44:55\"\nIP=\"300.1.1.1\"\nNETMASK=\"255.255.255.0\"\n"
                           "HOSTNAME=\"" + std::string(50, 'h') + "\"\nPPPOE_MTU=\"1492\"\nDNSTYPE=\"SPECIFY\"\n",
                           "\"user\"\t*\t\"secret\"\n", &net, mac, sizeof mac);
  EXPECT_EQ(net.bootProto, 1);
  EXPECT_STREQ(mac, "00:11:22:33:44:55");
  // 300 is no valid octet, so the field gets what inet_addr returns for a bad address instead of
  // staying 0.
  EXPECT_EQ(net.ipAddress, INADDR_NONE);
  EXPECT_EQ(net.netmask, inet_addr("255.255.255.0"));
  EXPECT_EQ(std::string(net.hostName), std::string(31, 'h'));
  EXPECT_EQ(net.pppoeMtu, 1492);
  EXPECT_EQ(net.dnsType, 1);
  EXPECT_STREQ(net.pppoePassword, "secret");
  // The older texts have no hardware address; a secrets line without "*" leaves the password.
  net = {};
  std::strcpy(mac, "kept");
  encp_ParseNetworkSetting(0, "BOOTPROTO=\"pppoe\"\nETHERMAC=\"00:11\"\nIP=\"192.168.1.20\"\n", "\"user\" \"pw\"\n", &net,
                           mac, sizeof mac);
  EXPECT_EQ(net.bootProto, 2);
  EXPECT_STREQ(mac, "kept");
  EXPECT_EQ(net.ipAddress, inet_addr("192.168.1.20"));
  EXPECT_STREQ(net.pppoePassword, "");

  ENCPSTREAMCONFIG encoder{};
  encp_ParseMiddleConf("[MIDDLE]\nencode_type=XVID\nbit_rate=2000\nvideo_type=1", &encoder);
  EXPECT_EQ(encoder.codec, 0u);  // a word the devices do not name
  EXPECT_EQ(encoder.bitRate, 2000);
  EXPECT_EQ(encoder.standard, 1);

  ENCPWEBCONFIG web;
  ENCPWEBPORTS ports{};
  // The two ports come from different keys: "port" is the web port, "server_port" under the
  // section header is the stream port.
  encp_ParseWebConfig("web_lang=en\nport=80\nweb_dir=/www\n[tcp_server_info]\nserver_port=5000\nsb_size=3\n", &web, &ports);
  EXPECT_EQ(ports.webPort, 80);
  EXPECT_EQ(ports.streamPort, 5000);
  EXPECT_STREQ(web.webDir, "/www");
  EXPECT_EQ(web.sbSize, 3);
  // The text sets no value for this field, which then reads -100 and not 0.
  EXPECT_EQ(web.ibSize, -100);
  // The ports record is optional: null is accepted even when the text has a port line.
  encp_ParseWebConfig("port=81\n", &web, nullptr);
  ports = {};
  // The web port comes from the first text and the stream port from the second. "#port" and
  // "ssl_port" stand before the real key and must not match it.
  encp_ParseWebPorts("#port=1\nssl_port=443\nport=8080\n", "Port=7000\n Port=1\nAPort=3\n", &ports);
  EXPECT_EQ(ports.webPort, 8080);
  EXPECT_EQ(ports.streamPort, 7000);
}

// Every reader over texts a device (or a forged peer) might send: each text field stays terminated
// inside its field and nothing is read past the text.
TEST(EncpClassText, EveryReaderOverTruncatedOversizedAndMalformedTexts) {
  const std::string huge(5000, 'x');
  // The length is passed along when this becomes a string below; built from the pointer alone it
  // would end at the first NUL, as "MODEL=a".
  static constexpr char kEmbeddedNul[] = "MODEL=a\0b\nPWR_LED_ENABLE=1\0\n";
  const std::string cases[] = {
      "",
      "\n",
      "=",
      "\"",
      "*",
      "MODEL",
      "MODEL=",
      "PWR_LED_ENABLE",
      "Enable",
      "ConfigPort=",
      "cam_name=\ncam_id=\nbaudrate=",
      "CAP_START_TIME=:\nCAP_END_TIME=99999999999:-99999999999\nCAP_ACT_WEEKDAY=",
      "MD_AREA1_X=-1\nMD_AREA3_H=70000\nMD_THSLD_SEN3=256",
      "LEVEL=\nSEC_TYPE=99999999999999\nDEF_RULE=-",
      "IP=\"" + huge + "\"\nHOSTNAME=\"" + huge,
      "to=" + huge + "\nfrom=" + huge + "\nDDNS_ID=" + huge + "\nDYNDNS_HOST=" + huge,
      "NLossDevice=" + huge + "\nIPChkAddr=" + huge,
      "web_lang=" + huge + "\nweb_dir=" + huge + "\nPort=" + huge,
      "ETHERMAC=\"" + huge + "\"\n\"u\"\t*\t\"" + huge + "\"",
      std::string(kEmbeddedNul, sizeof kEmbeddedNul - 1),
      "\r\n\r\nEnable=1\r\nConfigPort=1\r\n",
      huge,
  };
  for (const std::string& text : cases) {
    // A failure names the text by its first 40 characters, so the 5000-character ones do not flood
    // the output.
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_TRUE(encp_test::EveryClassReaderKeepsItsBounds(text));
  }
}

}  // namespace
