// COM-style identity and reference counting: IUnknown and the CUnknown base with its
// non-delegating unknown.
#pragma once

#include <atomic>

#include "platform/win_types.h"

#define NETDEV_EXPORT __attribute__((visibility("default")))

inline constexpr IID IID_IUnknown = platform::Guid("{00000000-0000-0000-C000-000000000046}");

// Interfaces have no virtual destructor, so the slots after the three IUnknown operations are
// exactly the interface's own methods; objects are destroyed only through Release.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class INonDelegatingUnknown {
 public:
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Owner pointer and reference count of an object. The count starts at 0: the first successful
// QueryInterface gives the creator its reference. At 0 after a Release the object deletes itself
// through its virtual destructor. No host aggregates drivers, so the owner is the object itself
// unless an outer unknown is given.
class CUnknown : public INonDelegatingUnknown {
 public:
  CUnknown(const char* objectName, IUnknown* outer);
  virtual ~CUnknown();

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // The identity every interface of the object forwards to.
  IUnknown* GetOwner() const { return m_pOwner; }
  // The non-delegating unknown as an IUnknown: what QueryInterface(IID_IUnknown) hands out.
  IUnknown* GetNonDelegatingUnknown() { return &m_inner; }
  LONG GetRefCount() const { return m_cRef.load(); }

  // Adds a reference through the non-delegating unknown and stores p in *out; for the tests of
  // every NonDelegatingQueryInterface.
  static HRESULT GetInterface(IUnknown* p, void** out);

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // Forwards to the non-delegating operations of its CUnknown; gives the object an IUnknown
  // identity of its own that is a real IUnknown.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CUnknown* self) : m_self(self) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      return m_self->NonDelegatingQueryInterface(iid, out);
    }
    ULONG AddRef() override { return m_self->NonDelegatingAddRef(); }
    ULONG Release() override { return m_self->NonDelegatingRelease(); }

   private:
    CUnknown* m_self;
  };

  Inner m_inner{this};
  IUnknown* m_pOwner;
  const char* m_pName;
};

// Writes the three IUnknown operations of every interface of a class once: they forward to the
// owner, so all interfaces share one identity and one count.
#define DECLARE_IUNKNOWN                                                   \
  HRESULT QueryInterface(REFIID iid, void** out) override {                \
    return this->GetOwner()->QueryInterface(iid, out);                           \
  }                                                                        \
  ULONG AddRef() override { return this->GetOwner()->AddRef(); }               \
  ULONG Release() override { return this->GetOwner()->Release(); }
