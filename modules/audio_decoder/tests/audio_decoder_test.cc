// The audio decoder filter with the playback stand-in beside it: media types, buffer sizes, the
// converter start, the samples it drops, the times it passes on, and the player's lifetime
// through the module's own class factory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_decoder.h"
#include "audio_frames.h"

namespace audio_decoder {
namespace {

using audio_decoder_test::Frame;
using audio_decoder_test::PcmInfo;
using platform::CMediaSample;
using platform::CMemAllocator;

// Every call of the playback stand-in goes to a log file of the test's own.
class AudioDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests running side by side out of each other's log.
    log = ::testing::TempDir() + "dplay_" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    // Leftovers would show up as extra calls. The variable has to be set before a test makes its
    // first filter, because that already starts the player.
    std::remove(log.c_str());
    ::setenv("NETDEV_DPLAY_LOG", log.c_str(), 1);
  }
  // A filter local to the test body is gone by now, so its closing calls still went to this test's
  // log.
  void TearDown() override {
    ::unsetenv("NETDEV_DPLAY_LOG");
    std::remove(log.c_str());
  }
  // Reads the whole log again each time, so a test can compare it at several moments; no log file
  // gives an empty list.
  std::vector<std::string> Calls() {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string log;
};

// With format 0 the type keeps a NULL block and a zero size, the case the filter answers with
// E_OUTOFMEMORY. Otherwise the caller owns the block and frees it with FreeMediaFormat.
AM_MEDIA_TYPE Type(const GUID& major, const GUID& sub, size_t format) {
  AM_MEDIA_TYPE t{};
  t.majortype = major;
  t.subtype = sub;
  if (format) platform::AllocMediaFormat(&t, static_cast<ULONG>(format));
  return t;
}

// Holds one reference for its scope. Giving it back destroys the filter and, if no other is alive,
// ends the player too.
struct Filter {
  Filter() {
    HRESULT hr = E_FAIL;
    f = static_cast<CDornAudioDecoder*>(CDornAudioDecoder::CreateInstance(nullptr, &hr));
    f->NonDelegatingAddRef();
  }
  ~Filter() { f->NonDelegatingRelease(); }
  CDornAudioDecoder* operator->() { return f; }
  CDornAudioDecoder* f;
};

constexpr GUID kVideo = platform::Guid("{73646976-0000-0010-8000-00AA00389B71}");

TEST_F(AudioDecoder, MediaTypes) {
  Filter f;
  struct Case {
    const char* name;
    GUID major, sub;
    size_t format;
    HRESULT expected;
  };
  // Each refused row differs from the accepted first one in a single point: the subtype, the major
  // type or the format block. The 18 bytes are the size of a WAVEFORMATEX.
  const Case inputs[] = {
      {"group audio", MEDIATYPE_Audio, MEDIASUBTYPE_DornAudio, 18, S_OK},
      {"PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 18, VFW_E_TYPE_NOT_ACCEPTED},
      {"video", kVideo, MEDIASUBTYPE_DornAudio, 18, VFW_E_TYPE_NOT_ACCEPTED},
      {"no format block", MEDIATYPE_Audio, MEDIASUBTYPE_DornAudio, 0, E_OUTOFMEMORY},
  };
  for (const Case& c : inputs) {
    SCOPED_TRACE(c.name);
    AM_MEDIA_TYPE t = Type(c.major, c.sub, c.format);
    EXPECT_EQ(f->CheckInputType(&t), c.expected);
    platform::FreeMediaFormat(&t);
  }
  EXPECT_EQ(f->CheckInputType(nullptr), E_POINTER);

  AM_MEDIA_TYPE out{};
  // This type is kept as the output offered to CheckTransform and ConnectOutput further down. The
  // later calls with positions 1 and -1 return before writing to it.
  ASSERT_EQ(f->GetMediaType(0, &out), S_OK);
  EXPECT_TRUE(out.majortype == MEDIATYPE_Audio);
  EXPECT_TRUE(out.subtype == MEDIASUBTYPE_PCM);
  EXPECT_TRUE(out.formattype == FORMAT_WaveFormatEx);
  EXPECT_EQ(out.lSampleSize, 64000u);
  EXPECT_FALSE(out.bTemporalCompression);
  ASSERT_EQ(out.cbFormat, sizeof(WAVEFORMATEX));
  WAVEFORMATEX w;
  std::memcpy(&w, out.pbFormat, sizeof w);
  EXPECT_EQ(w.wFormatTag, 1);
  EXPECT_EQ(w.nChannels, 2);
  EXPECT_EQ(w.nSamplesPerSec, 16000u);
  EXPECT_EQ(w.nAvgBytesPerSec, 64000u);
  EXPECT_EQ(w.nBlockAlign, 4);
  EXPECT_EQ(w.wBitsPerSample, 16);
  EXPECT_EQ(w.cbSize, 0);
  EXPECT_EQ(f->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f->GetMediaType(-1, &out), E_INVALIDARG);
  EXPECT_EQ(f->GetMediaType(0, nullptr), E_POINTER);

  AM_MEDIA_TYPE in = Type(MEDIATYPE_Audio, MEDIASUBTYPE_DornAudio, 18);
  EXPECT_EQ(f->CheckTransform(&in, &out), S_OK);
  // The block is large enough to be read as a WAVEFORMATEX, so the refusal comes from the format
  // tag and not from the size.
  AM_MEDIA_TYPE other = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 18);  // format tag 0
  EXPECT_EQ(f->CheckTransform(&in, &other), S_FALSE);
  AM_MEDIA_TYPE bare = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0);
  EXPECT_EQ(f->CheckTransform(&in, &bare), E_OUTOFMEMORY);
  EXPECT_EQ(f->CheckTransform(&out, &out), S_FALSE);  // the input must be the group's audio
  EXPECT_EQ(f->CheckTransform(nullptr, &out), E_POINTER);
  // Through the pins: the output only after the input.
  EXPECT_EQ(f->ConnectOutput(&out), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(f->ConnectInput(&in), S_OK);
  EXPECT_EQ(f->ConnectOutput(&out), S_OK);
  // bare is left out because it never had a block.
  for (AM_MEDIA_TYPE* t : {&out, &in, &other}) platform::FreeMediaFormat(t);
}

TEST_F(AudioDecoder, BufferSizes) {
  Filter f;
  struct Case {
    LONG grant;
    HRESULT expected;
  };
  // Grant 0 is accepted, so it cannot mean a buffer of zero bytes: the filter passes only when the
  // size it is told covers a full converter output. 10240 meets that and 8192 does not.
  for (const Case& c : {Case{0, S_OK}, Case{10240, S_OK}, Case{8192, E_FAIL}}) {
    SCOPED_TRACE(c.grant);
    CMemAllocator allocator(c.grant);
    ALLOCATOR_PROPERTIES p{};
    EXPECT_EQ(f->DecideBufferSize(&allocator, &p), c.expected);
    // Checked in the refused case as well: the filter states its wishes to the allocator before it
    // judges the answer.
    EXPECT_EQ(allocator.Properties().cBuffers, 10);
    EXPECT_EQ(allocator.Properties().cbAlign, 4);
  }
  ALLOCATOR_PROPERTIES p{};
  EXPECT_EQ(f->DecideBufferSize(nullptr, &p), E_POINTER);
}

TEST_F(AudioDecoder, ConverterStartsOnTheFirstSampleItAccepts) {
  Filter f;
  CMediaSample out(10240);
  // Stream information still all zero: the converter answers 10 and the sample is dropped.
  CMediaSample first(Frame(3, DOEM_PLAY_STREAM_INFO{}, std::string(320, '\0')));
  EXPECT_EQ(f->Transform(&first, &out), S_FALSE);
  CMediaSample second(Frame(3, PcmInfo(), std::string(320, '\x10')));
  // Reference times count 100 ns units, so the 200000 between them are 20 ms, the length of 160
  // samples at 8000 Hz.
  const REFERENCE_TIME start = 1000000, stop = 1200000;
  second.SetTime(&start, &stop);
  ASSERT_EQ(f->Transform(&second, &out), S_OK);
  // 160 mono samples at 8000 Hz are 320 stereo frames at 16000 Hz, 4 bytes each (the resampler
  // may hold back a few).
  EXPECT_GT(out.GetActualDataLength(), 1000);
  EXPECT_LE(out.GetActualDataLength(), 1280);
  EXPECT_EQ(out.GetActualDataLength() % 4, 0);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(out.GetTime(&a, &b), S_OK);
  EXPECT_EQ(a, start);
  EXPECT_EQ(b, stop);
  // Started once: a later sample converts without a new start.
  CMediaSample third(Frame(3, PcmInfo(), std::string(320, '\x20')));
  EXPECT_EQ(f->Transform(&third, &out), S_OK);
  // In the converter lines the first number is the camera and the second the answer: 10 for the
  // refused start, 11 for the one that worked. The third sample adds no line, and nothing is
  // closed yet because the filter is still alive.
  const std::vector<std::string> expected = {"Init", "CreatePlayer", "AudioConvert_Init 3 10", "AudioConvert_Init 3 11"};
  EXPECT_EQ(Calls(), expected);
}

TEST_F(AudioDecoder, DroppedSamples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    LONG outSize = 10240;
    HRESULT expected;
  };
  // The header still announces 100 bytes while only 99 follow it, one short of what the parser
  // asks for.
  std::vector<uint8_t> cut = Frame(1, PcmInfo(), std::string(100, 'a'));
  cut.pop_back();
  // With an empty payload the frame is the 72-byte header alone, so taking one byte off leaves 71
  // and the header itself is incomplete.
  std::vector<uint8_t> headerCut = Frame(1, PcmInfo(), "");
  headerCut.pop_back();
  const Case cases[] = {
      {"2048 payload bytes", Frame(1, PcmInfo(), std::string(2048, 'a')), 10240, S_OK},
      {"2049 payload bytes", Frame(1, PcmInfo(), std::string(2049, 'a')), 10240, S_FALSE},
      {"not audio", Frame(1, PcmInfo(), std::string(100, 'a'), 4), 10240, S_FALSE},
      {"header cut", headerCut, 10240, S_FALSE},
      {"payload shorter than announced", cut, 10240, S_FALSE},
      {"negative length", Frame(1, PcmInfo(), std::string(100, 'a'), 5, -5), 10240, S_FALSE},
      {"output buffer too small", Frame(1, PcmInfo(), std::string(100, 'a')), 8192, S_FALSE},
      {"nothing to convert", Frame(1, PcmInfo(), ""), 10240, S_FALSE},
  };
  Filter f;
  // The converter is started before the table runs, so a drop there comes from the row's own rule
  // and not from a failed start.
  CMediaSample start(Frame(1, PcmInfo(), std::string(320, 'a')));
  CMediaSample out0(10240);
  ASSERT_EQ(f->Transform(&start, &out0), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaSample in(c.frame);
    // A new output sample for each row: a shared one would keep the length of an earlier
    // conversion and spoil the check for 0.
    CMediaSample out(c.outSize);
    EXPECT_EQ(f->Transform(&in, &out), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(out.GetActualDataLength(), 0);
    }
    if (c.expected == S_OK) {
      EXPECT_GT(out.GetActualDataLength(), 0);
    }
  }
  // One sample serves as input and as output here, since the NULL checks return before either is
  // touched.
  CMediaSample in(Frame(1, PcmInfo(), "ab"));
  EXPECT_EQ(f->Transform(nullptr, &in), E_POINTER);
  EXPECT_EQ(f->Transform(&in, nullptr), E_POINTER);
}

