/*
 * Turns driver requests into datagrams, and received datagrams into items, stored settings and an
 * answer. Building runs from BeginMessage through AddItem and its wrappers to FinishMessage;
 * reading runs from ParseItems to ApplyGssMessage, which walks the items. Both directions share
 * one buffer, so starting one discards the other's message. Parsed items are views into that
 * buffer and hold good only until it is written again.
 */
#include "gss_message.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/ini_file.h"
#include "platform/log.h"

namespace starvedia {

namespace {

constexpr size_t kHeaderSize = 6;  // magic, length, version, type
constexpr size_t kEndMarkSize = 3;
constexpr size_t kUserFieldSize = 10;

// Both readers take the first two bytes without a check, so callers must make sure they are there.
uint16_t ReadBigEndian16(std::span<const uint8_t> v) { return static_cast<uint16_t>(v[0] << 8 | v[1]); }
// Width and height arrive in the helper's processor order, which is little-endian.
uint16_t ReadLittleEndian16(std::span<const uint8_t> v) { return static_cast<uint16_t>(v[1] << 8 | v[0]); }

// A text item's value up to its first zero byte.
std::string_view ItemText(std::span<const uint8_t> value) {
  const auto* chars = reinterpret_cast<const char*>(value.data());
  const auto* end = std::find(chars, chars + value.size(), '\0');
  return {chars, static_cast<size_t>(end - chars)};
}

// Values 2 and 3 map crosswise, to 93 and 92. Zero means there is no code to report.
int StatusFromItem(uint8_t value) {
  switch (value) {
    case 1: return 91;
    case 2: return 93;
    case 3: return 92;
    default: return 0;
  }
}

// Tags whose one-byte value is kept as a stream setting.
constexpr uint8_t kByteSettingTags[] = {1,  7,  18, 19, 22, 23, 24, 25, 36, 37, 38, 40,
                                        42, 43, 52, 53, 61, 63, 64, 65, 86};
// Tags the handler knows and deliberately does nothing with.
constexpr uint8_t kIgnoredTags[] = {16, 44, 72, 78, kGssEndTag};

template <size_t N>
constexpr bool Contains(const uint8_t (&table)[N], uint8_t tag) {
  return std::find(std::begin(table), std::end(table), tag) != std::end(table);
}

void AddUserField(CGssMessage& m, const std::string& user) {
  uint8_t field[kUserFieldSize] = {};
  // A shorter name is padded with zeros; one of ten bytes or more fills the field and has no
  // closing zero.
  std::memcpy(field, user.data(), std::min(user.size(), kUserFieldSize));
  m.AddItem(2, kUserFieldSize, field);
}

}  // namespace

void CGssMessage::BeginMessage(uint8_t type) {
  m_buffer.fill(0);
  m_items.clear();
  m_type = type;
  m_buffer[0] = kGssMagic >> 8;
  m_buffer[1] = kGssMagic & 0xFF;
  m_buffer[4] = kGssVersion;
  m_buffer[5] = type;
  m_written = kHeaderSize;
  m_open = true;
}

bool CGssMessage::AddItem(uint8_t tag, uint8_t length, const void* value) {
  // Counts two bytes for tag and length and keeps three free for the end mark. With 764 bytes
  // written, a value of 255 still fits: 764 + 2 + 255 + 3 = 1024.
  if (!m_open || m_written + 2 + length + kEndMarkSize > m_buffer.size()) return false;
  m_buffer[m_written] = tag;
  m_buffer[m_written + 1] = length;
  if (value && length) std::memcpy(&m_buffer[m_written + 2], value, length);
  m_written += 2 + length;
  return true;
}

bool CGssMessage::AddWordBigEndian(uint8_t tag, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
  return AddItem(tag, 2, bytes);
}

bool CGssMessage::AddText(uint8_t tag, std::string_view text) {
  // 254 characters and the closing zero make 255, the most a one-byte length can state.
  const size_t length = std::min<size_t>(text.size(), 254);
  uint8_t value[255] = {};
  std::memcpy(value, text.data(), length);
  return AddItem(tag, static_cast<uint8_t>(length + 1), value);
}

bool CGssMessage::FinishMessage() {
  if (!m_open) return false;
  // Needs no room check, because AddItem keeps these three bytes free.
  m_buffer[m_written++] = kGssEndTag;
  m_buffer[m_written++] = 1;
  m_buffer[m_written++] = 0;
  // The count starts after the length field, so the first four bytes are left out. A message
  // without items has 6 + 3 = 9 bytes and states 5.
  const size_t length = m_written - 4;
  m_buffer[2] = static_cast<uint8_t>(length >> 8);
  m_buffer[3] = static_cast<uint8_t>(length & 0xFF);
  // From here AddItem and a second FinishMessage are refused until the next BeginMessage.
  m_open = false;
  return true;
}

bool CGssMessage::ParseItems(size_t received) {
  m_items.clear();
  m_type = 0;
  m_open = false;
  m_written = 0;
  if (received < kHeaderSize || received > m_buffer.size()) return false;
  if (ReadBigEndian16({&m_buffer[0], 2}) != kGssMagic) return false;
  // An offset from the start of the buffer: a stated length of 5 gives 9. A stated length below 2
  // would end inside the header and is refused.
  const size_t end = 4 + size_t{ReadBigEndian16({&m_buffer[2], 2})};
  if (end < kHeaderSize || end > received) return false;
  // Collected locally and handed over only once the whole message has passed, so a bad item late
  // in the datagram does not leave the earlier ones visible.
  std::vector<GssItem> items;
  for (size_t pos = kHeaderSize; pos < end;) {
    // The loop condition keeps pos below end, and this check leaves at least two bytes, so neither
    // unsigned subtraction can wrap around.
    if (end - pos < 2) return false;
    const uint8_t tag = m_buffer[pos];
    const size_t length = m_buffer[pos + 1];
    if (end - pos - 2 < length) return false;
    items.push_back({tag, std::span<const uint8_t>(&m_buffer[pos + 2], length)});
    pos += 2 + length;
    // The end mark itself has been stored as an item by now; ApplyGssMessage passes over it
    // through kIgnoredTags.
    if (tag == kGssEndTag) break;
  }
  m_items = std::move(items);
  m_type = m_buffer[5];
  m_written = received;
  return true;
}

bool CGssMessage::Parse(std::span<const uint8_t> datagram) {
  const size_t n = std::min(datagram.size(), m_buffer.size());
  if (n) std::memcpy(m_buffer.data(), datagram.data(), n);
  // A datagram larger than the buffer cannot be a message of this protocol.
  if (datagram.size() > m_buffer.size()) {
    // Zero bytes fail the size check, which clears the previous message's items; their views would
    // otherwise show the bytes just copied in.
    ParseItems(0);
    return false;
  }
  return ParseItems(n);
}

bool BuildGssRequest(CGssMessage& m, uint8_t type, const GssRequestFields& f) {
  m.BeginMessage(type);
  switch (type) {
    case GSS_MSG_SYN_REQ:
      m.AddWordBigEndian(13, f.listenPort);
      break;
    case GSS_MSG_PLAY_REQ:
      if (f.cameraAddress) m.AddItem(11, 4, f.cameraAddress->data());
      m.AddByte(1, f.channel);
      AddUserField(m, f.user);
      m.AddText(3, f.password);
      break;
    case GSS_MSG_GET_SETTINGS_REQ:
      // The channel item holds a fixed 32 here; f.channel is not used.
      m.AddByte(1, 32);
      AddUserField(m, f.user);
      m.AddText(3, f.password);
      break;
    case GSS_MSG_CLOSE_REQ:
      break;
    case GSS_MSG_STOP_REQ:
    case GSS_MSG_RS485_GET_SETTINGS_REQ:
    case GSS_MSG_CLOSE_ALL_REQ:
      m.AddByte(1, f.channel);
      break;
    default:
      // Leaves a bare, still open header of type 0, so Bytes() is not empty. Callers must go by
      // the result before sending.
      m.BeginMessage(0);
      return false;
  }
  return m.FinishMessage();
}

void BuildPtzMove(CGssMessage& m, uint8_t channel, uint8_t move) {
  m.BeginMessage(GSS_MSG_PTZ_MOVE);
  m.AddByte(1, channel);
  m.AddByte(41, move);
  m.FinishMessage();
}

bool BuildPtzCommand(CGssMessage& m, uint8_t channel, uint8_t command, uint8_t value,
                     std::string_view text) {
  uint8_t tag = 0;
  switch (command) {
    case 7:
    case 11: tag = 51; break;
    case 8: tag = 42; break;
    case 9: tag = 82; break;
    case 10: tag = 83; break;
    case 12: tag = 77; break;
    // Returns before BeginMessage, so whatever m held before is still there.
    default: return false;
  }
  m.BeginMessage(GSS_MSG_PTZ_COMMAND);
  m.AddByte(1, channel);
  m.AddByte(50, command);
  if (tag == 77)
    m.AddText(tag, text);
  else
    m.AddByte(tag, value);
  return m.FinishMessage();
}

std::optional<GssFoundDevice> ParseFoundDevice(std::string_view text) {
  // Fields as strtok finds them: empty fields between separators do not count.
  std::vector<std::string_view> fields;
  size_t pos = 0;
  // Stops at the fourth field and ignores text after it. "1-host-M1-80" gives "1", "host", "M1"
  // and "80", and so does "1--host-M1-80".
  while (pos < text.size() && fields.size() < 4) {
    size_t dash = text.find('-', pos);
    if (dash == std::string_view::npos) dash = text.size();
    if (dash > pos) fields.push_back(text.substr(pos, dash - pos));
    // When the last field has no dash after it, this goes past the end of the text and stops the
    // loop.
    pos = dash + 1;
  }
  if (fields.size() < 4) return std::nullopt;
  GssFoundDevice d;
  d.address = std::string(fields[1].substr(0, 127));
  d.model = "StarVedia - " + std::string(fields[2].substr(0, 50));
  // The port field is read as a leading decimal number.
  d.port = platform::LeadingInt(std::string(fields[3].substr(0, 15)).c_str());
  return d;
}

// The name ends at the first blank: "5-Gate north" gives number 5 and name "Gate". Blanks may come
// before the number and after the dash, but "5 -Gate" is refused because the dash must follow the
// digits directly.
std::optional<GssPresetName> ParsePresetName(std::string_view text) {
  size_t i = 0;
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = i;
  long number = 0;
  // Reading stops past 999: such a number is out of range, and the '-' check below then fails.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && number < 1000)
    number = number * 10 + (text[i++] - '0');
  if (i == digits || i >= text.size() || text[i] != '-') return std::nullopt;
  if (negative) number = -number;
  ++i;
  while (i < text.size() && blank(text[i])) ++i;
  size_t start = i;
  while (i < text.size() && !blank(text[i])) ++i;
  // A signed number is read in full and judged only here, so "-5-Gate" is refused for its range.
  // "5-" fails for want of a name.
  if (i == start || number < 0 || number > 127) return std::nullopt;
  return GssPresetName{static_cast<int>(number), std::string(text.substr(start, std::min<size_t>(i - start, 31)))};
}

GssAnswer ApplyGssMessage(const CGssMessage& message, GssStreamSettings& settings) {
  GssAnswer a;
  a.type = message.Type();
  if (a.type == kGssSearchAnswer) a.clearSearchList = true;
  // Resets before the items are read, so a setting this answer does not carry becomes zero instead
  // of keeping its old value.
  if (a.type == kGssSettingsAnswer) settings = GssStreamSettings{};
  if (a.type == kGssDataClosed) a.closeDataSocket = true;
  for (const GssItem& item : message.Items()) {
    const auto v = item.value;
    const bool hasByte = !v.empty();
    const bool hasWord = v.size() >= 2;
    switch (item.tag) {
      case 4:
        // Sets the answer's optional and copies the same number to the settings. Bytes 80 02 (hex)
        // give 0x0280, a width of 640.
        if (hasWord) settings.width = *(a.width = ReadLittleEndian16(v));
        continue;
      case 5:
        if (hasWord) settings.height = *(a.height = ReadLittleEndian16(v));
        continue;
      case 6:
        if (hasWord) settings.item6 = ReadLittleEndian16(v);
        continue;
      case 8:
        if (hasWord) a.dataPort = ReadBigEndian16(v);
        continue;
      case 9:
        if (hasByte && v[0]) a.refusal = true;
        continue;
      case 10:
        if (!hasByte) continue;
        // A value without a host code adds nothing to the list but still counts as a refusal
        // below.
        if (int code = StatusFromItem(v[0])) a.statusCodes.push_back(code);
        a.refusal = true;
        continue;
      case 12: {
        auto device = ParseFoundDevice(ItemText(v));
        if (!device) {
          a.refusal = true;
          // Settings changed by earlier items stay changed, and what was gathered so far is
          // returned with the refusal.
          return a;
        }
        a.foundDevices.push_back(std::move(*device));
        continue;
      }
      case 39:
        // Cut to the array's 54 bytes. A shorter value leaves old bytes behind it, so readers must
        // go by item39Length.
        settings.item39Length = static_cast<uint8_t>(std::min(v.size(), settings.item39.size()));
        std::copy_n(v.begin(), settings.item39Length, settings.item39.begin());
        continue;
      case 77:
        // A malformed preset is skipped and reading goes on, unlike a malformed device text.
        if (auto preset = ParsePresetName(ItemText(v))) a.presets.push_back(std::move(*preset));
        continue;
      default:
        break;
    }
    if (Contains(kByteSettingTags, item.tag)) {
      if (!hasByte) continue;
      // The array has 256 entries, so each possible tag is a valid index.
      settings.bytes[item.tag] = v[0];
      if (item.tag == 7) a.frameRate = v[0];
      if (item.tag == 25) a.item25 = v[0];
    } else if (!Contains(kIgnoredTags, item.tag)) {
      NETDEV_LOGD("Unknown Type:0x%02x\r\n", item.tag);
    }
  }
  return a;
}

}  // namespace starvedia
