// The one export of etrovision_cam_v2.so.
#include "common/driver_module.h"
#include "etrovision_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<etrovision::CEtrovisionV2Device>)
