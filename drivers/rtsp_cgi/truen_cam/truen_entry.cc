/*
 * Hands truen::CTruenDevice, wrapped in CDriverModule, to the driver entry macro.
 */
#include "common/driver_module.h"
#include "truen_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<truen::CTruenDevice>)
