/*
 * Instantiates the common driver module for CMessoaDevice as the entry the host loads.
 */
#include "common/driver_module.h"
#include "messoa_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<CMessoaDevice>)
