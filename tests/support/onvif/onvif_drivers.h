// The drivers whose description file streams a model by ONVIF, each with that model: the rows the
// whole-driver ONVIF tests and the timing bench run.
#pragma once

namespace netdev_test {

struct OnvifDriver {
  const char* library;  // without ".so"
  const char* model;
};
inline constexpr OnvifDriver kOnvifDrivers[] = {
    {"onvif_cam", "ONVIF(MainStream)"}, {"onvif_test_cam", "ONVIF"},        {"generic_cam", "ONVIF"},
    {"bosch_cam", "AUTODOME-ONVIF"},    {"hikvision_cam", "DS-2CD2042WD"}, {"wisenet_cam", "PNM-9000VQ"},
};

}  // namespace netdev_test
