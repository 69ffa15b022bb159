/*
 * Names CKeekoonDriver to the driver entry macro; no logic of its own.
 */
#include "keekoon_device.h"

NETDEV_DRIVER_ENTRY(CKeekoonDriver)
