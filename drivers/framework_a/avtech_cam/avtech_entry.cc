// The one export of avtech_cam.so.
#include "avtech_device.h"
#include "common/driver_module.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CAvtechDevice>)
