// Model texts longer than the base's 32-byte model field, a row per driver that chooses a stream,
// a codec, a picture size or a channel from a word of the host's model text: the short text and a
// long one with the same word past the field's 31 characters. Each driver's own test connects with
// both (and reconnects where its video thread would) and checks it opens or asks for the same.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace netdev_test {

struct LongModelText {
  const char* driver;
  const char* word;  // what the driver chooses from, in both texts
  const char* shortText;
  const char* longText;
};

inline constexpr LongModelText kLongModelTexts[] = {
    {"mrs_cam", "Device2 Channel3)", "A(Device2 Channel3)", "Recorder Hall A(Device2 Channel3)"},
    {"cnb_cam", "Sub Stream", "CNB - IN-100(Sub Stream)", "CNB - Lobby Entrance IN-100(Sub Stream)"},
    {"etrovision_cam_v2", "H.264 1280x720)", "F(H.264 1280x720)", "F Loading Bay North Side(H.264 1280x720)"},
    {"fitivision_cam", "H.264 640x480)", "CS-130(H.264 640x480)", "CS-130 Parking Garage Level 2(H.264 640x480)"},
    {"arecontvision_cam", "JPEG Half fps:10)", "AV3100 (JPEG Half fps:10)", "Arecont Vision - AV3100 (JPEG Half fps:10)"},
    {"truen_cam", "Secondary", "TRUEN - TCAM-570(Secondary)", "TRUEN - Loading Dock TCAM-570(Secondary)"},
    {"pixord_cam", "Stream 2)", "PiXORD - P3300 (Stream 2)", "PiXORD - P3300 Main Gate (Stream 2)"},
    {"sanyo_cam", "VA-82LAN", "SANYO - VA-82LAN", "SANYO - Loading Dock North VA-82LAN"},
    {"icantek_cam", "Channel3)", "iCanServer440(Channel3)", "iCanTek - iCanServer440 Lobby(Channel3)"},
    {"acti_cam", "TCM", "ACTi - TCM4301", "ACTi - Parking Garage Level 2 TCM4301"},
    {"etrovision_cam", "Stream2", "Etrovision - EV8580 Stream2", "Etrovision - EV8580 Front Gate Stream2"},
    {"amtk_cam", "ROI2", "A-MTK - AM9260M ROI2 MPEG4", "A-MTK - AM9260M Warehouse East ROI2 MPEG4"},
    {"xvision_cam", "ROI2", "Xvision - X104S ROI2 mpeg4", "Xvision - X104S Warehouse Dock ROI2 mpeg4"},
    {"messoa_cam", "NIC83", "NIC835(MJPEG)", "MESSOA - Reception Desk East NIC835(MJPEG)"},
    {"dorn_cam", "DN-63", "DN-63 streaming1", "Dorn - Loading Bay Camera West DN-63 streaming1"},
    {"framework_a", "H.264 720p)", "V(H.264 720p)", "V Parking Garage Level Two(H.264 720p)"},
    {"shany_cam", "Stream2)", "IPC100(Stream2)", "IPC100 Front Door Camera Left(Stream2)"},
    {"nvc_cam", "Stream-2", "NVC - NH071 Stream-2", "NVC - Loading Dock Camera NH071 Stream-2"},
};

// Every long text is longer than the field and its word ends past the field's 31 characters.
constexpr bool WordsLieBeyondTheField() {
  for (const LongModelText& row : kLongModelTexts) {
    const std::string_view shortText = row.shortText, longText = row.longText, word = row.word;
    const size_t at = longText.find(word);
    if (shortText.find(word) == std::string_view::npos || at == std::string_view::npos || at + word.size() <= 31)
      return false;
  }
  return true;
}
static_assert(WordsLieBeyondTheField());

// The row of driver; a test failure (and an empty row) when the table has none.
inline LongModelText LongModelTextOf(std::string_view driver) {
  for (const LongModelText& row : kLongModelTexts)
    if (driver == row.driver) return row;
  ADD_FAILURE() << "no long model text for " << driver;
  return {"", "", "", ""};
}

}  // namespace netdev_test
