/*
 * Exports the driver entry that serves CIQeyeDevice to the host.
 */
#include "iqeye_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<iqeye::CIQeyeDevice>)
