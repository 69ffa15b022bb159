// The on-screen display and image adjustment classes against the fake.
#include "encp_classes_test.h"

namespace {

using EncpImageClasses = EncpClassWire;

// B1=262 doesn't fit in a byte on purpose. Every other value fits its field, so the text written
// back should differ from this one on that line alone.
constexpr const char* kOsdConf =
    "[COLOR]\nR0=1\nG0=2\nB0=3\nR1=4\nG1=5\nB1=262\n[DATE]\nDATE_ENABLE=1\nDATE_X_AXIS=10\nDATE_Y_AXIS=20\nDATE_TYPE=1\n"
    "[TIME]\nTIME_ENABLE=0\nTIME_X_AXIS=30\nTIME_Y_AXIS=40\nTIME_TYPE=1\n[LOCATE]\nLOCATE_ENABLE=1\nLOCATE_X_AXIS=50\n"
    "LOCATE_Y_AXIS=60\n[LOGO]\nLOGO_ENABLE=1\nLOGO_X_AXIS=70\nLOGO_Y_AXIS=80\n";

TEST_F(EncpImageClasses, WholeOsdTextOfTypeOne) {
  Texts(1, {{"/etc/osd.conf", kOsdConf}});
  ENCPOSD osd;
  // The 0x5A fill makes a field the getter forgets come out as 90 (or a larger repeat of it)
  // instead of a believable 0, so the checks below catch it.
  std::memset(&osd, 0x5A, sizeof osd);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_OSD, &osd), 0);
  EXPECT_EQ(osd.R0, 1);
  EXPECT_EQ(osd.B1, 6);  // the low 8 bits of 262
  EXPECT_EQ(osd.dateY, 20u);
  EXPECT_EQ(osd.timeEnable, 0);
  EXPECT_EQ(osd.locateY, 60u);  // its key has no equals sign: the delimiter removes it
  EXPECT_EQ(osd.logoY, 80u);
  osd.B1 = 6;
  osd.dateEnable = 5;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_OSD, &osd), 0);
  EXPECT_EQ(osd.dateEnable, 1);  // clamped in the caller's record too
  std::string expected = kOsdConf;
  // B1 is the only line expected to change: 262 was read as 6 and goes back as 6. The 5 put in
  // dateEnable is clamped to 1, which is what the text already said.
  expected.replace(expected.find("B1=262"), 6, "B1=6");
  EXPECT_EQ(Written("/etc/osd.conf"), expected);
}

// Types 2 to 4 edit the entry list: comment lines and keys the text lacks stay as they were.
TEST_F(EncpImageClasses, OsdEntryListOfTheNewerTypes) {
  // The comment line names OSD_POS_X ahead of the real entry, there is no OSD_POS_Y line, and
  // OTHER belongs to no field. Together they check that the edit matches whole keys and neither
  // adds nor drops lines.
  const char* text = "OSD_COL_R=\"10\"\n#OSD_POS_X=5\nOSD_COL_G=\"20\"\nOSD_COL_B=\"30\"\nOSD_SHOW_DATE=\"1\"\n"
                     "OSD_SHOW_TIME=\"0\"\nOSD_SHOW_NAME=\"1\"\nOSD_POS_X=\"7\"\nOTHER=\"x\"\n";
  for (int type : {2, 4}) {
    Texts(type, {{"/sysconf/conf.osd", text}});
    ENCPOSD osd;
    std::memset(&osd, 0x5A, sizeof osd);
    ASSERT_EQ(getOSDSetting(&cfg, &osd), 0) << type;
    EXPECT_EQ(osd.R1, 10);
    EXPECT_EQ(osd.B1, 30);
    EXPECT_EQ(osd.dateX, 7u);  // the comment line's 5 is skipped
    EXPECT_EQ(osd.dateY, 0u);  // no OSD_POS_Y line
    // This text has a single colour, which lands in R1, G1 and B1. R0 has no key here and must
    // still be cleared from the 0x5A fill.
    EXPECT_EQ(osd.R0, 0);
    osd.timeEnable = 9;
    osd.dateX = 12;
    osd.dateY = 99;
    ASSERT_EQ(setOSDSetting(&cfg, &osd), 0) << type;
    // The entries the setter owns lose their quotes, while OTHER keeps them. timeEnable 9 is
    // written as 1, dateX 12 replaces 7, and dateY 99 vanishes because no line exists to carry it.
    EXPECT_EQ(Written("/sysconf/conf.osd"),
              "OSD_COL_R=10\n#OSD_POS_X=5\nOSD_COL_G=20\nOSD_COL_B=30\nOSD_SHOW_DATE=1\nOSD_SHOW_TIME=1\n"
              "OSD_SHOW_NAME=1\nOSD_POS_X=12\nOTHER=\"x\"\n")
        << type;
  }
}

