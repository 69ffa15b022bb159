/*
 * Hands the driver module built around CArecontVisionDevice to the shared entry macro.
 */
#include "arecont_device.h"

NETDEV_DRIVER_ENTRY(CArecontVisionDriver)
