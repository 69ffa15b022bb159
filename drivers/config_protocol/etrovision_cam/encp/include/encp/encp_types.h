// Records, handles and result codes shared by the encp client's discovery, configuration and stream
// modules and by the etrovision_cam driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

namespace platform {
class SocketSet;
}

// ---- Discovery (UDP broadcast search) -------------------------------------------------------------

// Result codes of every discovery operation; encp_ResultText gives their texts.
enum : int {
  ENCP_OK = 0,
  ENCP_GENERAL_ERROR = 1,
  ENCP_NOT_IMPLEMENTED = 2,
  ENCP_NOT_INITIALISED = 3,
  ENCP_INVALID_ARGUMENT = 4,
  ENCP_OUT_OF_MEMORY = 5,
  ENCP_SOCKET_ERROR = 6,
  ENCP_NO_SUCH_CLASS = 7,
  ENCP_BAD_ITEM = 8,
};

// "OK", "General Error" ... for codes 0 to 8; nullptr for any other code.
const char* encp_ResultText(int code);

// One stored search reply; its layout belongs to the discovery module. A handle stays valid for the
// life of the process.
struct EncpItem;
using HENCPITEM = EncpItem*;

// Called on the receive thread for every accepted reply; reserved is always 0; the result is unused.
using ENCPITEMCALLBACK = int (*)(HENCPITEM item, int event, int reserved);
// Called on the receive thread when it ends on a socket fault (codes 6 and 8 with their texts).
using ENCPERRORCALLBACK = int (*)(int code, const char* text);

struct ENCPINIT {
  ENCPITEMCALLBACK itemCallback;
  ENCPERRORCALLBACK errorCallback;
  int classId;  // only 2, UDP broadcast discovery, is served
};

struct ENCPITEMINFO {
  uint8_t mac[6];
  char address[16];  // the sender's dotted address
  char modelName[64];
  char text2[64];
  char text3[64];
};
static_assert(offsetof(ENCPITEMINFO, address) == 6 && offsetof(ENCPITEMINFO, modelName) == 22 &&
              offsetof(ENCPITEMINFO, text2) == 86 && offsetof(ENCPITEMINFO, text3) == 150);

struct ENCPNETWORK {
  int32_t mode;  // 0 fixed address, 1 DHCP, 2 PPPoE
  char address[16];
  char subnetMask[16];
  char gateway[16];
  char nameServer[16];
  char pppoeUser[16];
  char pppoePassword[32];
  char pppoeText3[32];
  uint32_t value32;
  uint8_t value8;
  char address2[16];
};
static_assert(offsetof(ENCPNETWORK, address) == 4 && offsetof(ENCPNETWORK, pppoeUser) == 68 &&
              offsetof(ENCPNETWORK, pppoePassword) == 84 && offsetof(ENCPNETWORK, pppoeText3) == 116 &&
              offsetof(ENCPNETWORK, value32) == 148 && offsetof(ENCPNETWORK, value8) == 152 &&
              offsetof(ENCPNETWORK, address2) == 153);

// ---- Configuration (TCP transactions) -------------------------------------------------------------

// Results of the configuration operations: 0 or positive on success.
enum : int {
  ENCP_CFG_OK = 0,
  ENCP_CFG_NO_MEMORY = -1,   // the socket layer ran out of memory
  ENCP_CFG_TIMEOUT = -2,     // connect or answer not within the time-out
  ENCP_CFG_CONNECTION = -3,  // no connection, or it failed or closed before a full answer
  ENCP_CFG_AUTH = -4,        // login refused: wrong credentials
  ENCP_CFG_MAX_CONN = -5,    // login refused: too many connections
  ENCP_CFG_REFUSED = -6,     // the device refused the get or set; an unsupported slot
  ENCP_CFG_ARGUMENT = -7,    // an argument or value check failed
  ENCP_CFG_PRODUCT = -8,     // the class is not available for this product type
};

inline constexpr int kEncpHandlerSlots = 62;
inline constexpr int kEncpDefaultTimeoutMs = 7000;

struct ENCPCONFIG;
// One slot of the handler table. record is the class record of the slot's operation; stream is the
// stream number (1 or 2) for the two stream operations and ignored by every other slot.
using ENCPHANDLER = int (*)(ENCPCONFIG* cfg, void* record, int stream);

// What a stream's settings file holds besides the fields of ENCPSTREAMCONFIG; read by one
// encp_ParseStreamConfig and written back by the following encp_FormatStreamConfig.
struct ENCPSTREAMCURRENT {
  char enable[16];
  int32_t port;
  int32_t maxClients;
  char format[6];
  int32_t grab;
  char output[10];
  char input[10];
  int32_t rtpPort;
  char multicast[16];
  uint32_t multicastAddr;  // IPv4, network order
  int32_t multicastPort;
  int32_t multicastTTL;
  int32_t videoWidth;
  int32_t videoHeight;
  int32_t videoQMin;
  int32_t videoQMax;
  char audioCodec[16];
  int32_t audioChannels;
  int32_t audioBitRate;
  int32_t audioSampleRate;
};

// Values some classes keep from their last read for their next write. They live in each record, so
// two devices configured at once never see each other's values.
struct ENCPKEPT {
  ENCPSTREAMCURRENT stream;
  char macText[32];        // hardware address text of the last type-4 network read
  int32_t securityType;    // of the last security read
  int32_t defaultRule;     // of the last security read
  char accountText[1536];  // the lines of the last user file read that are not accounts
};

