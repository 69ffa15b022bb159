// The part steps of the stream loop: which part describes the stream, with what size and rate,
// which parts are pictures, and which end the stream.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "appro_parts.h"
#include "appro_test_util.h"

namespace {

using appro::PartStep;

// Read once and shared by the cases. ReadFile gives an empty string for a missing file, which then
// shows up as failures in the cases that expect a picture.
const std::string& Jpeg() {  // 160x96, with its frame header
  static const std::string jpeg = [] {
    const appro_test::Bytes b = appro_test::ReadFile(appro_test::TestData("jpeg/testsrc_160x96.jpg"));
    return std::string(b.begin(), b.end());
  }();
  return jpeg;
}

struct Part {
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The body is set from a pointer into p, so p has to outlive the part. Here p lives in the cases
// table, which outlasts the loop.
netdev::MultipartPart Make(const Part& p) {
  netdev::MultipartPart part;
  part.contentType = p.type;
  part.headers = p.headers;
  // The type is put in both contentType and the header list, so the two agree whichever one is
  // read.
  part.headers.insert(part.headers.begin(), {"Content-Type", p.type});
  part.length = p.body.size();
  part.body = {reinterpret_cast<const uint8_t*>(p.body.data()), p.body.size()};
  return part;
}

TEST(ApproParts, StepsOfAConnectionsParts) {
  // Only the start and end markers of a JPEG, so there is no size to find in it.
  const std::string noFrameHeader = "\xFF\xD8\xFF\xD9";  // a JPEG without SOF0
  struct Want {
    PartStep step;
    // The zeros are expectations too: a step other than kJpeg must report no width or height.
    int width = 0, height = 0;  // of a JPEG picture
  };
  // One row is one connection: its parts in order of arrival, with one wanted step for each. The
  // size and rate at the end are compared only when described is true; 30 is the rate wanted when
  // no part names one.
  struct Case {
    const char* name;
    bool needRate;
    bool useAudio;
    std::vector<Part> parts;
    std::vector<Want> steps;
    bool described;  // after the parts
    int firstWidth = 0, firstHeight = 0, rate = 30;
  };
  // In the first row 640*480 must end up in run, while each take still reports 160x96 from its own
  // frame header. The two audio rows send the same part without X-Codec: it ends the stream with
  // audio on and is an ordinary kAudio with audio off. The MPEG-4 body is given its length because
  // its leading zero byte would otherwise end the string at once.
  const Case cases[] = {
      {"the header's size describes, the frame header sizes each picture", false, false,
       {{"image/jpeg", {{"X-Resolution", "640*480"}}, Jpeg()}, {"image/jpeg", {}, Jpeg()}},
       {{PartStep::kJpeg, 160, 96}, {PartStep::kJpeg, 160, 96}}, true, 640, 480},
      // A standard multipart server's parts carry no X- headers.
      {"without X-Resolution the frame header describes", false, false,
       {{"image/jpeg", {}, Jpeg()}},
       {{PartStep::kJpeg, 160, 96}}, true, 160, 96},
      {"a first picture without either is passed over, the next describes", false, false,
       {{"image/jpeg", {}, noFrameHeader}, {"image/jpeg", {}, Jpeg()}},
       {{PartStep::kPass}, {PartStep::kJpeg, 160, 96}}, true, 160, 96},
      {"a picture without its frame header is no picture", false, false,
       {{"image/jpeg", {{"X-Resolution", "320*240"}}, noFrameHeader}},
       {{PartStep::kPass}}, true, 320, 240},
      {"an unreadable X-Resolution ends the stream", false, false,
       {{"image/jpeg", {{"X-Resolution", "wide*high"}}, Jpeg()}}, {{PartStep::kEnd}}, false},
      {"an X-Resolution out of the picture range ends the stream", false, false,
       {{"image/jpeg", {{"X-Resolution", "0*240"}}, Jpeg()}}, {{PartStep::kEnd}}, false},
      {"an MPEG-4 first part without X-Resolution ends the stream", false, false,
       {{"image/mpeg4", {}, std::string("\x00\x00\x01\xB6", 4)}}, {{PartStep::kEnd}}, false},
      {"an H.264 first part without X-Framerate ends the stream", true, false,
       {{"image/avc", {{"X-Resolution", "640*480"}}, "box"}}, {{PartStep::kEnd}}, false},
      {"the rate and size of an H.264 first part", true, false,
       {{"image/avc", {{"X-Framerate", "15"}, {"X-Resolution", "640*480"}}, "box"}, {"image/avc", {}, "box"}},
       {{PartStep::kAvc}, {PartStep::kAvc}}, true, 640, 480, 15},
      {"an empty part ends the stream", false, false, {{"image/jpeg", {}, ""}}, {{PartStep::kEnd}}, false},
      {"the first audio part must name its codec while audio is on", false, true,
       {{"audio/wav", {}, "pcm"}}, {{PartStep::kEnd}}, false},
      {"audio parts while audio is off", false, false,
       {{"audio/wav", {}, "pcm"}, {"audio/wav", {{"X-Codec", "ulaw"}}, "pcm"}},
       {{PartStep::kAudio}, {PartStep::kAudio}}, false},
      {"other parts are passed over and describe nothing", false, false,
       {{"text/plain", {}, "note"}, {"image/jpeg", {}, Jpeg()}},
       {{PartStep::kPass}, {PartStep::kJpeg, 160, 96}}, true, 160, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each row: TakePart keeps in it what the connection has shown so far, and a
    // size left from one row would count as the description of the next.
    appro::PartRun run;
    // Guards the indexing of steps below; a mismatch stops the whole test, not just this row.
    ASSERT_EQ(c.parts.size(), c.steps.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      // The loop does not stop at kEnd, so a row that ends the stream has to have that part last.
      const appro::PartTake take = appro::TakePart(Make(c.parts[i]), c.needRate, c.useAudio, &run);
      EXPECT_EQ(take.step, c.steps[i].step) << "part " << i;
      EXPECT_EQ(take.width, c.steps[i].width) << "part " << i;
      EXPECT_EQ(take.height, c.steps[i].height) << "part " << i;
    }
    // Checks the refusals as well: a first picture that ends the stream must not leave the run
    // marked as described.
    EXPECT_EQ(run.sawVideo, c.described);
    // Without a description the row states no size or rate, so there is nothing to compare.
    if (!c.described) continue;
    EXPECT_EQ(run.firstWidth, c.firstWidth);
    EXPECT_EQ(run.firstHeight, c.firstHeight);
    EXPECT_EQ(run.frameRate, c.rate);
  }
}

}  // namespace
