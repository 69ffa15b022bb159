// The on-screen display and the image adjustment of the video decoder.
#include <cstring>

#include "encp/encp_classes.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// Variant 0 keeps the display in /etc/osd.conf with separate positions per item; variant 1 uses
// /sysconf/conf.osd with one colour and one position.
constexpr int kOsdByType[5] = {kEncpNotNamed, 0, 1, 1, 1};
// Type 1 has no decoder text; unreported and later types read as types 2 to 4 do.
constexpr int kAdjustByType[5] = {0, kEncpRefused, 0, 0, 0};
constexpr const char* kViddec = "/sysconf/conf.viddec";

// Taking a wide integer lets the byte and 32-bit fields share one helper; a byte of 65 becomes the
// text "65", not a letter.
std::string Number(long long v) { return std::to_string(v); }

}  // namespace

// Fills the fields the given variant has keys for and leaves the others alone, so the caller
// clears out first.
void encp_ParseOSDSetting(int variant, std::string_view text, ENCPOSD* out) {
  if (variant == 0) {
    // "LOCATE_Y_AXIS" carries no equals sign in the device's own list: the delimiter drops it.
    static constexpr const char* kKeys[] = {
        "R0=", "G0=", "B0=", "R1=", "G1=", "B1=", "DATE_ENABLE=", "DATE_X_AXIS=", "DATE_Y_AXIS=", "TIME_ENABLE=",
        "TIME_X_AXIS=", "TIME_Y_AXIS=", "LOCATE_ENABLE=", "LOCATE_X_AXIS=", "LOCATE_Y_AXIS", "LOGO_ENABLE=",
        "LOGO_X_AXIS=", "LOGO_Y_AXIS="};
    uint8_t* bytes[] = {&out->R0, &out->G0, &out->B0, &out->R1, &out->G1, &out->B1};
    uint8_t* switches[] = {&out->dateEnable, &out->timeEnable, &out->locateEnable, &out->logoEnable};
    // X and Y alternate per item, in the same item order as switches. The key arithmetic below
    // depends on it.
    uint32_t* positions[] = {&out->dateX, &out->dateY, &out->timeX, &out->timeY,
                             &out->locateX, &out->locateY, &out->logoX, &out->logoY};
    encp_ScanKeys(text, kKeys, kEncpDelimitersB, 0, [&](int key, const char* v) {
      int n = encp_Atoi(v);
      if (key < 6) {
        *bytes[key] = uint8_t(n);
      } else {
        // After the six colour keys come groups of three: switch, X, Y. Key 13, LOCATE_X_AXIS,
        // gives group 2 and within 1, so it goes to positions[4], which is locateX.
        int group = (key - 6) / 3, within = (key - 6) % 3;
        if (within == 0) *switches[group] = uint8_t(n);
        else *positions[group * 2 + within - 1] = uint32_t(n);
      }
    });
    return;
  }
  // The single colour is stored in R1, G1 and B1, the single position in dateX and dateY, and the
  // name switch in locateEnable. setOSDSetting uses the same mapping in reverse, so change both
  // together.
  static constexpr const char* kKeys[] = {"OSD_COL_R=",     "OSD_COL_G=",     "OSD_COL_B=", "OSD_SHOW_DATE=",
                                          "OSD_SHOW_TIME=", "OSD_SHOW_NAME=", "OSD_POS_X=", "OSD_POS_Y="};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, kEncpScanSkipComments, [&](int key, const char* v) {
    int n = encp_Atoi(v);
    switch (key) {
      case 0: out->R1 = uint8_t(n); break;
      case 1: out->G1 = uint8_t(n); break;
      case 2: out->B1 = uint8_t(n); break;
      case 3: out->dateEnable = uint8_t(n); break;
      case 4: out->timeEnable = uint8_t(n); break;
      case 5: out->locateEnable = uint8_t(n); break;
      case 6: out->dateX = uint32_t(n); break;
      case 7: out->dateY = uint32_t(n); break;
    }
  });
}

void encp_ParseVideoAdjust(std::string_view text, ENCPVIDEOADJUST* out) {
  static constexpr const char* kKeys[] = {"LUM_BRIGHTNESS", "LUM_CONTRAST", "CHR_SATURATION", "CHR_HUE", "CHR_GAIN",
                                          "BAND_HZ"};
  int32_t* fields[] = {&out->brightness, &out->contrast, &out->saturation, &out->hue};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    int n = encp_Atoi(v);
    // The test also keeps keys 4 and 5 from indexing past the four entries of fields.
    if (key < 4) *fields[key] = n;  // the gain and the mains frequency are read and not returned
  });
}

