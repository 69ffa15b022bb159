// The one export of shany_cam.so.
#include "common/driver_module.h"
#include "shany_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CShanyDevice>)
