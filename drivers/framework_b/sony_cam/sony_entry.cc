// The one export of sony_cam.so.
#include "common/driver_module.h"
#include "sony_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CSonyDevice>)
