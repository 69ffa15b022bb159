// The one export of messoa_cam_v3.so.
#include "common/driver_module.h"
#include "messoa_v3_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CMessoaV3Device>)
