// The three generations of motion detection texts.
#include <cstring>

#include "encp/encp_classes.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// Width and height limits, used only by setMotionDetectionEx2: index 0 bounds x and width, index 1
// bounds y and height.
constexpr int kGrid[2] = {352, 240};

std::string Number(long long v) { return std::to_string(v); }

}  // namespace

// The position of a key in kKeys picks the field, so the list and the branches must change
// together. Position 0 is the enable switch, 1 to 9 are the areas and 10 to 12 the thresholds:
// "m_area3=" is key 3 and lands in area[2]. A key the text lacks leaves its field as it was, which
// is why the caller clears the struct first.
void encp_ParseMotionDetection(std::string_view text, ENCPMOTION* out) {
  static constexpr const char* kKeys[] = {"enable=",  "m_area1=", "m_area2=", "m_area3=", "m_area4=", "m_area5=", "m_area6=",
                                          "m_area7=", "m_area8=", "m_area9=", "mv=",      "sad=",     "sens="};
  encp_ScanKeys(text, kKeys, kEncpDelimitersC, kEncpScanDropLast, [&](int key, const char* v) {
    // The number is cut to the width of its field, not limited to it: 300 stored in a uint8_t
    // becomes 44.
    int n = encp_Atoi(v);
    if (key == 0) out->enable = uint8_t(n);
    else if (key <= 9) out->area[key - 1] = uint8_t(n);
    else if (key == 10) out->motionVector = uint16_t(n);
    else if (key == 11) out->sad = uint8_t(n);
    else out->sensitivity = uint8_t(n);
  });
}

// The struct is cleared before the operation starts, so a refused product or a failed read leaves
// zeros and not the caller's old values.
int getMotionDetection(ENCPCONFIG* cfg, ENCPMOTION* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    // Four entries share variant 0 and the last is refused, so the variant itself is not looked at
    // afterwards; the call matters here for its refusal.
    static constexpr int kByType[5] = {0, 0, 0, 0, kEncpRefused};
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kByType, "getMotionDetection function doesn't support this product", &variant))
      return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, "/etc/motion.conf", &text)) return r;
    encp_ParseMotionDetection(text, out);
    return 0;
  });
}

// The fields are written as given, with no limiting, unlike in the Ex setters. The whole text is
// built anew on each call, so in must hold every value and not just the changed ones.
int setMotionDetection(ENCPCONFIG* cfg, const ENCPMOTION* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    static constexpr int kByType[5] = {0, 0, 0, 0, kEncpRefused};
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kByType, "setMotionDetection function doesn't support this product", &variant))
      return r;
    const uint8_t* a = in->area;
    // The keys must stay spelled as in encp_ParseMotionDetection, or a later get would no longer
    // find what was set here.
    return encp_SetText(cfg, s, "/etc/motion.conf",
                        Format("# enable 1, disable 0\nenable=%d\n# area 1-9\nm_area1=%d\nm_area2=%d\nm_area3=%d\n"
                               "m_area4=%d\nm_area5=%d\nm_area6=%d\nm_area7=%d\nm_area8=%d\nm_area9=%d\nmv=%d\nsad=%d\n"
                               "sens=%d\n",
                               in->enable, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], in->motionVector,
                               in->sad, in->sensitivity));
  });
}

namespace {
// Shared by the Ex getter and setter, so that both take the same path for a product: variant 0
// goes through the older motion.conf functions, variant 1 uses conf.md directly.
constexpr int kExByType[5] = {kEncpNotNamed, 0, 1, 1, kEncpRefused};
}

