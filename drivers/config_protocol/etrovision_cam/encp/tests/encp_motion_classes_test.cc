// The three motion detection classes against the fake.
#include "encp_classes_test.h"

namespace {

using EncpMotionClasses = EncpClassWire;

// Field by field: the records have padding.
bool Same(const ENCPMOTION& a, const ENCPMOTION& b) {
  return a.enable == b.enable && !std::memcmp(a.area, b.area, 9) && a.sensitivity == b.sensitivity &&
         a.motionVector == b.motionVector && a.sad == b.sad;
}
bool Same(const ENCPMOTIONEX& a, const ENCPMOTIONEX& b) {
  // The cells and weekdays are byte arrays of 9 and 7 entries, compared by content. A field added
  // to the record has to be added here as well, or the round-trip tests will not notice it being
  // lost.
  return a.enable == b.enable && !std::memcmp(a.area, b.area, 9) && a.sensitivity == b.sensitivity &&
         a.motionVector == b.motionVector && a.sad == b.sad && a.schedule == b.schedule &&
         !std::memcmp(a.weekdays, b.weekdays, 7) && a.startHour == b.startHour && a.startMinute == b.startMinute &&
         a.stopHour == b.stopHour && a.stopMinute == b.stopMinute;
}

TEST_F(EncpMotionClasses, NineCellsOnTheOldestText) {
  // The cells alternate so that a shifted or reversed index would show up. The last three values
  // are sensitivity, motionVector and sad.
  ENCPMOTION in{1, {1, 0, 1, 0, 1, 0, 1, 0, 1}, 40, 4000, 90};
  // All three product types must produce the same text and read it back to the same record.
  for (int type : {1, 2, 0}) {
    device.SetProductType(type);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_MOTION, &in), 0) << type;
    // The text orders the thresholds as mv, sad, sens, unlike the record, so 4000, 90 and 40 must
    // each land under the right key.
    EXPECT_EQ(Written("/etc/motion.conf"),
              "# enable 1, disable 0\nenable=1\n# area 1-9\nm_area1=1\nm_area2=0\nm_area3=1\nm_area4=0\nm_area5=1\n"
              "m_area6=0\nm_area7=1\nm_area8=0\nm_area9=1\nmv=4000\nsad=90\nsens=40\n");
    ENCPMOTION back;
    std::memset(&back, 0x5A, sizeof back);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_MOTION, &back), 0) << type;
    EXPECT_TRUE(Same(back, in)) << type;
  }
  // Type 1 maps the newer class onto this text; the schedule stays 0.
  device.SetProductType(1);
  ENCPMOTIONEX ex;
  std::memset(&ex, 0x5A, sizeof ex);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_MOTION_EX, &ex), 0);
  // The newer record is filled from the text written in the loop above: cell nine is 1 and mv is
  // 4000. This text has no schedule keys, so those fields come back as 0 despite the fill.
  EXPECT_EQ(ex.area[8], 1);
  EXPECT_EQ(ex.motionVector, 4000);
  EXPECT_EQ(ex.schedule, 0);
  EXPECT_EQ(ex.startHour, 0);
  ex.sad = 33;
  // Cells count from 0 in the record and from 1 in the text, so area[1] becomes m_area2. The 9 is
  // stored as 1, because a cell is only on or off.
  ex.area[1] = 9;
  ASSERT_EQ(setMotionDetectionEx(&cfg, &ex), 0);
  EXPECT_NE(Written("/etc/motion.conf")->find("m_area2=1\n"), std::string::npos);
  EXPECT_NE(Written("/etc/motion.conf")->find("sad=33\n"), std::string::npos);

  // Type 4 is refused by both the older getter and the newer setter with -8, and the message names
  // the function that was called.
  device.SetProductType(4);
  EXPECT_EQ(getMotionDetection(&cfg, &in), -8);
  EXPECT_STREQ(cfg.errorText, "getMotionDetection function doesn't support this product");
  EXPECT_EQ(setMotionDetectionEx(&cfg, &ex), -8);
  EXPECT_STREQ(cfg.errorText, "setMotionDetectionEx function doesn't support this product");
}

TEST_F(EncpMotionClasses, ScheduledCells) {
  ENCPMOTIONEX in{};
  // Several inputs are out of range on purpose: enable 3 and weekday 4 should become 1, and the
  // stop time 25:75 should become 23:59.
  in.enable = 3;
  in.area[0] = 1;
  in.sensitivity = 50, in.motionVector = 3800, in.sad = 20, in.schedule = 1;
  in.weekdays[0] = 1, in.weekdays[1] = 4;
  in.startHour = 5, in.startMinute = 3, in.stopHour = 25, in.stopMinute = 75;
  device.SetProductType(2);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_MOTION_EX, &in), 0);
  // The setter corrects the caller's record as well as the text. The comparison at the end relies
  // on this, since it checks the record read back against the corrected values.
  EXPECT_EQ(in.enable, 1);
  EXPECT_EQ(in.weekdays[1], 1);
  EXPECT_EQ(in.stopHour * 100 + in.stopMinute, 2359);
  std::string text = *Written("/sysconf/conf.md");
  // Each fragment starts with a newline, so a key that is only mentioned inside a comment line
  // can't match. Weekdays are written as seven digits from weekdays[0] on, and 5:03 is padded to
  // 05:03.
  for (const char* line : {"\nMD_ENABLE=1\n", "\nMD_AREA1=1\nMD_AREA2=0\n", "\nMD_THSLD_MVT=3800\nMD_THSLD_SAD=20\nMD_THSLD_SEN=50\n",
                           "\nMD_EN_SCHED=1\nMD_ACT_WEEKDAY=1100000\nMD_START_TIME=05:03\nMD_STOP_TIME=23:59\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // rfind with position 0 can only match at the very start, so this checks that the text begins
  // with that comment.
  EXPECT_EQ(text.rfind("# Enable to Disable Motion Detection\n", 0), 0u);
  ENCPMOTIONEX back;
  std::memset(&back, 0x5A, sizeof back);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_MOTION_EX, &back), 0);  // the comments name keys too
  EXPECT_TRUE(Same(back, in));
}

