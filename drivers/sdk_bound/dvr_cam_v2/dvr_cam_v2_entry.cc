/*
 * Instantiates the driver module for the recorder's device class.
 */
#include "common/driver_module.h"
#include "dvr_cam_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<dvr::CDvrCamDevice>)