// Works by key position like encp_ParseMotionDetection, with the same first thirteen fields, and
// adds the schedule in keys 13 to 16. The last two hold an hour and a minute each, so they are
// parsed from the text v and not from the number n.
void encp_ParseMotionDetectionEx(std::string_view text, ENCPMOTIONEX* out) {
  static constexpr const char* kKeys[] = {"MD_ENABLE",    "MD_AREA1",     "MD_AREA2",     "MD_AREA3",      "MD_AREA4",
                                          "MD_AREA5",     "MD_AREA6",     "MD_AREA7",     "MD_AREA8",      "MD_AREA9",
                                          "MD_THSLD_MVT", "MD_THSLD_SAD", "MD_THSLD_SEN", "MD_EN_SCHED",   "MD_ACT_WEEKDAY",
                                          "MD_START_TIME", "MD_STOP_TIME"};
  // Comment lines have to be skipped: the text setMotionDetectionEx writes has comments that
  // contain key names, such as "MD_ENABLE=0 : Disable the function", which could otherwise be
  // taken for settings.
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, kEncpScanSkipComments, [&](int key, const char* v) {
    int n = encp_Atoi(v);
    if (key == 0) out->enable = uint8_t(n);
    else if (key <= 9) out->area[key - 1] = uint8_t(n);
    else if (key == 10) out->motionVector = uint16_t(n);
    else if (key == 11) out->sad = uint8_t(n);
    else if (key == 12) out->sensitivity = uint8_t(n);
    else if (key == 13) out->schedule = uint8_t(n);
    else if (key == 14) encp_ParseWeekdays(v, out->weekdays);
    else if (key == 15) encp_ParseTimeOfDay(v, &out->startHour, &out->startMinute);
    else encp_ParseTimeOfDay(v, &out->stopHour, &out->stopMinute);
  });
}

int getMotionDetectionEx(ENCPCONFIG* cfg, ENCPMOTIONEX* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kExByType, "getMotionDetectionEx function doesn't support this product", &variant))
      return r;
    // The older text knows no schedule, so on this path schedule, weekdays and both times stay at
    // the zeros set above.
    if (variant == 0) {
      ENCPMOTION old{};
      // Read into a local struct first, so a failure here leaves out cleared.
      if (int r = getMotionDetection(cfg, &old)) return r;
      out->enable = old.enable;
      // The copy takes its size from the destination, so the area arrays of the two structs must
      // stay equally long.
      std::memcpy(out->area, old.area, sizeof out->area);
      out->sensitivity = old.sensitivity;
      out->motionVector = old.motionVector;
      out->sad = old.sad;
      return 0;
    }
    std::string text;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.md", &text)) return r;
    encp_ParseMotionDetectionEx(text, out);
    return 0;
  });
}

// Changes the caller's struct: enable and the area switches above 1 are set to 1 in place, even if
// the product is refused later. The thresholds and the schedule switch are passed on as given.
int setMotionDetectionEx(ENCPCONFIG* cfg, ENCPMOTIONEX* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  if (in->enable > 1) in->enable = 1;
  for (uint8_t& a : in->area)
    if (a > 1) a = 1;
  ClampWeekdays(in->weekdays);
  // Both times are turned into text before the operation starts; the lambda refers to these
  // strings, and only the conf.md path uses them.
  std::string start = ClampedTime(in->startHour, in->startMinute);
  std::string stop = ClampedTime(in->stopHour, in->stopMinute);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kExByType, "setMotionDetectionEx function doesn't support this product", &variant))
      return r;
    // Schedule, weekdays and times are dropped on this path, as the older struct has no fields for
    // them; the call still reports the older setter's result.
    if (variant == 0) {
      ENCPMOTION old{};
      old.enable = in->enable;
      std::memcpy(old.area, in->area, sizeof old.area);
      old.sensitivity = in->sensitivity;
      old.motionVector = in->motionVector;
      old.sad = in->sad;
      return setMotionDetection(cfg, &old);
    }
    const uint8_t* a = in->area;
    const uint8_t* d = in->weekdays;
    // The file is replaced as a whole, its explaining comments included. The weekdays become seven
    // digits with nothing between them, Monday first: Monday and Tuesday alone give 1100000. The
    // arguments must follow the order of the format exactly, with nine areas before the three
    // thresholds.
    return encp_SetText(
        cfg, s, "/sysconf/conf.md",
        Format("# Enable to Disable Motion Detection\n#  MD_ENABLE=0 : Disable the function\n#  MD_ENABLE=1 : Enable the "
               "function\nMD_ENABLE=%d\n\n# Activate the estimation area\n#  MD_AREA?=0 : Disable estimating this area\n#  "
               "MD_AREA?=1 : Enable estimating this area\nMD_AREA1=%d\nMD_AREA2=%d\nMD_AREA3=%d\nMD_AREA4=%d\nMD_AREA5=%d\n"
               "MD_AREA6=%d\nMD_AREA7=%d\nMD_AREA8=%d\nMD_AREA9=%d\n\n# Threshold Params\n#  MD_THSLD_MVT : threshold of "
               "motion vector (3750-4650, lower value for high sensitivity)\n#  MD_THSLD_SAD : threshold of SAD (20-150, "
               "lower value for high sensitivity)\n#  MD_THSLD_SEN : threshold of sensitivity (1-100, lower value for high "
               "sensitivity)\nMD_THSLD_MVT=%d\nMD_THSLD_SAD=%d\nMD_THSLD_SEN=%d\n\n# Time Schedule Settings\n#\n# "
               "MD_EN_SCHED = Always (0), Schedule (1)\n# MD_ACT_WEEKDAY = Mon (byte1) ~ Sun (byte7), 1 means enable\n# "
               "MD_START_TIME / MD_STOP_TIME = <hour>:<min>\n#\nMD_EN_SCHED=%d\nMD_ACT_WEEKDAY=%d%d%d%d%d%d%d\n"
               "MD_START_TIME=%s\nMD_STOP_TIME=%s\n",
               in->enable, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], in->motionVector, in->sad,
               in->sensitivity, in->schedule, d[0], d[1], d[2], d[3], d[4], d[5], d[6], start.c_str(), stop.c_str()));
  });
}

