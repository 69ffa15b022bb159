// The PTZ request of the cameras whose head is driven through "/com/ptz.cgi" (one request per
// action, answer read and not examined), and the picture sizes of their resolution codes.
#pragma once

#include <optional>
#include <string>

#include "common/cgi_exchange.h"
#include "platform/socket_set.h"

namespace com_ptz {

// The actions of the com/ptz.cgi head, in the numbering its request table uses.
enum ComPtzAction : int {
  kComPanLeft = 0,
  kComPanRight = 1,
  kComTiltUp = 2,
  kComTiltDown = 3,
  kComZoomIn = 4,
  kComZoomOut = 5,
  kComSetPreset = 6,
  kComGotoPreset = 7,
  kComIrisOpen = 8,
  kComIrisClose = 9,
  kComAutoIris = 10,  // value 1 on, any other off
  kComFocusNear = 11,
  kComFocusFar = 12,
  kComAutoFocus = 13,  // value 1 on, any other off
  kComHome = 14,
};

// The request line of an action ("GET /com/ptz.cgi?... HTTP/1.1", the preset store on
// "/com/ptzconfig.cgi"); nullopt for an action outside 0 to 14.
std::optional<std::string> ComPtzRequest(int action, int value);

// Sends the action's request on a connection of its own to target with its Basic authorization
// and reads the reply (256 bytes, 3000 ms), which is not examined; an unknown action sends
// nothing. False when nothing went out.
bool SendComPtzCommand(const netdev::CgiTarget& target, int action, int value, platform::SocketSet* sockets);

// The picture size of a camera resolution code (0 1280 x 1024, 2 704 x 576, 3 640 x 480,
// 4 352 x 288, 5 320 x 240, 6 176 x 144, 7 160 x 128); false and width and height untouched for
// code 1 and every other code, so the caller's stored size stands.
bool ResolutionCodeToSize(int code, int* width, int* height);

}  // namespace com_ptz
