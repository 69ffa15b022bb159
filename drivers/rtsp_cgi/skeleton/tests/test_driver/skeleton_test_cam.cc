/*
 * Formats the RTSP URLs of two test devices into the caller's buffer, cut to its size, and makes
 * CSkeletonTestDevice the module's driver.
 */
#include "skeleton_test_cam.h"

#include <cstdio>

#include "common/driver_module.h"

void CSkeletonTestDevice::BuildStreamUrl(char* url, size_t size) {
  static constexpr const char* kPaths[] = {"h264", "mjpeg", "h265"};
  // Stream numbers start at 1: 3 reads kPaths[2], "h265", while 0 or 4 takes "h264" rather than
  // index outside the table.
  const char* path = m_nStreamNo >= 1 && m_nStreamNo <= 3 ? kPaths[m_nStreamNo - 1] : "h264";
  std::snprintf(url, size, "rtsp://%s:%d/%s", m_szIPAddr, m_nHttpPort, path);
}

void CSkeletonGen1TestDevice::BuildStreamUrl(char* url, size_t size) {
  std::snprintf(url, size, "rtsp://%s:%d/stream%d", m_szIPAddr, m_nHttpPort, m_nStreamNo);
}

NETDEV_DRIVER_ENTRY(netdev::CDriverModule<CSkeletonTestDevice>)