namespace {
// Only the last entry is accepted, the very one that kExByType refuses, so no product entry is
// served by both the Ex and the Ex2 functions.
constexpr int kEx2ByType[5] = {kEncpNotNamed, kEncpRefused, kEncpRefused, kEncpRefused, 0};
}

// Keys 1 to 15 form three groups of five, one per area, in the order enable, x, y, width, height.
// The index arithmetic below depends on that order, so a key added among them would shift all
// later fields.
void encp_ParseMotionDetectionEx2(std::string_view text, ENCPMOTIONEX2* out) {
  static constexpr const char* kKeys[] = {
      "MD_ENABLE",     "MD_AREA1_EN",   "MD_AREA1_X",    "MD_AREA1_Y",  "MD_AREA1_W",     "MD_AREA1_H",
      "MD_AREA2_EN",   "MD_AREA2_X",    "MD_AREA2_Y",    "MD_AREA2_W",  "MD_AREA2_H",     "MD_AREA3_EN",
      "MD_AREA3_X",    "MD_AREA3_Y",    "MD_AREA3_W",    "MD_AREA3_H",  "MD_THSLD_SEN1",  "MD_THSLD_SEN2",
      "MD_THSLD_SEN3", "MD_EN_SCHED",   "MD_ACT_WEEKDAY", "MD_START_TIME", "MD_STOP_TIME", "MD_INTERVAL"};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, kEncpScanSkipComments, [&](int key, const char* v) {
    int n = encp_Atoi(v);
    if (key == 0) {
      out->enable = uint8_t(n);
    } else if (key <= 15) {
      // For "MD_AREA2_W", key 9, (9 - 1) / 5 gives area 1 and (9 - 1) % 5 gives field 3, the
      // width.
      ENCPMOTIONAREA& a = out->areas[(key - 1) / 5];
      // Slot 0 is null because enable is a uint8_t and cannot be reached through a uint16_t
      // pointer; the branch below handles remainder 0 before the table is used.
      uint16_t* fields[] = {nullptr, &a.x, &a.y, &a.width, &a.height};
      if ((key - 1) % 5 == 0) a.enable = uint8_t(n);
      else *fields[(key - 1) % 5] = uint16_t(n);
    } else if (key <= 18) {
      // The sensitivities stand apart from the area groups in the key list: keys 16, 17 and 18
      // belong to areas 0, 1 and 2.
      out->areas[key - 16].sensitivity = uint8_t(n);
    } else if (key == 19) {
      out->schedule = uint8_t(n);
    } else if (key == 20) {
      encp_ParseWeekdays(v, out->weekdays);
    } else if (key == 21) {
      encp_ParseTimeOfDay(v, &out->startHour, &out->startMinute);
    } else if (key == 22) {
      encp_ParseTimeOfDay(v, &out->stopHour, &out->stopMinute);
    }
  });
}

