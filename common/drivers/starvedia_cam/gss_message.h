// Messages between the StarVedia driver and its helper program: one UDP datagram each, built and
// read here without any I/O.
//
// Layout: magic AB CD, big-endian length of what follows the length field, version 1, type, then
// items (tag, value length, value) closed by the end mark FE 01 00.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace starvedia {

inline constexpr uint16_t kGssMagic = 0xABCD;
inline constexpr uint8_t kGssVersion = 1;
inline constexpr uint8_t kGssEndTag = 254;
inline constexpr size_t kGssMessageCapacity = 1024;
// The helper program's own UDP port on the loopback interface.
inline constexpr uint16_t kGssHelperPort = 6037;

// Message types the driver sends, under the driver's labels.
enum GssMessageType : uint8_t {
  GSS_MSG_SYN_REQ = 1,
  GSS_MSG_PLAY_REQ = 3,
  GSS_MSG_STOP_REQ = 9,
  GSS_MSG_GET_SETTINGS_REQ = 11,
  GSS_MSG_CLOSE_REQ = 15,
  GSS_MSG_PTZ_MOVE = 32,
  GSS_MSG_PTZ_COMMAND = 33,
  GSS_MSG_RS485_GET_SETTINGS_REQ = 63,
  GSS_MSG_CLOSE_ALL_REQ = 240,
};

// Types of received messages that change state before their items are read.
inline constexpr uint8_t kGssSettingsAnswer = 12;  // clears the stored stream settings
inline constexpr uint8_t kGssSearchAnswer = 16;    // empties the searched-device list
inline constexpr uint8_t kGssDataClosed = 242;     // closes the data socket

struct GssItem {
  uint8_t tag;
  std::span<const uint8_t> value;
};

// One message buffer of 1024 bytes, used either to build a message or to read a received one.
class CGssMessage {
 public:
  CGssMessage() = default;

  // Building. BeginMessage clears the buffer and writes magic, a length placeholder, version and
  // type. AddItem writes tag, length and value (zero bytes when value is null); it refuses an item
  // that would leave no room for the end mark and then leaves the message unchanged.
  // FinishMessage adds the end mark and writes the length field.
  void BeginMessage(uint8_t type);
  bool AddItem(uint8_t tag, uint8_t length, const void* value = nullptr);
  bool AddByte(uint8_t tag, uint8_t value) { return AddItem(tag, 1, &value); }
  bool AddWordBigEndian(uint8_t tag, uint16_t value);
  // A text with its terminating zero byte, cut to fit an item.
  bool AddText(uint8_t tag, std::string_view text);
  bool FinishMessage();
  std::span<const uint8_t> Bytes() const { return {m_buffer.data(), m_written}; }

  // Reading. The received datagram goes into Buffer() (capacity bytes); ParseItems(received)
  // accepts it only when the magic is right, the declared length fits in what was received and
  // every item lies inside the declared length. Items end at the end mark or at the declared end;
  // bytes after the declared end are ignored. On refusal there are no items and Type() is 0.
  uint8_t* Buffer() { return m_buffer.data(); }
  static constexpr size_t Capacity() { return kGssMessageCapacity; }
  bool ParseItems(size_t received);
  // Copies the datagram (cut to the capacity) and parses it.
  bool Parse(std::span<const uint8_t> datagram);
  uint8_t Type() const { return m_type; }
  size_t ItemCount() const { return m_items.size(); }
  const GssItem& Item(size_t index) const { return m_items[index]; }
  const std::vector<GssItem>& Items() const { return m_items; }

 private:
  std::array<uint8_t, kGssMessageCapacity> m_buffer{};
  size_t m_written = 0;
  bool m_open = false;  // between BeginMessage and FinishMessage
  uint8_t m_type = 0;
  std::vector<GssItem> m_items;
};

// What the driver puts into its requests.
struct GssRequestFields {
  uint8_t channel = 0;
  uint16_t listenPort = 0;
  // The camera's IPv4 address in network order; left out of the play request when absent.
  std::optional<std::array<uint8_t, 4>> cameraAddress;
  std::string user;
  std::string password;
};

// Builds one of the requests the driver sends (types 1, 3, 9, 11, 15, 63, 240); false for any
// other type, which is then not built.
bool BuildGssRequest(CGssMessage& message, uint8_t type, const GssRequestFields& fields);
// PTZ move (type 32) with its move command.
void BuildPtzMove(CGssMessage& message, uint8_t channel, uint8_t move);
// PTZ command (type 33): commands 7 and 11 carry item 51, 8 item 42, 9 item 82, 10 item 83, each
// one byte; 12 carries item 77, a text. False for other commands, which are not sent.
bool BuildPtzCommand(CGssMessage& message, uint8_t channel, uint8_t command, uint8_t value,
                     std::string_view text = {});

// Values the helper program reports about a stream, kept by the driver.
struct GssStreamSettings {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t item6 = 0;
  std::array<uint8_t, 256> bytes{};  // the one-byte settings, by tag
  std::array<uint8_t, 54> item39{};
  uint8_t item39Length = 0;
};

struct GssFoundDevice {
  std::string model;  // "StarVedia - <model>"
  std::string address;
  int port = 0;
};

struct GssPresetName {
  int number = 0;
  std::string name;
};

// Everything a received message asks of the driver besides the stored settings.
struct GssAnswer {
  uint8_t type = 0;
  bool refusal = false;
  bool clearSearchList = false;
  bool closeDataSocket = false;
  std::optional<uint16_t> width, height;
  std::optional<uint8_t> frameRate;
  std::optional<uint16_t> dataPort;
  std::optional<uint8_t> item25;  // also the cached image value 1
  std::vector<int> statusCodes;   // host status codes to report, in order
  std::vector<GssFoundDevice> foundDevices;
  std::vector<GssPresetName> presets;
};

// Reads a parsed message: the type-driven clearing first, then each item in order. Settings
// change in `settings`; the rest is returned. Items whose value is shorter than what the tag
// needs are ignored. A found-device text with fewer than four fields ends the reading with a
// refusal.
GssAnswer ApplyGssMessage(const CGssMessage& message, GssStreamSettings& settings);

// Splits a found-device text ("<n>-<address>-<model>-<port>"); nullopt with fewer than four
// fields.
std::optional<GssFoundDevice> ParseFoundDevice(std::string_view text);
// Reads a preset text "<number>-<name>" (name cut to 31 characters); nullopt when malformed or
// the number is outside 0 to 127.
std::optional<GssPresetName> ParsePresetName(std::string_view text);

}  // namespace starvedia
