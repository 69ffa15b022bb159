// The one export of samsung_cam_v2.so.
#include "common/driver_module.h"
#include "samsung_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<samsung::CSamsungDevice>)
