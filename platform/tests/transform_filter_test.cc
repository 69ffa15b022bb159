// The transform-filter layer: sample times and flags, allocator grants, media type copies, the
// pins' checks and the class factory's reference rules, with a filter that passes bytes through.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/transform_filter.h"

namespace platform {
namespace {

// The factory finds its template by this id. The tests below build the filter either through that
// template or by calling MakePassThrough directly.
constexpr CLSID kClsid = Guid("{0D4E1F2A-3B5C-4D6E-8F70-91A2B3C4D5E6}");
// Also used in ClassFactory as a class id that no template has and as an interface id the filter
// does not answer to.
constexpr GUID kMajor = Guid("{11111111-2222-3333-4444-555555555555}");

// Counts the live filters: up in the constructor, down in the destructor. ClassFactory expects it
// to be 0 before its first successful creation, so every test that makes a filter must release it.
int g_made = 0;

// Copies its input; takes only kMajor types with a format block.
class PassThrough final : public CTransformFilter {
 public:
  PassThrough(IUnknown* outer) : CTransformFilter("pass", outer, kClsid) { ++g_made; }
  ~PassThrough() override { --g_made; }
  // Copies the input's actual length, not its capacity, so the output buffer must be at least that
  // long. The length is set on the output as well, since the receiver reads only that many bytes.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *a = nullptr, *b = nullptr;
    in->GetPointer(&a);
    out->GetPointer(&b);
    std::memcpy(b, a, static_cast<size_t>(in->GetActualDataLength()));
    out->SetActualDataLength(in->GetActualDataLength());
    // S_FALSE means "processed but not to be delivered". Receive turns it into S_OK with delivered
    // set to false, which PinsAndReceive checks with a preroll sample.
    return in->IsPreroll() == S_OK ? S_FALSE : S_OK;
  }
  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == kMajor && mt->pbFormat ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Compares major types only, so an output type without a format block passes even when the input
  // type has one.
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
    return out->majortype == in->majortype ? S_OK : S_FALSE;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* p) override {
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(p, &actual);
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override { return position == 0 ? S_OK : VFW_S_NO_MORE_ITEMS; }
};

CUnknown* MakePassThrough(IUnknown* outer, HRESULT* hr) {
  *hr = S_OK;
  return new PassThrough(outer);
}
const CFactoryTemplate kTemplates[] = {{"pass", &kClsid, &MakePassThrough, nullptr}};

TEST(TransformFilterLayer, SampleTimesAndFlags) {
  CMediaSample s(16);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(s.GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  const REFERENCE_TIME start = 10, stop = 20;
  // A start without a stop is a valid state of its own: GetTime then gives a success code other
  // than S_OK, and the start can be read.
  s.SetTime(&start, nullptr);
  EXPECT_EQ(s.GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(a, 10);
  s.SetTime(&start, &stop);
  EXPECT_EQ(s.GetTime(&a, &b), S_OK);
  EXPECT_EQ(b, 20);
  // A null start clears both times again, whatever was set before.
  s.SetTime(nullptr, nullptr);
  EXPECT_EQ(s.GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  LONGLONG m = 0, n = 0;
  EXPECT_EQ(s.GetMediaTime(&m, &n), VFW_E_MEDIA_TIME_NOT_SET);
  // Getter and setter as member pointers, so one loop puts all three flags through the same
  // sequence: off at first, on, off again.
  struct Flag {
    HRESULT (CMediaSample::*get)();
    HRESULT (CMediaSample::*set)(BOOL);
  };
  for (Flag f : {Flag{&CMediaSample::IsSyncPoint, &CMediaSample::SetSyncPoint},
                 Flag{&CMediaSample::IsPreroll, &CMediaSample::SetPreroll},
                 Flag{&CMediaSample::IsDiscontinuity, &CMediaSample::SetDiscontinuity}}) {
    EXPECT_EQ((s.*f.get)(), S_FALSE);
    (s.*f.set)(TRUE);
    EXPECT_EQ((s.*f.get)(), S_OK);
    (s.*f.set)(FALSE);
    EXPECT_EQ((s.*f.get)(), S_FALSE);
  }
  // The buffer holds 16 bytes, so 16 is the largest length taken. The two refused calls after it
  // must leave that length unchanged, as the last check shows.
  EXPECT_EQ(s.SetActualDataLength(16), S_OK);
  EXPECT_EQ(s.SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s.SetActualDataLength(-1), E_INVALIDARG);
  EXPECT_EQ(s.GetActualDataLength(), 16);
}

TEST(TransformFilterLayer, AllocatorGrants) {
  struct Case {
    LONG max, buffer, align;
    HRESULT expected;
    LONG granted;
  };
  // A limit of 0 means no limit, so 4096 is granted in full. A limit of 1000 cuts the request to
  // 1000 and still returns S_OK, so a caller must read the granted size. Alignments 3 and 0 are
  // refused and the grant stays zero.
  for (const Case& c : {Case{0, 4096, 4, S_OK, 4096}, Case{1000, 4096, 1, S_OK, 1000}, Case{0, 4096, 3, E_INVALIDARG, 0},
                        Case{0, 4096, 0, E_INVALIDARG, 0}}) {
    CMemAllocator a(c.max);
    ALLOCATOR_PROPERTIES want{2, c.buffer, c.align, 0}, got{};
    EXPECT_EQ(a.SetProperties(&want, &got), c.expected);
    EXPECT_EQ(got.cbBuffer, c.granted);
  }
  CMemAllocator a;
  EXPECT_EQ(a.SetProperties(nullptr, nullptr), E_POINTER);
}

TEST(TransformFilterLayer, MediaTypeCopies) {
  AM_MEDIA_TYPE a{};
  a.majortype = kMajor;
  ASSERT_NE(AllocMediaFormat(&a, 8), nullptr);
  // Marks the last byte of the 8-byte block, so a copy that stops short is noticed.
  a.pbFormat[7] = 42;
  AM_MEDIA_TYPE b{};
  ASSERT_EQ(CopyMediaType(&b, &a), S_OK);
  // Different pointers prove that the block itself was copied; freeing one type leaves the other's
  // block valid.
  EXPECT_NE(b.pbFormat, a.pbFormat);
  EXPECT_EQ(b.pbFormat[7], 42);
  EXPECT_EQ(b.cbFormat, 8u);
  FreeMediaFormat(&a);
  ASSERT_EQ(CopyMediaType(&b, &a), S_OK);  // b's old block is freed
  EXPECT_EQ(b.pbFormat, nullptr);
  EXPECT_EQ(b.cbFormat, 0u);
}

TEST(TransformFilterLayer, PinsAndReceive) {
  HRESULT hr = E_FAIL;
  auto* f = static_cast<PassThrough*>(MakePassThrough(nullptr, &hr));
  // The filter is made without the factory, so the test takes the first reference itself. The
  // NonDelegatingRelease at the end gives it back and destroys the filter.
  f->NonDelegatingAddRef();
  AM_MEDIA_TYPE bare{};
  bare.majortype = kMajor;
  // The output is tried first on purpose: it is refused until the input has a type to check it
  // against.
  EXPECT_EQ(f->ConnectOutput(&bare), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(f->ConnectInput(&bare), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(f->InputConnected());
  // A plain struct copy shares no block here, because bare has none; the next line gives this type
  // its own.
  AM_MEDIA_TYPE with = bare;
  AllocMediaFormat(&with, 4);
  EXPECT_EQ(f->ConnectInput(&with), S_OK);
  FreeMediaFormat(&with);  // the pin keeps a copy of its own
  EXPECT_TRUE(f->InputConnected());
  EXPECT_EQ(f->InputType().cbFormat, 4u);
  EXPECT_EQ(f->ConnectOutput(&bare), S_OK);
  for (bool preroll : {false, true}) {
    CMediaSample in(std::vector<BYTE>{1, 2, 3});
    in.SetPreroll(preroll);
    CMediaSample out(8);
    bool delivered = true;
    EXPECT_EQ(f->Receive(&in, &out, &delivered), S_OK);
    // The transform runs for preroll too, so the output length is 3 in both rounds and only the
    // delivery differs.
    EXPECT_EQ(delivered, !preroll);
    EXPECT_EQ(out.GetActualDataLength(), 3);
  }
  f->DisconnectPins();
  EXPECT_FALSE(f->InputConnected());
  f->NonDelegatingRelease();
}

TEST(TransformFilterLayer, ClassFactory) {
  void* p = nullptr;
  EXPECT_EQ(FilterGetClassObject(kTemplates, 1, kMajor, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(FilterGetClassObject(kTemplates, 1, kClsid, IID_IClassFactory, nullptr), E_POINTER);
  ASSERT_EQ(FilterGetClassObject(kTemplates, 1, kClsid, IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<IClassFactory*>(p);
  EXPECT_EQ(FilterCanUnloadNow(), S_FALSE);  // the factory itself counts
  void* object = nullptr;
  // An interface the filter lacks: no object is left behind.
  EXPECT_EQ(factory->CreateInstance(nullptr, kMajor, &object), E_NOINTERFACE);
  EXPECT_EQ(g_made, 0);
  // The factory serves as the outer object merely because it is an IUnknown at hand.
  EXPECT_EQ(factory->CreateInstance(factory, IID_INetdevTransformFilter, &object), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_INetdevTransformFilter, &object), S_OK);
  EXPECT_EQ(g_made, 1);
  // Locked before the factory is released, so that later the lock alone keeps the library loaded,
  // with neither factory nor filter left.
  factory->LockServer(TRUE);
  factory->Release();
  auto* filter = static_cast<INetdevTransformFilter*>(object);
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(g_made, 0);
  EXPECT_EQ(FilterCanUnloadNow(), S_FALSE);  // locked
  // The lock belongs to the library and not to the factory that took it: a second factory can undo
  // it.
  ASSERT_EQ(FilterGetClassObject(kTemplates, 1, kClsid, IID_IClassFactory, &p), S_OK);
  static_cast<IClassFactory*>(p)->LockServer(FALSE);
  static_cast<IClassFactory*>(p)->Release();
  EXPECT_EQ(FilterCanUnloadNow(), S_OK);
  EXPECT_EQ(FilterRegisterServer(kTemplates, 1), S_OK);
  EXPECT_EQ(FilterUnregisterServer(kTemplates, 1), S_OK);
}

}  // namespace
}  // namespace platform
