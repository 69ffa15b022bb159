// The Apexx multicast discovery: one "ping_request" to 224.1.1.1:3455, then the answers that name
// an address and an HTTP port are collected for the given time, each address and port once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apexx_session.h"

namespace apexx {

// Adds answer to devices unless one with the same address text and port is there. An answer that
// claims another address than its sender's is listed at the sender's: the host may send the login
// there, and only the device that answered is to get it.
void AddAnswer(const Answer& answer, const std::string& sender, std::vector<Answer>* devices);

// The search on the caller's thread, with one sender and one receiver thread: the receiver ends
// when the time is up (its wait runs out), then both are joined. Socket failures find nothing.
std::vector<Answer> Discover(uint32_t runMs);

}  // namespace apexx
