// Talk-back sending: the camera's talk connection (a dedicated talk port or Chatting.cgi on the
// HTTP port) and the framing of each encoded audio block by the camera's stream generation.
#pragma once

#include <array>
#include <cstdint>

#include "cam_record.h"

enum TalkResult : int {
  kTalkUnavailable = -40001,
  kTalkConnectFailed = -40002,
  kTalkLoginFailed = -40003,
  kTalkHeaderNotSent = -40004,
  kTalkDataNotSent = -40005,
};

// The 20-byte header of a first-generation ("DTAD") talk block of length audio bytes.
std::array<uint8_t, 20> TalkHeaderGen1(uint32_t length);
// The 20-byte "3297" header of a second-generation record of the type (5 audio, 11 talk start) with
// its payload length (24 bits; longer lengths are cut to them, the callers' blocks are far shorter).
std::array<uint8_t, 20> TalkHeaderGen2(uint8_t type, uint32_t length);
// The talk start record of a second-generation camera.
std::array<uint8_t, 23> TalkStartRecord();

// Opens (on) or closes the camera's talk connection: 0, or -40001 to -40004. Opening closes an
// earlier connection first. The connection is made and logged in without the camera's talk lock and
// set under it; a later call for the camera (or its teardown) ends an open under way, which then
// gives -40002.
int OpenTalkChannel(CCamRecord* camera, bool on);
// Sends one encoded block with its header: 0 (also without an open connection), -40004 header
// not sent, -40005 data not sent. A close of the connection meanwhile ends its waits.
int SendTalkBlock(CCamRecord* camera, const char* data, int length);
