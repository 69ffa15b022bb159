/*
 * Chooses a block copy from the processor's feature bits, which are read on the first query and
 * kept for the process. The chooser takes the query as a parameter, so it can run on other answers
 * than this processor's.
 */
#include "keekoon_copy.h"

#include <cpuid.h>

#include "common/aligned_memory.h"

namespace keekoon {
namespace {

struct CpuFeatures {
  unsigned standardEdx = 0;
  unsigned extendedEdx = 0;
};

CpuFeatures ReadFeatures() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid answers 0 for a leaf above the processor's highest: the feature words stay 0.
  if (__get_cpuid(1, &a, &b, &c, &d)) f.standardEdx = d;
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) f.extendedEdx = d;
  return f;
}

}  // namespace

int QueryCpuCaps(int code) {
  static const CpuFeatures features = ReadFeatures();
  switch (code) {
    case 22:
      return ((features.standardEdx >> 25) & 1) || ((features.extendedEdx >> 22) & 1);
    case 23:
      return (features.standardEdx >> 23) & 1;
    case 30:
      return (features.standardEdx >> 26) & 1;
    default:
      return 0;
  }
}

CopyRoutine ChooseCopyRoutine(int (*caps)(int)) {
  // Code 22 alone is not enough: with 22 and 23 present but 30 absent, the 64-byte copy is chosen.
  if (caps(22) == 1 && caps(30) == 1) return netdev::BlockCopy128;
  if (caps(23) == 1) return netdev::BlockCopy64;
  return nullptr;
}

}  // namespace keekoon
