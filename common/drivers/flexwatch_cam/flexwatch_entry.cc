// The one exported entry point of flexwatch_cam.so.
#include "common/driver_module.h"
#include "flexwatch_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<CFlexWatchDevice>)
