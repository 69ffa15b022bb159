/*
 * Hands CPixordDevice, wrapped in the CDriverModule template, to the driver entry macro.
 */
#include "common/driver_module.h"
#include "pixord_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<pixord::CPixordDevice>)
