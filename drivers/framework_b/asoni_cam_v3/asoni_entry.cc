// The one export of asoni_cam_v3.so.
#include "common/driver_module.h"
#include "asoni_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CAsoniDevice>)
