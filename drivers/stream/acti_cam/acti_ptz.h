// Serial PTZ of the ACTi driver through the maker's KMpeg4 library: the serial settings of the
// host's record, the two blocks the library takes, the protocol file of ACTiPTZSettings.ini, the
// calls each worker message makes (as a text the worker carries), and the library session.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acti_settings.h"
#include "kmpeg4/kmpeg4.h"
#include "platform/module.h"

namespace acti {

// The worker's messages (the twelve host operations, the iris stop form nobody posts).
enum PtzMessage : unsigned {
  kTiltUp = 1, kTiltDown, kPanLeft, kPanRight, kZoomIn, kZoomOut, kFocusNear, kFocusFar,
  kSetPreset, kGotoPreset, kIrisOpen, kIrisClose, kIrisStop,
};

// Baud code 0 to 8 of a rate (1200 to 230400); nullopt for any other rate.
std::optional<uint8_t> BaudCode(int baud);
// The serial settings byte of the parity selection: 0x18 for 1, 0x08 for 2, else 0.
uint8_t SerialSettings(int parity);

// The section of ACTiPTZSettings.ini whose "File" names the protocol of a protocol number; nullptr
// for a number without one.
const char* ProtocolSection(int number);
// A file name from the settings file, or "" when it could leave the protocol folder (a "/", a
// "\" or ".." in it).
std::string SafeProtocolFileName(std::string_view name);

struct Login {
  std::string address;
  int port = 80;
  std::string user, password;
};
using MediaConfig = std::array<uint8_t, kKMediaConfigSize>;
using ProtocolBlock = std::array<uint8_t, kKPtzProtocolSize>;
// The media configuration block: the login, the six ports (the defaults where the camera named
// none) and the HTTP port. Texts are cut to their fields, always terminated.
MediaConfig BuildMediaConfig(const Login& login, const Ports& ports);
// The protocol block: kind 2, the path, the head's address on the serial bus.
ProtocolBlock BuildProtocolBlock(const std::string& path, int ptzAddress);

// One library call of a message: a PTZ operation with its two values (the handle and the head's
// address go in front), or a pause.
struct PtzCall {
  enum class Op { kMove, kZoom, kFocus, kIris, kPreset, kWait } op;
  int a = 0, b = 0;
};
// The calls as the worker carries them ("KPTZMove(2,2)", "wait(30)", separated by ";") and back;
// Parse gives nullopt for a text that is not such a list.
std::string FormatCalls(const std::vector<PtzCall>& calls);
std::optional<std::vector<PtzCall>> ParseCalls(std::string_view text);
// The start calls of a message (speeds from 1 to 5; presets take the posted value); empty for a
// message outside 1 to 13.
std::vector<PtzCall> StartCalls(unsigned message, int panSpeed, int tiltSpeed, int value);
// The stop calls before another command; empty for a message without a stop (presets).
std::vector<PtzCall> StopCalls(unsigned message);

// One session of the library, loaded from an absolute path. Open and Run come from one thread at a
// time (InitPTZCtrl before the worker starts, then only the worker); Close after the worker ended.
class CKMpeg4Session {
 public:
  explicit CKMpeg4Session(std::string libraryPath) : m_path(std::move(libraryPath)) {}
  ~CKMpeg4Session() { Close(); }
  CKMpeg4Session(const CKMpeg4Session&) = delete;
  CKMpeg4Session& operator=(const CKMpeg4Session&) = delete;

  // Before the first Open only.
  void SetLibraryPath(std::string path) { m_path = std::move(path); }

  // What the next Open hands to the library.
  void Configure(const MediaConfig& media, uint8_t settings, uint8_t baudCode, const ProtocolBlock& protocol,
                 int ptzAddress);
  // Closes a session that is open, then opens, configures and connects a new one; false at the
  // first call that fails (the library missing included).
  bool Open();
  // The calls in order; false at the first one the library answers false.
  bool Run(const std::vector<PtzCall>& calls);
  // KDisconnect and KCloseInterface of an open session.
  void Close();
  bool IsOpen() const;

 private:
  bool Load();
  void CloseLocked();

  struct Api {
    PFN_KOpenInterface open = nullptr;
    PFN_KSetMediaConfig setMedia = nullptr;
    PFN_KConnect connect = nullptr;
    PFN_KSendRS232Setting rs232 = nullptr;
    PFN_KEnablePTZProtocol enable = nullptr;
    PFN_KPTZLoadProtocol load = nullptr;
    PFN_KPTZMove move = nullptr;
    PFN_KPTZZoom zoom = nullptr;
    PFN_KPTZFocus focus = nullptr;
    PFN_KPTZIris iris = nullptr;
    PFN_KPTZPreset preset = nullptr;
    PFN_KDisconnect disconnect = nullptr;
    PFN_KCloseInterface close = nullptr;
  };
  std::string m_path;
  mutable std::mutex m_mutex;
  platform::DynLib m_lib;
  Api m_api;
  KHANDLE m_handle = 0;
  MediaConfig m_media{};
  ProtocolBlock m_protocol{};
  uint8_t m_settings = 0, m_baud = 0;
  int m_ptzAddress = 0;
};

}  // namespace acti
