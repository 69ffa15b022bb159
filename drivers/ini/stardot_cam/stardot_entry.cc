// The one export of stardot_cam.so.
#include "common/driver_module.h"
#include "stardot_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<stardot::CStarDotDevice>)
