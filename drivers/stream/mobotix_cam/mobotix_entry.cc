/*
 * Builds the driver's entry from the device class wrapped in CDriverModule.
 */
#include "mobotix_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<mobotix::CMobotixDevice>)
