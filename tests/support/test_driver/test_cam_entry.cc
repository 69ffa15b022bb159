/*
 * Instantiates the driver entry macro with a module built around CTestCam.
 */
#include "test_cam.h"

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<CTestCam>)
