// The one export of fine_cam_v4.so.
#include "common/driver_module.h"
#include "fine_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CFineDevice>)
