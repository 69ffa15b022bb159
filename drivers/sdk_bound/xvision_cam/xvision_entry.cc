// The one export of xvision_cam.so: Xvision cameras and video servers, with the brand and driver
// information in front.
#include "common/driver_module.h"
#include "xvision_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<CXvisionDevice>)
