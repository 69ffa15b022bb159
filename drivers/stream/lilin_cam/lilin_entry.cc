/*
 * Instantiates the driver entry macro for the LILIN driver module.
 */
#include "lilin_device.h"

NETDEV_DRIVER_ENTRY(CLilinDriver)
