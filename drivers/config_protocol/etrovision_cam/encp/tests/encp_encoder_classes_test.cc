// The encoder and stream settings against the fake.
#include <arpa/inet.h>

#include "encp/encp_wire.h"
#include "encp_classes_test.h"

namespace {

using EncpEncoderClasses = EncpClassWire;

// One text serves as the starting state for both streams. It has lines that the record's setters
// must carry over, such as the multicast address.
const char* kStream = "Enable=true\nPort=8554\nMaxClients=4\nFormat=vsm\nGrab=0\nInput=cam\nOutput=net\n\nRtpPort=5000\n"
                      "Multicast=false\nMulticastAddr=239.1.2.3\nMulticastPort=6000\nMulticastTTL=8\n\nAudioCodec=none\n"
                      "AudioChannels=1\nAudioBitRate=32\nAudioSampleRate=8000\n\nVideoCodec=h264\nVideoWidth=352\n"
                      "VideoHeight=240\nVideoBitRate=1000\nVideoFrameRate=30\nVideoGopSize=30\nVideoQMin=3\nVideoQMax=31\n";
// The av1port line belongs to stream 1 and av2port to stream 2. A stream may take its own number
// again but not the other's, nor the web or configuration port.
const char* kPorts = "webport=80\nav1port=8554\nav2port=8556\nconfport=6001\n";

TEST_F(EncpEncoderClasses, MiddleConf) {
  // The filckerless and allow_guest lines are left out on purpose: the text written back has them,
  // with 0 and 128.
  Texts(1, {{"/etc/middle.conf", "[MIDDLE]\nencode_type=MP4S\nvideo_resolution=4\ni_frame_interval=30\nvbr=1\nbit_rate=512\n"
                                 "seq_type=2\nfps=25\nvideo_type=1"}});
  ENCPSTREAMCONFIG got;
  // The filler shows that a field without a line in the text, such as quality, is set to 0 and not
  // skipped.
  std::memset(&got, 0x5A, sizeof got);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_ENCODER, &got), 0);
  EXPECT_EQ(got.codec, EncpCode("MP4S"));
  EXPECT_EQ(got.resolution, 4);
  EXPECT_EQ(got.frameRate, 25);
  EXPECT_EQ(got.standard, 1);  // the last line without its line end still counts
  EXPECT_EQ(got.quality, 0);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_ENCODER, &got), 0);
  EXPECT_EQ(Written("/etc/middle.conf"), "[MIDDLE]\nencode_type=MP4S\nvideo_resolution=4\ni_frame_interval=30\nvbr=1\n"
                                         "bit_rate=512\nseq_type=2\nfps=25\nfilckerless=0\nvideo_type=1\nallow_guest=128\n");
  device.SetText(1, "/etc/middle.conf", "encode_type=XVID\n");
  ASSERT_EQ(getEncoderSetting(&cfg, &got), 0);
  // An unknown codec word does not fail the read but gives 0, and the setter then refuses that 0
  // without writing.
  EXPECT_EQ(got.codec, 0u);
  EXPECT_EQ(setEncoderSetting(&cfg, &got), -7);
  EXPECT_STREQ(cfg.errorText, "encodec type error");
  EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(EncpEncoderClasses, EncoderOnTheStreamText) {
  Texts(4, {{"/sysconf/conf.stream1", kStream}});
  ENCPSTREAMCONFIG in{};
  ASSERT_EQ(getEncoderSetting(&cfg, &in), 0);
  EXPECT_EQ(in.codec, EncpCode("H264"));
  in.bitRate = 2000;
  ASSERT_EQ(setEncoderSetting(&cfg, &in), 0);
  std::string text = *Written("/sysconf/conf.stream1");
  // The new bit rate and the old multicast address stand in the same text, so the setter changes
  // the stored text and does not build a new one from the record alone.
  EXPECT_NE(text.find("\nVideoBitRate=2000\n"), std::string::npos);
  EXPECT_NE(text.find("\nMulticastAddr=239.1.2.3\n"), std::string::npos);
  // Not every number is taken as a bit rate: 2000 went through above, 999 is refused.
  in.bitRate = 999;
  EXPECT_EQ(setEncoderSetting(&cfg, &in), -7);
  EXPECT_STREQ(cfg.errorText, "Bitrate is not correct");
}

