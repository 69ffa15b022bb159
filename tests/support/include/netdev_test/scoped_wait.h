// A process-wide wait of the product lengthened for one test, then put back to its default.
#pragma once

namespace netdev_test {

// set(ms) at construction and set(0) (the product's default) at destruction, so a test that ends
// early leaves no lengthened wait to the tests after it in the same process.
class ScopedWait {
 public:
  using Setter = void (*)(unsigned ms);
  ScopedWait(Setter set, unsigned ms) : m_set(set) { m_set(ms); }
  ~ScopedWait() { m_set(0); }
  ScopedWait(const ScopedWait&) = delete;
  ScopedWait& operator=(const ScopedWait&) = delete;

 private:
  Setter m_set;
};

}  // namespace netdev_test
