// The web and stream ports against the fake.
#include "encp_classes_test.h"

namespace {

using EncpWebPortClasses = EncpClassWire;

// The older form keeps the web port in one text and the stream port in another, so one set has to
// update both. The second case has fewer lines in the stream text, and the setter adds none of the
// absent ones.
TEST_F(EncpWebPortClasses, OlderTexts) {
  struct Case {
    const char* tcp;
    const char* written;
  } cases[] = {
      {"[tcp_server_info]\nserver_port=1855\nmax_connect=8\ni_frame_interval=30\nsb_size=4\nib_size=5\nib_count=6\nallowGuest=385\n",
       "[tcp_server_info]\nserver_port=2000\nmax_connect=8\ni_frame_interval=30\nsb_size==4\nib_size=5\nib_count=6\nallowGuest=129\n"},
      {"[tcp_server_info]\nserver_port=1855\nmax_connect=8\nallowGuest=1\n",
       "[tcp_server_info]\nserver_port=2000\nmax_connect=8\nallowGuest=1\n"},
  };
  for (const Case& c : cases) {
    Texts(3, {{"/etc/web.conf", "web_lang=en\nport=80\nweb_dir=/www\n"}, {"/etc/tcp_server.conf", c.tcp}});
    ENCPWEBPORTS ports{};
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_WEB_PORT, &ports), 0);
    EXPECT_EQ(ports.webPort, 80);
    EXPECT_EQ(ports.streamPort, 1855);  // "server_port" is tried before "port"
    // The web port comes first, the stream port second.
    ports = {8080, 2000};
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_WEB_PORT, &ports), 0);
    EXPECT_EQ(Written("/etc/web.conf"), "web_lang=en\nport=8080\nweb_dir=/www\n");
    EXPECT_EQ(Written("/etc/tcp_server.conf"), c.written);
  }
}

// Other keys contain the searched word: "#port" and "ssl_port" in the web text, "RtpPort" and
// "MulticastPort" in the stream text. Only the plain port lines may be read or changed.
TEST_F(EncpWebPortClasses, NewerTextsAndThePortTable) {
  Texts(4, {{"/sysconf/conf.web", "# web\n#port=1\nssl_port=443\nport=80\n"},
            {"/sysconf/conf.stream1", "Enable=true\nPort=8554\nRtpPort=5000\nMulticastPort=6000\n"},
            {"/sysconf/conf.port", "webport=80\nav1port=8554\nav2port=8556\nconfport=6001\n"}});
  ENCPWEBPORTS ports{};
  ASSERT_EQ(getWebPortSetting(&cfg, &ports), 0);
  EXPECT_EQ(ports.webPort, 80);
  EXPECT_EQ(ports.streamPort, 8554);
  // A port is refused if the table gives it to another service (8556 is av2port, 6001 is confport)
  // or if web and stream ask for the same one, as with 9000 twice.
  for (ENCPWEBPORTS used : {ENCPWEBPORTS{6001, 9000}, ENCPWEBPORTS{9000, 9000}, ENCPWEBPORTS{8556, 9000},
                            ENCPWEBPORTS{9000, 8556}, ENCPWEBPORTS{9000, 6001}}) {
    EXPECT_EQ(setWebPortSetting(&cfg, &used), -7) << used.webPort << " " << used.streamPort;
    EXPECT_STREQ(cfg.errorText, "The port is used");
  }
  // The check comes before either text is written, so a refused pair changes nothing.
  EXPECT_TRUE(Writes().empty());
  ports = {8080, 9554};
  ASSERT_EQ(setWebPortSetting(&cfg, &ports), 0);
  EXPECT_EQ(Written("/sysconf/conf.web"), "# web\n#port=1\nssl_port=443\nport=8080\n");
  EXPECT_EQ(Written("/sysconf/conf.stream1"), "Enable=true\nPort=9554\nRtpPort=5000\nMulticastPort=6000\n");
  // The web text is written first, ahead of the stream text.
  EXPECT_EQ(Writes()[0].first, "/sysconf/conf.web");
}

}  // namespace
