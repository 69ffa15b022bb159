// The checks of a driver test that streams one of ffmpeg's MJPEG server-push replies to the host:
// for the tests that link the stand-in host as well as the ffmpeg fixture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

// What the host got of a stream of `pictures` whose picture `damaged` the camera sent damaged
// inside (WithGarbageInside): every payload is one of the other pictures unchanged, and each of
// them came; printed with the label, for the figures of a change.
inline void ExpectDamagedPictureLeftOut(host::CallbackRecorder& rec, const std::string& label,
                                        const std::vector<std::string>& pictures, size_t damaged) {
  const auto payloads = rec.Payloads();
  size_t largest = 0, known = 0;
  std::vector<bool> came(pictures.size());
  for (const auto& p : payloads) {
    largest = std::max(largest, p.size());
    const auto it = std::find(pictures.begin(), pictures.end(), std::string(p.begin(), p.end()));
    if (it == pictures.end() || static_cast<size_t>(it - pictures.begin()) == damaged) continue;
    ++known;
    came[static_cast<size_t>(it - pictures.begin())] = true;
  }
  std::printf("[ measured ] %s: %zu pictures, %zu of them whole ones the camera sent, the largest %zu bytes\n",
              label.c_str(), payloads.size(), known, largest);
  EXPECT_EQ(known, payloads.size()) << "a picture the camera did not send whole reached the host";
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i != damaged) {
      EXPECT_TRUE(came[i]) << "picture " << i;
    }
  }
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace netdev::test