// One device's configuration client. Owned by the caller; filled by encp_ConfigInitialise. Serves
// one caller at a time.
struct ENCPCONFIG {
  char user[17];       // at most 15 characters
  char password[17];   // at most 15 characters
  char address[162];   // host name or dotted IPv4 address; the connect step writes the dotted form
  uint16_t port;       // configuration TCP port
  uint16_t productType;  // 1 to 4, written by every successful login; 0 after initialisation
  char errorText[64];    // the last failure's text; a success leaves it as it was
  ENCPHANDLER handlers[kEncpHandlerSlots];
  // Limit of the connect and of every wait for an answer, in milliseconds (7000 after
  // initialisation; tests shorten it).
  int32_t timeoutMs;
  ENCPKEPT kept;
  // Optional, set by the caller after initialisation: every transaction's socket joins it while it
  // is open, so the owner's Disconnect cuts a configuration exchange at once.
  platform::SocketSet* sockets;
};
static_assert(offsetof(ENCPCONFIG, password) == 17 && offsetof(ENCPCONFIG, address) == 34 &&
              offsetof(ENCPCONFIG, port) == 196 && offsetof(ENCPCONFIG, productType) == 198 &&
              offsetof(ENCPCONFIG, errorText) == 200 && offsetof(ENCPCONFIG, handlers) == 264);

// Output of the name-list handler (slot 23).
inline constexpr int kEncpMaxNames = 20;
struct ENCPNAMELIST {
  int32_t count;
  char names[kEncpMaxNames][32];  // each NUL-terminated, at most 31 characters
};
static_assert(sizeof(ENCPNAMELIST) == 4 + 20 * 32);

// Slots of the handler table.
enum EncpSlot : int {
  ENCP_SLOT_GET_NETWORK = 0,
  ENCP_SLOT_SET_NETWORK = 1,
  ENCP_SLOT_GET_ENCODER = 2,
  ENCP_SLOT_SET_ENCODER = 3,
  ENCP_SLOT_GET_EVENT = 4,
  ENCP_SLOT_SET_EVENT = 5,
  ENCP_SLOT_GET_OSD = 6,
  ENCP_SLOT_SET_OSD = 7,
  ENCP_SLOT_GET_SERIAL = 8,
  ENCP_SLOT_SET_SERIAL = 9,
  ENCP_SLOT_GET_SECURITY = 10,
  ENCP_SLOT_SET_SECURITY = 11,
  ENCP_SLOT_GET_MOTION = 12,
  ENCP_SLOT_SET_MOTION = 13,
  ENCP_SLOT_SET_DATETIME = 14,
  ENCP_SLOT_CHANGE_PASSWORD = 15,
  ENCP_SLOT_GET_USER_LIST = 16,
  ENCP_SLOT_SET_USER = 17,
  ENCP_SLOT_REMOVE_USER = 18,
  ENCP_SLOT_GET_WEB_PORT = 19,
  ENCP_SLOT_SET_WEB_PORT = 20,
  ENCP_SLOT_GET_DDNS = 21,
  ENCP_SLOT_SET_DDNS = 22,
  ENCP_SLOT_GET_NAME_LIST = 23,
  ENCP_SLOT_SEND_RSYS = 24,
  ENCP_SLOT_UNSUPPORTED_FIRST = 25,
  ENCP_SLOT_UNSUPPORTED_LAST = 32,
  ENCP_SLOT_SET_SMTP = 33,
  ENCP_SLOT_GET_SMTP = 34,
  ENCP_SLOT_SET_FTP = 35,
  ENCP_SLOT_GET_FTP = 36,
  ENCP_SLOT_SET_RECORD = 37,
  ENCP_SLOT_GET_RECORD = 38,
  ENCP_SLOT_SET_PREPOST = 39,
  ENCP_SLOT_GET_PREPOST = 40,
  ENCP_SLOT_SET_POWER_LED = 41,
  ENCP_SLOT_GET_POWER_LED = 42,
  ENCP_SLOT_SET_MOTION_EX = 43,
  ENCP_SLOT_GET_MOTION_EX = 44,
  ENCP_SLOT_SET_EVENT_RULES = 45,
  ENCP_SLOT_GET_EVENT_RULES = 46,
  ENCP_SLOT_SET_EVENT_INPUT = 47,
  ENCP_SLOT_GET_EVENT_INPUT = 48,
  ENCP_SLOT_SET_VIDEO_ADJUST = 49,
  ENCP_SLOT_GET_VIDEO_ADJUST = 50,
  ENCP_SLOT_SET_STREAM = 51,
  ENCP_SLOT_GET_STREAM = 52,
  ENCP_SLOT_SET_MOTION_EX2 = 53,
  ENCP_SLOT_GET_MOTION_EX2 = 54,
  ENCP_SLOT_SET_CONFIG_PORT = 55,
  ENCP_SLOT_GET_CONFIG_PORT = 56,
  ENCP_SLOT_GET_SECURITY_EX = 57,
  ENCP_SLOT_SET_SECURITY_EX = 58,
  ENCP_SLOT_GET_UPNP = 59,
  ENCP_SLOT_SET_UPNP = 60,
  ENCP_SLOT_GET_MODEL_NAME = 61,
};
