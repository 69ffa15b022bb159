// A framework-A driver used only by the tests: COnvifDevice as a shipped driver library exports
// it (Create only), with the add-on and INI lookup of a real plug-in.
#include "common/driver_module.h"
#include "framework_a/onvif_device.h"

NETDEV_DRIVER_ENTRY(netdev::CObjectLifetime<COnvifDevice>)
