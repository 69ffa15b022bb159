// The one export of vplg_cam.
#include "common/driver_module.h"
#include "oem_plugin_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<COemPluginDevice>)
