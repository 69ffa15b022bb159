// The one export of mrs_cam.so.
#include "common/driver_module.h"
#include "mrs_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<mrs::CMrsDevice>)