TEST_F(EncpEncoderClasses, StreamSettings) {
  Texts(4, {{"/sysconf/conf.stream1", kStream}, {"/sysconf/conf.stream2", kStream}, {"/sysconf/conf.port", kPorts}});
  ENCPSTREAMSETTING got{};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_STREAM, &got, 2), 0);
  EXPECT_EQ(got.enable, 1);
  // Format=vsm reads as protocol 1; protocol 0 is written as Format=rtp further down.
  EXPECT_EQ(got.protocol, 1u);
  EXPECT_EQ(got.port, 8554u);
  EXPECT_EQ(got.multicastAddress, inet_addr("239.1.2.3"));
  EXPECT_EQ(got.multicastTTL, 8u);

  // The multicast port is accepted at 65535 and refused at 65536 and -1. A TTL with its top bit
  // set is refused too. With protocol 1 the multicast port may be 0.
  struct Case {
    int stream;
    uint8_t enable;
    uint32_t protocol, port;
    int32_t multicastPort;
    uint32_t ttl;
    int result;
    const char* message;
    const char* line;
  } cases[] = {
      {3, 1, 1, 9000, 0, 0, -7, "the stream number is not correct", nullptr},
      {1, 1, 1, 8556, 0, 0, -7, "The port is used", nullptr},
      {2, 1, 1, 8554, 0, 0, -7, "The port is used", nullptr},
      {2, 1, 1, 6001, 0, 0, -7, "The port is used", nullptr},
      {2, 1, 1, 8556, 0, 0, 0, nullptr, "\nPort=8556\n"},
      {2, 0, 1, 9000, 0, 0, 0, nullptr, "Enable=false\n"},
      {1, 0, 1, 9000, 0, 0, 0, nullptr, "Enable=true\n"},
      {2, 1, 0, 9000, 65535, 4, 0, nullptr, "\nFormat=rtp\n"},
      {2, 1, 0, 9000, 65535, 4, 0, nullptr, "\nMulticast=true\nMulticastAddr=239.1.2.3\nMulticastPort=65535\nMulticastTTL=4\n"},
      {2, 1, 0, 9000, 65536, 4, -7, "The Multicast Port is not valid", nullptr},
      {2, 1, 0, 9000, -1, 4, -7, "The Multicast Port is not valid", nullptr},
      {2, 1, 0, 9000, 5, 0x80000000u, -7, "The Multicast TTL is not valid", nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from the settings that were read, so that only the listed fields and the
    // address can cause its result.
    ENCPSTREAMSETTING in = got;
    in.enable = c.enable, in.protocol = c.protocol, in.port = c.port, in.multicastPort = c.multicastPort,
    in.multicastTTL = c.ttl;
    in.multicastAddress = inet_addr("239.1.2.3");
    size_t writes = Writes().size();
    int connections = device.Connections();
    EXPECT_EQ(setStreamSetting(&cfg, &in, c.stream), c.result) << c.stream << " " << c.port;
    if (c.message) {
      EXPECT_STREQ(cfg.errorText, c.message);
      EXPECT_EQ(Writes().size(), writes);
      // The stream number is judged before a connection is opened.
      if (c.stream == 3) {
        EXPECT_EQ(device.Connections(), connections);
      }
      continue;
    }
    std::string path = "/sysconf/conf.stream" + std::to_string(c.stream);
    EXPECT_NE(Written(path)->find(c.line), std::string::npos) << c.line;
    // Stream 1 cannot be switched off: enable 0 is raised to 1 in the caller's record and written
    // as true. Stream 2 accepts 0.
    if (c.stream == 1) {
      EXPECT_EQ(in.enable, 1);
    }
    if (c.protocol == 0) {
      EXPECT_EQ(in.config.fixedQuality, 0);
    }
    // The starting text is put back so that the next case does not build on this one's changes.
    device.SetText(4, path, kStream);
  }
  device.SetProductType(3);
  EXPECT_EQ(getStreamSetting(&cfg, &got, 1), -8);
  // Type 3 would give -8, so the -7 shows that the null check comes first.
  EXPECT_EQ(getStreamSetting(&cfg, nullptr, 1), -7);
  EXPECT_STREQ(cfg.errorText, "ConfigStream is NULL");
}

}  // namespace