TEST_F(AudioDecoder, EightBitMonoIsCutToOneOutputBuffer) {
  Filter f;
  // 2048 8-bit mono samples at 8000 Hz would be 4096 stereo frames at 16000 Hz: 16384 bytes.
  CMediaSample in(Frame(2, PcmInfo(8000, 0, 8), std::string(2048, '\x80')));
  CMediaSample out(10240);
  // The full 2048 bytes are still within the payload limit, so the sample is converted and not
  // dropped. The 10240 bytes that fit are 2560 stereo frames, 160 ms of the 256 ms sent.
  ASSERT_EQ(f->Transform(&in, &out), S_OK);
  EXPECT_EQ(out.GetActualDataLength(), 10240);
}

// Through the module's exports, as a host would make the filters.
TEST_F(AudioDecoder, TwoFiltersStartAndEndThePlayerOnce) {
  // NETDEV_BIN_DIR has to be set, because a std::string cannot be built from a NULL pointer.
  const std::string path = std::string(std::getenv("NETDEV_BIN_DIR")) + "/audio_decoder.so";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  using GetClassObject = HRESULT (*)(const CLSID&, const IID&, void**);
  using Simple = HRESULT (*)();
  auto get = reinterpret_cast<GetClassObject>(::dlsym(module, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<Simple>(::dlsym(module, "DllCanUnloadNow"));
  auto reg = reinterpret_cast<Simple>(::dlsym(module, "DllRegisterServer"));
  auto unreg = reinterpret_cast<Simple>(::dlsym(module, "DllUnregisterServer"));
  ASSERT_TRUE(get && canUnload && reg && unreg);
  EXPECT_EQ(reg(), S_OK);
  EXPECT_EQ(unreg(), S_OK);
  void* p = nullptr;
  // An unknown class id must be refused, which shows that the factory compares the id and does not
  // hand out its single class for anything.
  EXPECT_EQ(get(platform::Guid("{974E4A1C-6A8F-4119-918D-3CEE30899384}"), platform::IID_IClassFactory, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(get(CLSID_DornAudioDecoder, platform::IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<platform::IClassFactory*>(p);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  // The factory goes first, and the filter interface is released right after its query, so the
  // S_FALSE from DllCanUnloadNow below is due to the two filters alone.
  factory->Release();
  void* filter = nullptr;
  ASSERT_EQ(a->QueryInterface(platform::IID_INetdevTransformFilter, &filter), S_OK);
  static_cast<IUnknown*>(filter)->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  EXPECT_EQ((Calls()), (std::vector<std::string>{"Init", "CreatePlayer"}));
  a->Release();
  // The second filter still holds its count, so releasing the first adds no call.
  EXPECT_EQ((Calls()), (std::vector<std::string>{"Init", "CreatePlayer"}));
  b->Release();
  // The player is destroyed before the library is shut down. No converter call appears, since
  // neither filter was given a sample and so none was started.
  EXPECT_EQ((Calls()), (std::vector<std::string>{"Init", "CreatePlayer", "DestoryPlayer", "Deinit"}));
  // Asked before dlclose, because closing the module with an object alive would take away the code
  // that the object's release runs.
  EXPECT_EQ(canUnload(), S_OK);
  ::dlclose(module);
}

}  // namespace
}  // namespace audio_decoder
