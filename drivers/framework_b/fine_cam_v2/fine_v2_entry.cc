// The one export of fine_cam_v2.so.
#include "common/driver_module.h"
#include "fine_v2_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CFineV2Device>)
