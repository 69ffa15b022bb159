/*
 * Hands the lifetime-wrapped device class to the driver entry macro.
 */
#include "etrovision_device.h"

NETDEV_DRIVER_ENTRY(etrovision::CEtrovisionDriver)
