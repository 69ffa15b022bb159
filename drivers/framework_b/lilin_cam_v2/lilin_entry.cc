// The one export of lilin_cam_v2.so.
#include "common/driver_module.h"
#include "lilin_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CLilinDevice>)
