/*
 * Makes CNvcDevice the device class of this driver's loadable module.
 */
#include "common/driver_module.h"
#include "nvc_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<nvc::CNvcDevice>)
