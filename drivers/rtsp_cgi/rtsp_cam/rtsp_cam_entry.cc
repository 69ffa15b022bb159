/*
 * Makes CVizAviradDevice, wrapped in the common driver module, the class that this driver's entry
 * creates.
 */
#include "common/driver_module.h"
#include "viz_avirad_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<CVizAviradDevice>)
