// The one export of acti_cam_v3.so.
#include "acti_device.h"
#include "common/driver_module.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<acti::CActiV3Device>)
