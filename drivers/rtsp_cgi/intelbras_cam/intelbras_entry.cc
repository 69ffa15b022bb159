/*
 * Passes the intelbras device, wrapped in CDriverModule, to the driver entry macro.
 */
#include "common/driver_module.h"
#include "intelbras_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<intelbras::CIntelbrasDevice>)
