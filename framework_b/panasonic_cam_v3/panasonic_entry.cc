// The one export of panasonic_cam_v3.so.
#include "common/driver_module.h"
#include "panasonic_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CPanasonicDevice>)
