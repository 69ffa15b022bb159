// The one export of file_cam.
#include "common/driver_module.h"
#include "virtual_cam_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CVirtualCamDevice>)