TEST_F(EncpImageClasses, VideoAdjust) {
  Texts(2, {{"/sysconf/conf.viddec",
             "LUM_BRIGHTNESS=\"128\"\nLUM_CONTRAST=\"64\"\nCHR_SATURATION=\"70\"\nCHR_HUE=\"5\"\nCHR_GAIN=\"3\"\n"
             "BAND_HZ=\"60\"\n"}});
  ENCPVIDEOADJUST v;
  std::memset(&v, 0x5A, sizeof v);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_VIDEO_ADJUST, &v), 0);
  EXPECT_EQ(v.brightness, 128);
  EXPECT_EQ(v.contrast, 64);
  EXPECT_EQ(v.saturation, 70);
  EXPECT_EQ(v.hue, 5);
  // In field order: brightness, contrast, saturation, hue. The first three sit exactly on a limit
  // of their range, so this also shows that the limits themselves are accepted.
  v = {255, 127, 0, 200};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_VIDEO_ADJUST, &v), 0);
  // CHR_GAIN and BAND_HZ have no field in the record, so their lines must survive the edit byte
  // for byte, quotes included.
  EXPECT_EQ(Written("/sysconf/conf.viddec"),
            "LUM_BRIGHTNESS=255\nLUM_CONTRAST=127\nCHR_SATURATION=0\nCHR_HUE=200\nCHR_GAIN=\"3\"\nBAND_HZ=\"60\"\n");

  device.SetProductType(1);
  std::memset(&v, 0x5A, sizeof v);
  EXPECT_EQ(getVideoAdjust(&cfg, &v), -8);
  EXPECT_EQ(v.brightness, 0);  // the record stays cleared
  // All four values are within range (contrast 30 lies in 20 to 127), so the -8 can only come from
  // the product type and not from the range check, which answers -7.
  v = {1, 30, 1, 1};
  EXPECT_EQ(setVideoAdjust(&cfg, &v), -8);
}

// The ranges are checked before anything is sent, each with its message.
TEST_F(EncpImageClasses, VideoAdjustRanges) {
  struct Case {
    ENCPVIDEOADJUST v;
    const char* message;
  };
  // Each row puts one field just outside its range and leaves the others valid, so the expected
  // message can only come from that field: contrast fails at 19 and at 128, for example.
  const Case cases[] = {
      {{-1, 64, 64, 0}, "brightness must be 0~255"}, {{256, 64, 64, 0}, "brightness must be 0~255"},
      {{0, 19, 64, 0}, "contrast must be 20~127"},   {{0, 128, 64, 0}, "contrast must be 20~127"},
      {{0, 64, 64, 256}, "brightness must be 0~255"}, {{0, 64, 128, 0}, "brightness must be 0~127"},
      {{0, 64, -1, 0}, "brightness must be 0~127"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setVideoAdjust(&cfg, &c.v), -7) << c.message;
    EXPECT_STREQ(cfg.errorText, c.message);
  }
  EXPECT_EQ(setVideoAdjust(&cfg, nullptr), -7);
  EXPECT_STREQ(cfg.errorText, "configuration is null");
  EXPECT_EQ(getVideoAdjust(&cfg, nullptr), -7);
  // Nothing in this test may reach the device: the null checks and the range checks both have to
  // come before a connection is opened.
  EXPECT_EQ(device.Connections(), 0);
}

}  // namespace
