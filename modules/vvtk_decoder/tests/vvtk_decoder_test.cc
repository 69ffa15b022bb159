// The VVTK video decoder filter with the decoding stand-in beside it: the input type it keeps, the
// output type and buffer it offers, H.264 frames behind the 116-byte header decoded into IYUV
// pictures, preroll and discontinuity, and the samples it drops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_fixture.h"
#include "vvtk_decoder.h"

namespace vvtk_decoder {
namespace {

using platform::CMediaSample;
using platform::CMemAllocator;

// The first field of such a GUID is the FOURCC read as a little-endian number: 0x47504A4D is M, J,
// P, G from the low byte up.
constexpr GUID kMjpg = platform::Guid("{47504A4D-0000-0010-8000-00AA00389B71}");

// Builds a type whose format block has exactly the given number of bytes, so a test can offer one
// that is too short or, with 0, none at all. The caller frees the block with FreeMediaFormat.
AM_MEDIA_TYPE VideoType(const GUID& sub, int width, int height, REFERENCE_TIME interval,
                        const GUID& format = FORMAT_VideoInfo, size_t block = sizeof(VIDEOINFOHEADER)) {
  AM_MEDIA_TYPE t{};
  t.majortype = MEDIATYPE_Video;
  t.subtype = sub;
  t.formattype = format;
  if (block) {
    platform::AllocMediaFormat(&t, static_cast<ULONG>(block));
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = interval;
    vih.bmiHeader.biSize = 40;
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biCompression = MakeFourCC('V', 'V', 'T', 'K');
    // Copies no more than the block holds: with 60 bytes the header is cut off, not written past
    // the end.
    std::memcpy(t.pbFormat, &vih, std::min(block, sizeof vih));
  }
  return t;
}

struct Filter {
  Filter() {
    HRESULT hr = E_FAIL;
    f = static_cast<CVvtkDecoder*>(CVvtkDecoder::CreateInstance(nullptr, &hr));
    // Takes the reference that the destructor gives back, so the filter lives as long as this
    // object.
    f->NonDelegatingAddRef();
  }
  ~Filter() { f->NonDelegatingRelease(); }
  CVvtkDecoder* operator->() { return f; }
  CVvtkDecoder* f;
};

TEST(VvtkDecoder, InputTypeGivesSizeIntervalAndOutputType) {
  Filter f;
  // The values before an input type has been accepted; the interval is in microseconds.
  EXPECT_EQ(f->Width(), 640);
  EXPECT_EQ(f->Height(), 480);
  EXPECT_EQ(f->FrameInterval(), 33333);
  AM_MEDIA_TYPE out{};
  EXPECT_EQ(f->GetMediaType(0, &out), E_UNEXPECTED);  // no input yet
  CMemAllocator allocator;
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(f->DecideBufferSize(&allocator, &props), E_UNEXPECTED);

  // The interval is in units of 100 ns, so 400000 is 40 ms and is kept as 40000 microseconds. The
  // output type multiplies by ten again and shows 400000.
  AM_MEDIA_TYPE in = VideoType(MEDIASUBTYPE_VVTK, 1280, 720, 400000);
  ASSERT_EQ(f->ConnectInput(&in), S_OK);
  EXPECT_EQ(f->Width(), 1280);
  EXPECT_EQ(f->Height(), 720);
  EXPECT_EQ(f->FrameInterval(), 40000);
  ASSERT_EQ(f->GetMediaType(0, &out), S_OK);
  EXPECT_TRUE(out.majortype == MEDIATYPE_Video);
  EXPECT_TRUE(out.subtype == MEDIASUBTYPE_IYUV);
  // 12 bits a pixel: 1280 * 720 * 3 / 2 = 1382400.
  EXPECT_EQ(out.lSampleSize, 1382400u);
  ASSERT_GE(out.cbFormat, sizeof(VIDEOINFOHEADER));
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, out.pbFormat, sizeof vih);
  EXPECT_EQ(vih.AvgTimePerFrame, 400000);
  EXPECT_EQ(vih.bmiHeader.biSizeImage, 1382400u);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 12);
  EXPECT_EQ(vih.bmiHeader.biSize, 40u);
  EXPECT_EQ(vih.bmiHeader.biWidth, 1280);
  EXPECT_EQ(vih.bmiHeader.biHeight, 720);
  EXPECT_EQ(vih.bmiHeader.biPlanes, 1);
  EXPECT_EQ(vih.bmiHeader.biCompression, MakeFourCC('I', 'Y', 'U', 'V'));
  EXPECT_EQ(vih.rcSource.right, 0);
  // These calls return before they write to out, so the type from position 0 is still whole when
  // ConnectOutput gets it.
  EXPECT_EQ(f->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f->GetMediaType(-1, &out), E_INVALIDARG);
  EXPECT_EQ(f->GetMediaType(0, nullptr), E_POINTER);
  EXPECT_EQ(f->ConnectOutput(&out), S_OK);

