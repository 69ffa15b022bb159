// The stream loop of the boundary-delimited push cameras over the shared server-push loop: every part
// the multipart reader hands on becomes one frame of the device.
#pragma once

#include <atomic>

#include "devbase/net_device.h"
#include "server_push/push_loop.h"
#include "stream_readers/multipart_frame.h"
#include "stream_readers/stream_input.h"

namespace stream_readers {

// A byte source over the stream's opening reader: what it holds goes first, then the socket is
// read in blocks through it (a chunked body decoded). It stays the caller's and must outlive the
// source.
MultipartSource StreamInputSource(CStreamInput& in);

// The boundary-delimited push cameras' loop (arecontvision_cam, lilin_cam): every part the
// multipart reader hands on is a picture of the video record's codec; a JPEG part goes out as
// received, a part of any other codec with the access unit delimiter after it, keyed by its part
// headers, through server_push::DeliverPushParts with its default limits: a read of the reader that
// yields nothing is a miss, and the fifth in a row ends with 85.
int DeliverMultipartParts(CNetDevice& device, CMultipartFrameReader& reader, const MultipartSource& source,
                          const std::atomic<int>& terminate);

}  // namespace stream_readers
