/*
 * Exposes CItxDevice, wrapped in CDriverModule, as the module's driver.
 */
#include "common/driver_module.h"
#include "itx_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<itx::CItxDevice>)
