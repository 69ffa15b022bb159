// The exported entry point of starvedia_cam.so.
#include "starvedia_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<starvedia::CStarVediaDevice>)
