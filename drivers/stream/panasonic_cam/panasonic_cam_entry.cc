/*
 * Passes the driver module type to the entry macro, nothing more.
 */
#include "panasonic_cam_device.h"

NETDEV_DRIVER_ENTRY(CPanasonicCamDriver)
