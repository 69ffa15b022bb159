// What nearly every test program's sources include, compiled once for all of them (netdev_test):
// GoogleTest alone takes most of a sanitized test source's compile time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
