// The one export of fitivision_cam.so.
#include "common/driver_module.h"
#include "fitivision_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<fitivision::CFitivisionDevice>)
