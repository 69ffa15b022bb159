/*
 * Instantiates the driver entry macro for CApproDriver, the module wrapping CApproDevice.
 */
#include "appro_device.h"

NETDEV_DRIVER_ENTRY(CApproDriver)