int getMotionDetectionEx2(ENCPCONFIG* cfg, ENCPMOTIONEX2* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kEx2ByType, "getMotionDetectionEx2 function doesn't support this product", &variant))
      return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.motion", &text)) return r;
    encp_ParseMotionDetectionEx2(text, out);
    return 0;
  });
}

// Limits the caller's struct in place before the operation starts, so the caller can see
// afterwards which rectangle was really sent.
int setMotionDetectionEx2(ENCPCONFIG* cfg, ENCPMOTIONEX2* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  if (in->enable > 1) in->enable = 1;
  for (ENCPMOTIONAREA& a : in->areas) {
    if (a.enable > 1) a.enable = 1;
    // The corner must be limited before the size. With x at most 352, the difference 352 - x used
    // for the width cannot go below zero and wrap in the uint16_t.
    if (a.x > kGrid[0]) a.x = kGrid[0];
    if (a.y > kGrid[1]) a.y = kGrid[1];
    // The sum is formed as int, so it does not wrap at 16 bits. An area with x 300 and width 100
    // reaches 400 and is cut to width 52; with x at 352 the width becomes 0.
    if (a.x + a.width > kGrid[0]) a.width = uint16_t(kGrid[0] - a.x);
    if (a.y + a.height > kGrid[1]) a.height = uint16_t(kGrid[1] - a.y);
    if (a.sensitivity > 10) a.sensitivity = 10;
  }
  ClampWeekdays(in->weekdays);
  std::string start = ClampedTime(in->startHour, in->startMinute);
  std::string stop = ClampedTime(in->stopHour, in->stopMinute);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kEx2ByType, "setMotionDetectionEx2 function doesn't support this product", &variant))
      return r;
    const ENCPMOTIONAREA* a = in->areas;
    // Passes single entries by key instead of a whole text as the other setters do. The list
    // covers each key the parser knows except MD_INTERVAL, which is not set from here.
    return EditEntries(cfg, s, "/sysconf/conf.motion", "",
                       {{"MD_ENABLE", Number(in->enable)},
                        {"MD_AREA1_EN", Number(a[0].enable)}, {"MD_AREA1_X", Number(a[0].x)}, {"MD_AREA1_Y", Number(a[0].y)},
                        {"MD_AREA1_W", Number(a[0].width)}, {"MD_AREA1_H", Number(a[0].height)},
                        {"MD_THSLD_SEN1", Number(a[0].sensitivity)},
                        {"MD_AREA2_EN", Number(a[1].enable)}, {"MD_AREA2_X", Number(a[1].x)}, {"MD_AREA2_Y", Number(a[1].y)},
                        {"MD_AREA2_W", Number(a[1].width)}, {"MD_AREA2_H", Number(a[1].height)},
                        {"MD_THSLD_SEN2", Number(a[1].sensitivity)},
                        {"MD_AREA3_EN", Number(a[2].enable)}, {"MD_AREA3_X", Number(a[2].x)}, {"MD_AREA3_Y", Number(a[2].y)},
                        {"MD_AREA3_W", Number(a[2].width)}, {"MD_AREA3_H", Number(a[2].height)},
                        {"MD_THSLD_SEN3", Number(a[2].sensitivity)},
                        {"MD_EN_SCHED", Number(in->schedule)},
                        {"MD_ACT_WEEKDAY", encp_FormatWeekdays(in->weekdays)},
                        {"MD_START_TIME", start},
                        {"MD_STOP_TIME", stop}});
  });
}
