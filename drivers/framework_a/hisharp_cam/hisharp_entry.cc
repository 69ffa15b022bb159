// The one export of hisharp_cam.so: the framework's INI-driven class as it is, described by
// hisharp_cam.ini and hisharp_cam.inc beside the library.
#include "common/driver_module.h"
#include "framework_a/generic_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CGenericCamDevice>)