  // One buffer of a whole picture.
  EXPECT_EQ(f->DecideBufferSize(&allocator, &props), S_OK);
  EXPECT_EQ(allocator.Properties().cBuffers, 1);
  EXPECT_EQ(allocator.Properties().cbBuffer, 1382400);
  // One byte short of a picture: the allocator can't give what is asked for, and the filter must
  // notice.
  CMemAllocator small(1382399);
  EXPECT_EQ(f->DecideBufferSize(&small, &props), E_FAIL);
  EXPECT_EQ(f->DecideBufferSize(nullptr, &props), E_POINTER);
  platform::FreeMediaFormat(&in);
  platform::FreeMediaFormat(&out);
}

TEST(VvtkDecoder, TypeChecks) {
  Filter f;
  struct Case {
    const char* name;
    AM_MEDIA_TYPE type;
    HRESULT expected;
  };
  // The row below takes over this struct with its pointer, so the block is freed once, through the
  // row, and not through this variable.
  AM_MEDIA_TYPE audio = VideoType(MEDIASUBTYPE_VVTK, 320, 240, 400000);
  audio.majortype = MEDIATYPE_Audio;
  // Each refused row differs from the good one in the point its name gives. The FORMAT_VideoInfo2
  // row has 200 bytes, so it is refused for its format type and not for its length.
  Case inputs[] = {
      {"VVTK", VideoType(MEDIASUBTYPE_VVTK, 320, 240, 400000), S_OK},
      {"MJPEG", VideoType(kMjpg, 320, 240, 400000), VFW_E_TYPE_NOT_ACCEPTED},
      {"audio major type", audio, VFW_E_TYPE_NOT_ACCEPTED},
      {"no format block", VideoType(MEDIASUBTYPE_VVTK, 320, 240, 400000, FORMAT_VideoInfo, 0), VFW_E_TYPE_NOT_ACCEPTED},
      {"format block too short", VideoType(MEDIASUBTYPE_VVTK, 320, 240, 400000, FORMAT_VideoInfo, 60),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"not a VIDEOINFOHEADER", VideoType(MEDIASUBTYPE_VVTK, 320, 240, 400000, FORMAT_VideoInfo2, 200),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"width 0", VideoType(MEDIASUBTYPE_VVTK, 0, 240, 400000), VFW_E_TYPE_NOT_ACCEPTED},
      {"height past the limit", VideoType(MEDIASUBTYPE_VVTK, 320, 100000, 400000), VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (Case& c : inputs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f->CheckInputType(&c.type), c.expected);
    platform::FreeMediaFormat(&c.type);
  }
  EXPECT_EQ(f->Width(), 320);  // only the accepted type was kept
  EXPECT_EQ(f->CheckInputType(nullptr), E_POINTER);

  AM_MEDIA_TYPE in = VideoType(MEDIASUBTYPE_VVTK, 320, 240, 400000);
  struct Out {
    const char* name;
    GUID sub;
    DWORD compression;
    size_t block;
    HRESULT expected;
  };
  // A pair that doesn't fit gives S_FALSE, which is no failure code. Only the missing format block
  // gives an error, and it is looked for before the subtypes are compared.
  const Out outputs[] = {
      {"IYUV", MEDIASUBTYPE_IYUV, MakeFourCC('I', 'Y', 'U', 'V'), sizeof(VIDEOINFOHEADER), S_OK},
      {"YV12", MEDIASUBTYPE_YV12, MakeFourCC('Y', 'V', '1', '2'), sizeof(VIDEOINFOHEADER), S_OK},
      {"subtype and compression differ", MEDIASUBTYPE_IYUV, MakeFourCC('N', 'V', '1', '2'), sizeof(VIDEOINFOHEADER),
       S_FALSE},
      {"other subtype", kMjpg, MakeFourCC('I', 'Y', 'U', 'V'), sizeof(VIDEOINFOHEADER), S_FALSE},
      {"no format block", MEDIASUBTYPE_IYUV, 0, 0, E_OUTOFMEMORY},
  };
  for (const Out& o : outputs) {
    SCOPED_TRACE(o.name);
    AM_MEDIA_TYPE t = VideoType(o.sub, 320, 240, 400000, FORMAT_VideoInfo, o.block);
    // VideoType writes VVTK as the compression, which no output may have, so it is replaced here
    // where there is a block to write to.
    if (o.block) reinterpret_cast<VIDEOINFOHEADER*>(t.pbFormat)->bmiHeader.biCompression = o.compression;
    EXPECT_EQ(f->CheckTransform(&in, &t), o.expected);
    platform::FreeMediaFormat(&t);
  }
  EXPECT_EQ(f->CheckTransform(&in, nullptr), E_POINTER);
  // A VIDEOINFOHEADER2 input (were one accepted) gets no output type.
  ASSERT_EQ(f->ConnectInput(&in), S_OK);
  platform::FreeMediaFormat(&in);
}

// H.264 access units of a short stream, each a frame the decoder gives a picture for.
std::vector<std::string> AccessUnits(int width, int height, int frames) {
  // aud=1 makes x264 put a delimiter before each frame, and the split below rests on that. Without
  // B-frames no picture has to wait for a later unit, so each unit can give its picture at once.
  const std::vector<uint8_t> es = netdev::test::Encode(
      width, height, "25", frames,
      {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline", "-bf", "0", "-x264-params", "aud=1:threads=1"}, "h264");
  const std::string s(es.begin(), es.end());
  // Access unit delimiters (NAL type 9) begin each unit.
  std::vector<size_t> starts;
  // Stopping at i + 4 < size keeps the read of the byte after the start code inside the string.
  // The low five bits of that byte are the NAL type.
  for (size_t i = 0; i + 4 < s.size(); ++i)
    if (s.compare(i, 4, std::string("\0\0\0\x01", 4)) == 0 && (s[i + 4] & 0x1F) == 9) starts.push_back(i);
  std::vector<std::string> units;
  // A unit runs to the start of the next one, the last to the end of the stream: starts at 0 and
  // 900 in 1500 bytes give units of 900 and 600.
  for (size_t k = 0; k < starts.size(); ++k)
    units.push_back(s.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : s.size()) - starts[k]));
  return units;
}

// A frame as the camera sends it: the 116-byte header (its first bytes left for the decoder's
// use) and the compressed frame.
std::vector<BYTE> VvtkFrame(const std::string& compressed) {
  // The filler isn't zero, so a header field that the filter fails to set for the library would
  // hold a wrong value and spoil the decoding.
  std::vector<BYTE> f(116, 0xA5);
  f.insert(f.end(), compressed.begin(), compressed.end());
  return f;
}

TEST(VvtkDecoder, DecodesFramesIntoIyuvPictures) {
  const auto units = AccessUnits(320, 240, 4);
  ASSERT_EQ(units.size(), 4u);
  Filter f;
  AM_MEDIA_TYPE in = VideoType(MEDIASUBTYPE_VVTK, 320, 240, 400000);
  ASSERT_EQ(f->ConnectInput(&in), S_OK);
  CMemAllocator allocator;
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(f->DecideAllocator(&allocator, &props), S_OK);

  struct Case {
    bool preroll, discontinuity;
    HRESULT expected;
  };
  // The second frame is preroll: it is decoded but not delivered. The third refers back to it and
  // must still decode.
  const Case cases[] = {{false, true, S_OK}, {true, false, S_FALSE}, {false, false, S_OK}, {false, true, S_OK}};
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    CMediaSample sample(VvtkFrame(units[i]));
    sample.SetPreroll(cases[i].preroll);
    sample.SetDiscontinuity(cases[i].discontinuity);
    const REFERENCE_TIME start = 400000 * static_cast<REFERENCE_TIME>(i), stop = start + 400000;
    sample.SetTime(&start, &stop);
    const LONGLONG mediaStart = static_cast<LONGLONG>(i), mediaStop = mediaStart + 1;
    sample.SetMediaTime(&mediaStart, &mediaStop);
    CMediaSample out = allocator.NewSample();
    // Set beforehand to show that the filter clears the flag itself for an ordinary frame.
    out.SetPreroll(TRUE);
    bool delivered = false;
    // Receive returns S_OK for a withheld sample as well. Whether Transform gave S_OK or S_FALSE
    // shows only in delivered.
    ASSERT_EQ(f->Receive(&sample, &out, &delivered), S_OK);
    EXPECT_EQ(delivered, cases[i].expected == S_OK);
    EXPECT_EQ(out.GetActualDataLength(), 320 * 240 * 3 / 2);
    EXPECT_EQ(out.IsSyncPoint(), S_OK);
    EXPECT_EQ(out.IsPreroll(), cases[i].preroll ? S_OK : S_FALSE);
    // For a preroll sample Transform returns before it sets the discontinuity flag, so there is
    // nothing to compare.
    if (!cases[i].preroll) {
      EXPECT_EQ(out.IsDiscontinuity(), cases[i].discontinuity ? S_OK : S_FALSE);
    }
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(out.GetTime(&a, &b), S_OK);
    EXPECT_EQ(a, start);
    LONGLONG ma = 0, mb = 0;
    EXPECT_EQ(out.GetMediaTime(&ma, &mb), S_OK);
    EXPECT_EQ(ma, mediaStart);
    // The test pattern is no flat picture: the luma plane varies.
    BYTE* p = nullptr;
    out.GetPointer(&p);
    // Compares row 0 with row 120, which starts 38400 bytes into the 76800 bytes of luma.
    EXPECT_NE(std::memcmp(p, p + 320 * 120, 320), 0);
  }
  platform::FreeMediaFormat(&in);
}

