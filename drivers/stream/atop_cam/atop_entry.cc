/*
 * Instantiates the driver entry macro for the Atop driver module.
 */
#include "atop_device.h"

NETDEV_DRIVER_ENTRY(CAtopDriver)
