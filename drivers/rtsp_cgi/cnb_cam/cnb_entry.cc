/*
 * Makes CCnbDevice, wrapped in CDriverModule, this module's driver entry.
 */
#include "cnb_device.h"
#include "common/driver_module.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<cnb::CCnbDevice>)
