/*
 * Instantiates the driver entry macro for the module built around CApexxDevice.
 */
#include "apexx_device.h"

NETDEV_DRIVER_ENTRY(CApexxDriver)
