/*
 * Builds the driver's entry point around the module wrapper for sanyo::CSanyoDevice.
 */
#include "sanyo_device.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<sanyo::CSanyoDevice>)
