// The checks of a driver test that streams one of ffmpeg's MJPEG server-push replies to the host:
// for the tests that link the stand-in host as well as the ffmpeg fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ffmpeg_fixture.h"
#include "host/stand_in_host.h"

namespace netdev::test {

// Once StartRecieve returned: waits for the status that follows the server's close, disconnects,
// and checks that the first pictures reached the host unchanged, in order, as MJPEG frames of
// width x height, with no misuse. mayRepeat: a reconnect may bring the pictures again, else no
// more frames than pictures may come.
template <typename Device>
void ExpectFfmpegPictures(Device& d, host::CallbackRecorder& rec, const std::string& label, const MpjpegStream& s,
                          int width, int height, bool mayRepeat) {
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000));
  d.Disconnect();
  rec.MarkStopped();
  const auto payloads = rec.Payloads();
  if (mayRepeat)
    EXPECT_GE(payloads.size(), s.pictures.size());
  else
    EXPECT_EQ(payloads.size(), s.pictures.size());
  EXPECT_EQ(SamePictures(label, payloads, s.pictures), s.pictures.size());
  for (const auto& f : rec.Frames()) {
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.width, width);
    EXPECT_EQ(f.height, height);
  }
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace netdev::test
