/*
 * Makes CActiDriver, the module around CActiDevice, the library's driver entry.
 */
#include "acti_device.h"

NETDEV_DRIVER_ENTRY(CActiDriver)
