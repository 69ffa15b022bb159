// The standard headers nearly every library source of the project includes, compiled once for all
// of them in the sanitized test build (cmake/NetDev.cmake says why).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
