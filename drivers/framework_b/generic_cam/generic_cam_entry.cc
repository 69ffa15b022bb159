// The one export of generic_cam.so.
#include "common/driver_module.h"
#include "generic_cam_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CGenericCam2014>)