TEST_F(EncpMotionClasses, RectanglesAreClampedIntoTheGrid) {
  // Each of the three rectangles has its own enable, position and size, but the sensitivities sit
  // apart in MD_THSLD_SEN1 to 3. The reader has to join them back to their areas by number.
  const char* text = "# motion\nMD_ENABLE=0\nMD_AREA1_EN=0\nMD_AREA1_X=0\nMD_AREA1_Y=0\nMD_AREA1_W=10\nMD_AREA1_H=10\n"
                     "MD_AREA2_EN=0\nMD_AREA2_X=0\nMD_AREA2_Y=0\nMD_AREA2_W=10\nMD_AREA2_H=10\nMD_AREA3_EN=0\nMD_AREA3_X=0\n"
                     "MD_AREA3_Y=0\nMD_AREA3_W=10\nMD_AREA3_H=10\nMD_THSLD_SEN1=5\nMD_THSLD_SEN2=5\nMD_THSLD_SEN3=5\n"
                     "MD_EN_SCHED=0\nMD_ACT_WEEKDAY=1100000\nMD_START_TIME=00:00\nMD_STOP_TIME=23:59\nMD_INTERVAL=10\n";
  Texts(4, {{"/sysconf/conf.motion", text}});
  ENCPMOTIONEX2 got;
  std::memset(&got, 0x5A, sizeof got);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_MOTION_EX2, &got), 0);
  EXPECT_EQ(got.areas[2].width, 10);
  EXPECT_EQ(got.areas[1].sensitivity, 5);
  EXPECT_EQ(got.weekdays[1], 1);
  EXPECT_EQ(got.weekdays[2], 0);

  // Starting from the record just read keeps area 3, the weekdays and the stop time as they were,
  // so the written text shows exactly what the changes below did.
  ENCPMOTIONEX2 in = got;
  in.enable = 2;
  // In order: enable, x, y, width, height, sensitivity. The grid is 352 by 240. x 400 is cut to
  // 352, which leaves width 352 - 352 = 0, and sensitivity 15 is cut to 10.
  in.areas[0] = {1, 400, 10, 50, 20, 15};
  // The corner fits but the far edges don't: the width becomes 352 - 300 = 52 and the height 240 -
  // 230 = 10.
  in.areas[1] = {1, 300, 230, 100, 100, 3};
  in.startHour = 25, in.startMinute = 75;
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_MOTION_EX2, &in), 0);
  EXPECT_EQ(in.areas[0].x, 352);
  EXPECT_EQ(in.areas[0].width, 0);
  EXPECT_EQ(in.areas[0].sensitivity, 10);
  EXPECT_EQ(in.areas[1].width, 52);
  EXPECT_EQ(in.areas[1].height, 10);
  // The whole text is compared, so the comment line, area 3 and MD_INTERVAL are shown to pass
  // through unchanged. The start time 25:75 is written as 23:59.
  EXPECT_EQ(Written("/sysconf/conf.motion"),
            "# motion\nMD_ENABLE=1\nMD_AREA1_EN=1\nMD_AREA1_X=352\nMD_AREA1_Y=10\nMD_AREA1_W=0\nMD_AREA1_H=20\n"
            "MD_AREA2_EN=1\nMD_AREA2_X=300\nMD_AREA2_Y=230\nMD_AREA2_W=52\nMD_AREA2_H=10\nMD_AREA3_EN=0\nMD_AREA3_X=0\n"
            "MD_AREA3_Y=0\nMD_AREA3_W=10\nMD_AREA3_H=10\nMD_THSLD_SEN1=10\nMD_THSLD_SEN2=3\nMD_THSLD_SEN3=5\n"
            "MD_EN_SCHED=0\nMD_ACT_WEEKDAY=1100000\nMD_START_TIME=23:59\nMD_STOP_TIME=23:59\nMD_INTERVAL=10\n");
  // The rectangle class belongs to type 4 alone among the types tried here; the others are refused
  // with -8.
  for (int type : {1, 2, 3}) {
    device.SetProductType(type);
    EXPECT_EQ(getMotionDetectionEx2(&cfg, &got), -8);
    EXPECT_STREQ(cfg.errorText, "getMotionDetectionEx2 function doesn't support this product");
  }
}

}  // namespace
