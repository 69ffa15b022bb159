// The one export of geovision_cam.so.
#include "common/driver_module.h"
#include "geovision_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CGeoVisionDevice>)
