// The one export of wisenet_cam.so.
#include "common/driver_module.h"
#include "wisenet_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CWisenetDevice>)
