/*
 * Hands CComproDevice, wrapped in netdev::CDriverModule, to the driver entry macro.
 */
#include "common/driver_module.h"
#include "compro_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<compro::CComproDevice>)
