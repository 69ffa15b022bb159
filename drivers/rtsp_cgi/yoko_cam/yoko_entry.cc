/*
 * Instantiates the driver's module entry for CYokoDevice; it holds no logic.
 */
#include "common/driver_module.h"
#include "yoko_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<yoko::CYokoDevice>)
