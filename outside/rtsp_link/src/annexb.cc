#include "annexb.h"

namespace rtsp_link {

namespace {
// Index just past the next start code at or after from, or data.size() when none.
size_t NextStart(std::span<const uint8_t> data, size_t from, size_t* codeAt) {
  for (size_t i = from; i + 3 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      *codeAt = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
      return i + 3;
    }
  }
  *codeAt = data.size();
  return data.size();
}
}  // namespace

std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> data) {
  std::vector<std::span<const uint8_t>> units;
  size_t codeAt;
  size_t begin = NextStart(data, 0, &codeAt);
  while (begin < data.size()) {
    size_t nextCode;
    const size_t next = NextStart(data, begin, &nextCode);
    size_t end = nextCode;
    while (end > begin && data[end - 1] == 0) --end;  // zero bytes before a start code
    if (end > begin) units.push_back(data.subspan(begin, end - begin));
    begin = next;
  }
  return units;
}

}  // namespace rtsp_link
