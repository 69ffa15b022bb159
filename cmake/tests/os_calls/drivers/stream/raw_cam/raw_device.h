// A driver's class whose members are named like system calls only in their own case.
#pragma once

#include <cstddef>

class RawDevice {
 public:
  bool Write(int fd, const char* data, size_t size);
  void Close();
};