// A sample whose preroll flag answers what DirectShow never does.
class OddSample final : public platform::IMediaSample {
 public:
  explicit OddSample(std::vector<BYTE> bytes) : m_inner(std::move(bytes)) {}
  HRESULT GetPointer(BYTE** out) override { return m_inner.GetPointer(out); }
  LONG GetSize() override { return m_inner.GetSize(); }
  HRESULT GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return m_inner.GetTime(a, b); }
  HRESULT SetTime(const REFERENCE_TIME* a, const REFERENCE_TIME* b) override { return m_inner.SetTime(a, b); }
  HRESULT IsSyncPoint() override { return m_inner.IsSyncPoint(); }
  HRESULT SetSyncPoint(BOOL on) override { return m_inner.SetSyncPoint(on); }
  // Neither S_OK nor S_FALSE, the two answers Transform knows; the rest of the class passes
  // through to m_inner.
  HRESULT IsPreroll() override { return E_NOTIMPL; }
  HRESULT SetPreroll(BOOL on) override { return m_inner.SetPreroll(on); }
  LONG GetActualDataLength() override { return m_inner.GetActualDataLength(); }
  HRESULT SetActualDataLength(LONG n) override { return m_inner.SetActualDataLength(n); }
  HRESULT IsDiscontinuity() override { return m_inner.IsDiscontinuity(); }
  HRESULT SetDiscontinuity(BOOL on) override { return m_inner.SetDiscontinuity(on); }
  HRESULT GetMediaTime(LONGLONG* a, LONGLONG* b) override { return m_inner.GetMediaTime(a, b); }
  HRESULT SetMediaTime(const LONGLONG* a, const LONGLONG* b) override { return m_inner.SetMediaTime(a, b); }

 private:
  CMediaSample m_inner;
};

