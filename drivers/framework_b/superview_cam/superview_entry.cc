// The one export of superview_cam.so.
#include "common/driver_module.h"
#include "superview_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CSuperviewDevice>)
