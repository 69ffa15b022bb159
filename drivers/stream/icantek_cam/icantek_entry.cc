/*
 * Instantiates the driver entry macro for CICanTekDriver, the module wrapping CICanTekDevice.
 */
#include "icantek_device.h"

NETDEV_DRIVER_ENTRY(CICanTekDriver)
