// The one export of hikvision_cam.so.
#include "common/driver_module.h"
#include "hikvision_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CHikvisionDevice>)
