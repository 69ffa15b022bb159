// Filling the host's buffer of IQVNetDevBrandInfo::GetBrandNames within the size hosts promise.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "devbase/brand_names_size.h"

namespace netdev {

// Writes "" into out at once, then each added name after a "," while the whole text with its
// terminator stays within size bytes. A name that does not fit whole is left out, and so is every
// name after it: the host gets a shorter list, never a name cut in the middle or an unterminated
// text. Names may come from outside the driver (sub-plug-in file names), hence no other limit.
class BrandNamesWriter {
 public:
  explicit BrandNamesWriter(char* out, size_t size = kBrandNamesSize) : m_out(out), m_size(size) {
    if (m_size) m_out[0] = '\0';
  }
  // False when the name was left out (it, or one before it, did not fit).
  bool Add(std::string_view name) {
    const size_t separator = m_added ? 1 : 0;
    if (m_full || m_used + separator + name.size() + 1 > m_size) {
      m_full = true;
      return false;
    }
    if (separator) m_out[m_used++] = ',';
    std::memcpy(m_out + m_used, name.data(), name.size());
    m_used += name.size();
    m_out[m_used] = '\0';
    ++m_added;
    return true;
  }

 private:
  char* m_out;
  size_t m_size;
  size_t m_used = 0;   // characters written, terminator not counted
  size_t m_added = 0;  // names written
  bool m_full = false;
};

}  // namespace netdev
