/*
 * Hands vivotek::CVivotekV2Device, wrapped in CDriverModule, to the driver entry macro.
 */
#include "common/driver_module.h"
#include "vivotek_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<vivotek::CVivotekV2Device>)
