/*
 * Turns PTZ messages into calls of the KMpeg4 library and runs them on one session. StartCalls and
 * StopCalls choose the calls, FormatCalls writes them as text for the worker's queue, ParseCalls
 * reads that text back, and CKMpeg4Session::Run carries them out. The builders above them lay out
 * the byte blocks that the library reads, and Configure must store these before Open uses them.
 * One mutex guards the session's handle, settings and function table.
 */
#include "acti_ptz.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/log.h"

namespace acti {

namespace {

// Written byte by byte, so the block has the same layout on a machine of either byte order: 6000
// (0x1770) becomes 70 17 00 00.
void PutLe32(uint8_t* p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// Text into a field of size bytes, cut to leave its terminator.
void PutText(uint8_t* field, size_t size, const std::string& text) {
  // The field must have at least one byte, or size - 1 would wrap round.
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// Only the low byte of the library's result counts: 1 is true, while 0x100 is false although it is
// not zero.
bool True(int32_t result) { return (result & 0xFF) != 0; }

// FormatCalls and ParseCalls share this table, so what one writes the other can read. An operation
// missing here would be left out of the text without an error. The last entry is no library
// function but a pause that Run makes itself.
constexpr struct {
  PtzCall::Op op;
  const char* name;
} kOpNames[] = {{PtzCall::Op::kMove, "KPTZMove"},   {PtzCall::Op::kZoom, "KPTZZoom"},
                {PtzCall::Op::kFocus, "KPTZFocus"}, {PtzCall::Op::kIris, "KPTZIris"},
                {PtzCall::Op::kPreset, "KPTZPreset"}, {PtzCall::Op::kWait, "wait"}};

}  // namespace

// The code is the rate's position in the table, so 9600 gives 3 and the order must not change. A
// rate not listed has no code, and InitPTZCtrl then fails.
std::optional<uint8_t> BaudCode(int baud) {
  static constexpr int kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  for (uint8_t i = 0; i < std::size(kRates); ++i)
    if (kRates[i] == baud) return i;
  return std::nullopt;
}

// Parity numbers other than 1 and 2 share 0x00; unlike an unknown baud rate they are not refused.
uint8_t SerialSettings(int parity) { return parity == 1 ? 0x18 : parity == 2 ? 0x08 : 0x00; }

// The number is used as an index, so 1 gives "PelcoD", while -1 and 6 give null. The names must
// match the section names in ACTiPTZSettings.ini.
const char* ProtocolSection(int number) {
  static constexpr const char* kSections[] = {"Reserved", "PelcoD", "PelcoP", "Lilin", "Dynacolor", "Vtrec"};
  return number >= 0 && number < static_cast<int>(std::size(kSections)) ? kSections[number] : nullptr;
}

// Accepts only a plain name. "../x" is refused, and so is "a..b", since two dots anywhere are
// enough; refusal is reported as empty text.
std::string SafeProtocolFileName(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return {};
  return std::string(name);
}

MediaConfig BuildMediaConfig(const Login& login, const Ports& ports) {
  MediaConfig b{};
  PutLe32(b.data() + kKMediaKindOffset, 5);
  b[kKMediaFlagOffset] = 0;
  // The room for each text is the distance to the next field's offset, so a long address or login
  // is cut and cannot run into its neighbour. This holds only while the offsets stay in ascending
  // order.
  PutText(b.data() + kKMediaAddressOffset, kKMediaUserOffset - kKMediaAddressOffset, login.address);
  PutText(b.data() + kKMediaUserOffset, kKMediaPasswordOffset - kKMediaUserOffset, login.user);
  PutText(b.data() + kKMediaPasswordOffset, kKMediaPortsOffset - kKMediaPasswordOffset, login.password);
  // The order is the block's layout, four bytes per port. Each missing port falls back on its own:
  // if the camera names only video port 7002, the list starts 6000, 7002, 6001, 5000.
  const int32_t values[] = {ports.registration.value_or(6000), ports.video.value_or(6002), ports.control.value_or(6001),
                            5000, ports.search1.value_or(6005), ports.search2.value_or(6006), login.port, 7070};
  for (size_t i = 0; i < std::size(values); ++i) PutLe32(b.data() + kKMediaPortsOffset + 4 * i, values[i]);
  return b;
}

ProtocolBlock BuildProtocolBlock(const std::string& path, int ptzAddress) {
  ProtocolBlock b{};
  PutLe32(b.data() + kKProtocolKindOffset, 2);
  PutText(b.data() + kKProtocolPathOffset, kKProtocolAddressOffset - kKProtocolPathOffset, path);
  PutLe32(b.data() + kKProtocolAddressOffset, ptzAddress);
  return b;
}

// Stopping a zoom, for example, gives "wait(30);KPTZZoom(0,2)". Focus and wait have one number,
// the rest two; ParseCalls makes the same distinction and must be changed together with this.
std::string FormatCalls(const std::vector<PtzCall>& calls) {
  std::string out;
  for (const PtzCall& c : calls) {
    for (const auto& n : kOpNames) {
      if (n.op != c.op) continue;
      if (!out.empty()) out += ';';
      out += n.name;
      out += '(' + std::to_string(c.a);
      if (c.op != PtzCall::Op::kFocus && c.op != PtzCall::Op::kWait) out += ',' + std::to_string(c.b);
      out += ')';
    }
  }
  return out;
}

// Strict: one malformed item refuses the whole text, so a sequence is not run in part. Empty text
// is valid and gives an empty list.
std::optional<std::vector<PtzCall>> ParseCalls(std::string_view text) {
  std::vector<PtzCall> calls;
  if (text.empty()) return calls;
  for (bool more = true; more;) {
    const size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    more = end != std::string_view::npos;
    if (more) text = text.substr(end + 1);
    const size_t open = item.find('(');
    // The search for '(' comes first, so back() is not reached for an empty item, such as the one
    // after a trailing ';'.
    if (open == std::string_view::npos || item.back() != ')') return std::nullopt;
    const std::string_view name = item.substr(0, open);
    std::optional<PtzCall::Op> op;
    for (const auto& n : kOpNames)
      if (name == n.name) op = n.op;
    if (!op) return std::nullopt;
    // Drops the name and both brackets: "KPTZMove(3,0)" has 13 characters with '(' at 8, which
    // leaves 13 - 8 - 2 = 3 characters, "3,0".
    std::string_view args = item.substr(open + 1, item.size() - open - 2);
    const bool one = *op == PtzCall::Op::kFocus || *op == PtzCall::Op::kWait;
    PtzCall c{*op, 0, 0};
    const char* p = args.data();
    const char* e = args.data() + args.size();
    auto r = std::from_chars(p, e, c.a);
    // Catches a missing number as well as one too large for the field.
    if (r.ec != std::errc()) return std::nullopt;
    p = r.ptr;
    if (!one) {
      if (p == e || *p != ',') return std::nullopt;
      r = std::from_chars(p + 1, e, c.b);
      if (r.ec != std::errc()) return std::nullopt;
      p = r.ptr;
    }
    // Anything left after the last number, such as a third argument, is refused.
    if (p != e) return std::nullopt;
    calls.push_back(c);
  }
  return calls;
}

std::vector<PtzCall> StartCalls(unsigned message, int panSpeed, int tiltSpeed, int value) {
  auto clamp = [](int s) { return s < 0 ? 1 : s > 5 ? 5 : s; };
  const int pan = clamp(panSpeed), tilt = clamp(tiltSpeed);
  using Op = PtzCall::Op;
  // For a move the first number is the speed and the second the direction: 0 up, 1 down, 2 left, 3
  // right. Focus has its direction in the first number, and for a preset the second number is 0 to
  // store and 1 to go there.
  switch (message) {
    case kTiltUp: return {{Op::kMove, tilt, 0}};
    case kTiltDown: return {{Op::kMove, tilt, 1}};
    case kPanLeft: return {{Op::kMove, pan, 2}};
    case kPanRight: return {{Op::kMove, pan, 3}};
    case kZoomIn: return {{Op::kZoom, 1, 0}};
    case kZoomOut: return {{Op::kZoom, 1, 1}};
    case kFocusNear: return {{Op::kFocus, 0, 0}};
    case kFocusFar: return {{Op::kFocus, 1, 0}};
    case kSetPreset: return {{Op::kPreset, value, 0}};
    case kGotoPreset: return {{Op::kPreset, value, 1}};
    case kIrisOpen: return {{Op::kIris, 1, 0}};
    case kIrisClose: return {{Op::kIris, 1, 1}};
    case kIrisStop: return {{Op::kIris, 1, 3}};
    default: return {};
  }
}

// The wait at the front lets the motion last a moment before it is ended, longer for focus and
// iris than for moves and zoom. Presets are not listed, so they get no stop calls.
std::vector<PtzCall> StopCalls(unsigned message) {
  using Op = PtzCall::Op;
  switch (message) {
    case kTiltUp:
    case kTiltDown:
    case kPanLeft:
    case kPanRight:
      // One list serves all four directions, so the stop does not depend on which move was
      // started.
      return {{Op::kWait, 30, 0}, {Op::kMove, 0, 8}, {Op::kMove, 0, 0}, {Op::kMove, 0, 2}};
    case kZoomIn:
    case kZoomOut:
      return {{Op::kWait, 30, 0}, {Op::kZoom, 0, 2}};
    case kFocusNear:
    case kFocusFar:
      return {{Op::kWait, 200, 0}, {Op::kFocus, 2, 0}};
    case kIrisOpen:
    case kIrisClose:
    case kIrisStop:
      return {{Op::kWait, 200, 0}, {Op::kIris, 0, 2}};
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Session

void CKMpeg4Session::Configure(const MediaConfig& media, uint8_t settings, uint8_t baudCode,
                               const ProtocolBlock& protocol, int ptzAddress) {
  // Stores copies only. An open session keeps its connection settings until the next Open, but Run
  // uses the new PTZ address at once.
  std::lock_guard<std::mutex> g(m_mutex);
  m_media = media;
  m_settings = settings;
  m_baud = baudCode;
  m_protocol = protocol;
  m_ptzAddress = ptzAddress;
}

// Called by Open with m_mutex held. The library stays loaded when a session closes, so a later
// Open returns at the first test.
bool CKMpeg4Session::Load() {
  if (m_lib.IsOpen()) return true;
  if (!m_lib.Open(m_path)) {
    NETDEV_LOGW("acti: PTZ library not loaded (%s)", m_lib.Error().c_str());
    return false;
  }
  Api a;
  a.open = m_lib.Function<PFN_KOpenInterface>("KOpenInterface");
  a.setMedia = m_lib.Function<PFN_KSetMediaConfig>("KSetMediaConfig");
  a.connect = m_lib.Function<PFN_KConnect>("KConnect");
  a.rs232 = m_lib.Function<PFN_KSendRS232Setting>("KSendRS232Setting");
  a.enable = m_lib.Function<PFN_KEnablePTZProtocol>("KEnablePTZProtocol");
  a.load = m_lib.Function<PFN_KPTZLoadProtocol>("KPTZLoadProtocol");
  a.move = m_lib.Function<PFN_KPTZMove>("KPTZMove");
  a.zoom = m_lib.Function<PFN_KPTZZoom>("KPTZZoom");
  a.focus = m_lib.Function<PFN_KPTZFocus>("KPTZFocus");
  a.iris = m_lib.Function<PFN_KPTZIris>("KPTZIris");
  a.preset = m_lib.Function<PFN_KPTZPreset>("KPTZPreset");
  a.disconnect = m_lib.Function<PFN_KDisconnect>("KDisconnect");
  a.close = m_lib.Function<PFN_KCloseInterface>("KCloseInterface");
  // The functions are gathered in a local table and copied to m_api only when complete, so no call
  // goes through a null pointer. Closing the library makes the next Open try again.
  if (!a.open || !a.setMedia || !a.connect || !a.rs232 || !a.enable || !a.load || !a.move || !a.zoom || !a.focus ||
      !a.iris || !a.preset || !a.disconnect || !a.close) {
    NETDEV_LOGW("acti: PTZ library %s lacks a function", m_path.c_str());
    m_lib.Close();
    return false;
  }
  m_api = a;
  return true;
}

// Ends the old session first, then follows the library's order: interface, media settings,
// connection, serial settings, protocol. A step that fails after the handle was obtained leaves
// m_handle set, and the next Open or Close releases it.
bool CKMpeg4Session::Open() {
  std::lock_guard<std::mutex> g(m_mutex);
  CloseLocked();
  if (!Load()) return false;
  m_handle = m_api.open();
  if (m_handle == 0) return false;
  if (!True(m_api.setMedia(m_handle, m_media.data()))) return false;
  if (!True(m_api.connect(m_handle))) return false;
  // The results of this call and of the protocol load do not decide whether the session counts as
  // open.
  m_api.rs232(m_handle, m_settings, m_baud, 0);
  if (!True(m_api.enable(m_handle, 1))) return false;
  m_api.load(m_handle, m_protocol.data());
  return true;
}

bool CKMpeg4Session::Run(const std::vector<PtzCall>& calls) {
  // Held for the whole list, waits included, so the handle cannot be closed between two calls. An
  // Open or Close on another thread waits until the list is done.
  std::lock_guard<std::mutex> g(m_mutex);
  for (const PtzCall& c : calls) {
    if (c.op == PtzCall::Op::kWait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.a));
      continue;
    }
    // Tested for each call and not once at the start, so a wait at the head of the list is slept
    // even without a session.
    if (m_handle == 0) return false;
    int32_t r = 0;
    switch (c.op) {
      case PtzCall::Op::kMove: r = m_api.move(m_handle, m_ptzAddress, c.a, c.b); break;
      case PtzCall::Op::kZoom: r = m_api.zoom(m_handle, m_ptzAddress, c.a, c.b); break;
      case PtzCall::Op::kFocus: r = m_api.focus(m_handle, m_ptzAddress, c.a); break;
      case PtzCall::Op::kIris: r = m_api.iris(m_handle, m_ptzAddress, c.a, c.b); break;
      case PtzCall::Op::kPreset: r = m_api.preset(m_handle, m_ptzAddress, c.a, c.b); break;
      case PtzCall::Op::kWait: break;
    }
    // The first refused call drops the rest of the list; SendPtz then opens a new session.
    if (!True(r)) return false;
  }
  return true;
}

void CKMpeg4Session::Close() {
  std::lock_guard<std::mutex> g(m_mutex);
  CloseLocked();
}

// The caller holds m_mutex. Open uses this and not Close, because locking a std::mutex twice on
// one thread is not allowed. The zero handle makes a repeated close do nothing.
void CKMpeg4Session::CloseLocked() {
  if (m_handle == 0) return;
  m_api.disconnect(m_handle);
  m_api.close(m_handle);
  m_handle = 0;
}

bool CKMpeg4Session::IsOpen() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_handle != 0;
}

}  // namespace acti