int getOSDSetting(ENCPCONFIG* cfg, ENCPOSD* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kOsdByType, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, variant ? "/sysconf/conf.osd" : "/etc/osd.conf", &text)) return r;
    encp_ParseOSDSetting(variant, text, out);
    return 0;
  });
}

// Switch values above 1 are folded to 1 in the caller's struct before anything is sent.
int setOSDSetting(ENCPCONFIG* cfg, ENCPOSD* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  for (uint8_t* on : {&in->dateEnable, &in->timeEnable, &in->locateEnable, &in->logoEnable})
    if (*on > 1) *on = 1;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kOsdByType, nullptr, &variant)) return r;
    // Passes just these eight entries. R0, G0, B0, the logo fields and the time and locate
    // positions have no entry here and are ignored. The casts bring back the sign: a position read
    // as -1 is held as 4294967295 and goes out as -1 again.
    if (variant)
      return EditEntries(cfg, s, "/sysconf/conf.osd", "",
                         {{"OSD_COL_R", Number(in->R1)}, {"OSD_COL_G", Number(in->G1)}, {"OSD_COL_B", Number(in->B1)},
                          {"OSD_SHOW_DATE", Number(in->dateEnable)}, {"OSD_SHOW_TIME", Number(in->timeEnable)},
                          {"OSD_SHOW_NAME", Number(in->locateEnable)}, {"OSD_POS_X", Number(int32_t(in->dateX))},
                          {"OSD_POS_Y", Number(int32_t(in->dateY))}});
    // Builds the full text from the struct. DATE_TYPE and TIME_TYPE are fixed at 1, and the parser
    // does not read them back.
    return encp_SetText(
        cfg, s, "/etc/osd.conf",
        Format("[COLOR]\nR0=%d\nG0=%d\nB0=%d\nR1=%d\nG1=%d\nB1=%d\n[DATE]\nDATE_ENABLE=%d\nDATE_X_AXIS=%d\n"
               "DATE_Y_AXIS=%d\nDATE_TYPE=1\n[TIME]\nTIME_ENABLE=%d\nTIME_X_AXIS=%d\nTIME_Y_AXIS=%d\nTIME_TYPE=1\n"
               "[LOCATE]\nLOCATE_ENABLE=%d\nLOCATE_X_AXIS=%d\nLOCATE_Y_AXIS=%d\n[LOGO]\nLOGO_ENABLE=%d\n"
               "LOGO_X_AXIS=%d\nLOGO_Y_AXIS=%d\n",
               in->R0, in->G0, in->B0, in->R1, in->G1, in->B1, in->dateEnable, int(in->dateX), int(in->dateY),
               in->timeEnable, int(in->timeX), int(in->timeY), in->locateEnable, int(in->locateX), int(in->locateY),
               in->logoEnable, int(in->logoX), int(in->logoY)));
  });
}

int getVideoAdjust(ENCPCONFIG* cfg, ENCPVIDEOADJUST* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    // The table serves only to refuse unsupported products; the variant itself is not used, since
    // the supported types share one path.
    if (int r = encp_SelectProduct(cfg, kAdjustByType, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, kViddec, &text)) return r;
    encp_ParseVideoAdjust(text, out);
    return 0;
  });
}

// Checks the four ranges before starting an operation, so a bad value never reaches the device.
int setVideoAdjust(ENCPCONFIG* cfg, const ENCPVIDEOADJUST* in) {
  if (!cfg) return ENCP_CFG_ARGUMENT;
  if (!in) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "configuration is null");
  // The device family's own messages, hue and saturation under brightness's name included.
  if (in->brightness < 0 || in->brightness > 255) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "brightness must be 0~255");
  // The lower limit is 20, so a struct that was merely zeroed is refused here.
  if (in->contrast < 20 || in->contrast > 127) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "contrast must be 20~127");
  if (in->hue < 0 || in->hue > 255) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "brightness must be 0~255");
  if (in->saturation < 0 || in->saturation > 127) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "brightness must be 0~127");
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kAdjustByType, nullptr, &variant)) return r;
    // CHR_GAIN and BAND_HZ are not among the edited entries, because the struct does not carry
    // them.
    return EditEntries(cfg, s, kViddec, "",
                       {{"LUM_BRIGHTNESS", Number(in->brightness)}, {"LUM_CONTRAST", Number(in->contrast)},
                        {"CHR_SATURATION", Number(in->saturation)}, {"CHR_HUE", Number(in->hue)}});
  });
}
