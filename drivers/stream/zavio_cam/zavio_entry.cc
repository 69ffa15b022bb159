/*
 * Instantiates the driver entry macro for CZavioDriver, the module around CZavioDevice.
 */
#include "zavio_device.h"

NETDEV_DRIVER_ENTRY(CZavioDriver)