TEST(VvtkDecoder, DroppedSamples) {
  const auto units = AccessUnits(160, 120, 2);
  ASSERT_EQ(units.size(), 2u);
  Filter f;
  AM_MEDIA_TYPE in = VideoType(MEDIASUBTYPE_VVTK, 160, 120, 400000);
  ASSERT_EQ(f->ConnectInput(&in), S_OK);
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    LONG outSize;
    HRESULT expected;
  };
  // A picture of 160 x 120 takes 28800 bytes. 115 bytes stop at the length check, while 116 pass
  // it and reach the decoder with a frame length of 0. One filter serves all rows, so the last one
  // also shows that the failures before it leave the decoder usable.
  const Case cases[] = {
      {"shorter than the header", std::vector<BYTE>(115, 0), 28800, S_FALSE},
      {"header alone", std::vector<BYTE>(116, 0), 28800, S_FALSE},
      {"not H.264", VvtkFrame(std::string(500, '\x11')), 28800, S_FALSE},
      {"picture does not fit", VvtkFrame(units[0]), 28799, S_FALSE},
      {"whole frame", VvtkFrame(units[0]), 28800, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaSample sample(c.bytes);
    CMediaSample out(c.outSize);
    // Calls Transform directly, since Receive would hide the difference between its results.
    EXPECT_EQ(f->Transform(&sample, &out), c.expected);
  }
  // The second unit follows the first, which the last row has just decoded. It therefore decodes,
  // and Transform gets as far as the preroll check.
  OddSample odd(VvtkFrame(units[1]));
  CMediaSample out(28800);
  EXPECT_EQ(f->Transform(&odd, &out), E_UNEXPECTED);
  EXPECT_EQ(f->Transform(nullptr, &out), E_POINTER);
  platform::FreeMediaFormat(&in);
}

}  // namespace
}  // namespace vvtk_decoder
