// The one export of forenix_cam.so: the Forenix device over framework A's 2018 classes, streaming
// through ipcam_sdk.so beside it and described by forenix_cam.ini.
#include "common/driver_module.h"
#include "forenix_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<CForenixDevice>)
