// The stream loop of the boundary-delimited push cameras: every part the multipart reader hands on
// becomes one frame of the device, sized from its H.264 parameter set or its JPEG header.
#pragma once

#include <atomic>

#include "devbase/net_device.h"
#include "stream_readers/multipart_frame.h"
#include "stream_readers/stream_input.h"

namespace stream_readers {

// A byte source over the stream's opening reader: what it holds goes first, then the socket is
// read in blocks through it (a chunked body decoded). It stays the caller's and must outlive the
// source.
MultipartSource StreamInputSource(CStreamInput& in);

// Reads parts until terminate and delivers each through the device's DeliverData: the codec is the
// video record's; a JPEG part goes out as received, a part of any other codec with the access
// unit delimiter after it; H.264 key parts take the size of their parameter set (within the first 200
// bytes), other H.264 parts the record's; a JPEG part its header's size, and one without a
// readable header is dropped without counting as a miss. Sizes outside the picture range keep the
// record's. A miss pauses 50 ms; the fifth in a row ends with 85 (NETDEV_STATUS_NO_DATA), and so
// does a stream that hands on no picture for the device's silence limit (CNetDevice::PictureWatch),
// at whose end every read of source is cut. Returns 0 once terminate is set. Runs on the device's
// video thread.
int DeliverMultipartParts(CNetDevice& device, CMultipartFrameReader& reader, const MultipartSource& source,
                          const std::atomic<int>& terminate);

}  // namespace stream_readers
