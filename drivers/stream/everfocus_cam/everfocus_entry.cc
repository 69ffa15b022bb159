/*
 * Instantiates the module entry macro for CEverFocusDriver, the wrapper around CEverFocusDevice.
 */
#include "everfocus_device.h"

NETDEV_DRIVER_ENTRY(CEverFocusDriver)
