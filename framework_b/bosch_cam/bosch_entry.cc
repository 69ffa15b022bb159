// The one export of bosch_cam.so.
#include "bosch_device.h"
#include "common/driver_module.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<bosch::CBoschDevice>)
