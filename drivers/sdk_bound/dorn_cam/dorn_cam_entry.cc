// The one export of dorn_cam.so: the group's cameras over ipcam_sdk.so beside it, with the brand
// and driver information in front.
#include "common/driver_module.h"
#include "dorn_cam_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<CDornCamDevice>)
