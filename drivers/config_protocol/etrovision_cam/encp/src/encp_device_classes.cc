// Model name, clock, restart, serial port, power LED, UPnP switch and configuration port.
#include <cstdio>
#include <cstring>

#include "common/reply_readers.h"
#include "encp/encp_classes.h"
#include "encp/encp_wire.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// Type 1 refused without a message, every other type served alike.
constexpr int kAllButType1[5] = {0, kEncpRefused, 0, 0, 0};

// Pairs a number of the serial record with the word that stands for it in conf.rs485. The same
// numbers go unchanged into control.conf, so one record serves both file formats.
struct LineWord {
  int value;
  const char* word;
};
constexpr LineWord kBaudRates[] = {{9, "B1200"}, {10, "B1800"}, {11, "B2400"}, {12, "B4800"}, {13, "B9600"}, {14, "B19200"}};
constexpr LineWord kDataBits[] = {{0, "D5"}, {16, "D6"}, {32, "D7"}, {48, "D8"}};
constexpr LineWord kParities[] = {{0, "N"}, {256, "E"}, {768, "O"}};
constexpr LineWord kStopBits[] = {{0, "S1"}, {64, "S2"}};

// Null marks a value that has no row; setSerialSetting relies on this to refuse it.
template <size_t N>
const char* WordOfValue(const LineWord (&table)[N], int value) {
  for (const LineWord& w : table)
    if (w.value == value) return w.word;
  return nullptr;
}
// An unknown word gives 0. In the data bits, parity and stop bits tables that is also the first
// row (D5, N, S1); no baud rate has the value 0.
template <size_t N>
int ValueOfWord(const LineWord (&table)[N], const char* word) {
  for (const LineWord& w : table)
    if (std::strcmp(w.word, word) == 0) return w.value;
  return 0;
}

}  // namespace

// The model buffer must hold 64 bytes. The loop does not stop at a match, so the last MODEL entry
// wins, and without one the buffer is left unchanged.
void encp_ParseModelName(std::string_view text, char* model) {
  ENCPENTRYLIST list{};
  std::string work(text);
  encp_ParseEntries(&list, work, "");
  for (const ENCPENTRY* e = list.first; e; e = e->next)
    if (e->kind == 1 && std::strcmp(e->key, "MODEL") == 0) encp_CopyText(model, 64, e->value);
  // The value was copied into the caller's buffer above, so nothing needs the list any more.
  encp_FreeEntries(&list);
}

// Fills only the fields whose keys occur in the text; the others keep what the caller put there,
// which is why getSerialSetting clears the record first.
void encp_ParseSerialSetting(int variant, std::string_view text, ENCPSERIAL* out) {
  // Both key lists must keep the same order, because the switch below works on the position alone:
  // position 2 is the daemon under either spelling, and 3 to 6 are the four line settings.
  static constexpr const char* kOld[] = {"cam_alias=", "cam_id=", "control_deamon=", "control_baudrate=",
                                         "control_databits=", "control_parity=", "control_stopbits="};
  static constexpr const char* kNew[] = {"cam_name=", "cam_id=", "daemon=", "baudrate=", "databits=", "parity=", "stopbits="};
  encp_ScanKeys(text, variant ? std::span<const char* const>(kNew) : std::span<const char* const>(kOld),
                kEncpDelimitersC, kEncpScanDropLast, [&](int key, const char* v) {
                  // Listed in key order from position 3, so "control_parity=" at position 5
                  // reaches lines[2], the parity.
                  int32_t* lines[] = {&out->baudRate, &out->dataBits, &out->parity, &out->stopBits};
                  switch (key) {
                    case 0: encp_CopyText(out->cameraName, sizeof out->cameraName, v); break;
                    case 1: out->cameraId = encp_Atoi(v); break;
                    case 2: encp_CopyText(out->daemon, sizeof out->daemon, v); break;
                    default:
                      // Variant 0 stores the file's number as it is, while variant 1 translates a
                      // word: "control_baudrate=13" and "baudrate=B9600" both give 13.
                      if (!variant) *lines[key - 3] = encp_Atoi(v);
                      else if (key == 3) out->baudRate = ValueOfWord(kBaudRates, v);
                      else if (key == 4) out->dataBits = ValueOfWord(kDataBits, v);
                      else if (key == 5) out->parity = ValueOfWord(kParities, v);
                      else out->stopBits = ValueOfWord(kStopBits, v);
                  }
                });
}

// Writes *on only when the key is found, so the caller must preset it. The number is reduced to
// its low 8 bits.
void encp_ParsePowerLED(std::string_view text, unsigned char* on) {
  static constexpr const char* kKeys[] = {"PWR_LED_ENABLE"};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int, const char* v) { *on = uint8_t(encp_Atoi(v)); });
}

// Splits the file in two: a line with "Enable" sets the switch, every other line is gathered in
// order, so that setUPnPSetting can write it back.
void encp_ParseUPnP(std::string_view text, unsigned char* on, std::string* others) {
  std::string work(text);
  while (!work.empty()) {
    std::string line = encp_PopLine(work);
    size_t at = line.find("Enable");
    if (at == std::string::npos) {
      *others += line;
      continue;
    }
    char value[64] = {};
    // 6 is the length of "Enable": in "Enable=1" the search for the value starts at "=1".
    encp_LastToken(value, std::string_view(line).substr(at + 6), kEncpDelimitersA);
    *on = uint8_t(encp_Atoi(value));
  }
}

// Takes the first line that has the key and ignores the rest. Without such a line *port keeps its
// value, and nothing tells the caller.
void encp_ParseConfigPort(std::string_view text, int* port) {
  std::string work(text);
  while (!work.empty()) {
    std::string line = encp_PopLine(work);
    const auto after = netdev::ValueAfter(line, "ConfigPort=");
    if (!after) continue;
    char value[64] = {};
    encp_LastToken(value, *after, kEncpDelimitersA);
    *port = encp_Atoi(value);
    return;
  }
}

// The caller's buffer must hold 64 bytes, the size encp_ParseModelName copies into.
int getModelName(ENCPCONFIG* cfg, char* model) {
  if (!cfg || !model) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    // This check cannot come before the connection, because the product type is known only after
    // the login.
    if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
    std::string text;
    // The result code stays that of the get, but this text replaces the one the transaction
    // stored.
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.fwinfo", &text)) return encp_Fail(cfg, r, "can't find config file");
    encp_ParseModelName(text, model);
    return 0;
  });
}

// Out-of-range fields are corrected in the caller's own record before sending, so a month of 13
// comes back as 12 and a year of 1950 as 1970, even when the connection then fails.
int setDateTime(ENCPCONFIG* cfg, ENCPDATETIME* when) {
  if (!cfg || !when) return ENCP_CFG_ARGUMENT;
  if (when->year < 1970) when->year = 1970;
  if (when->month == 0) when->month = 1;
  if (when->day == 0) when->day = 1;
  if (when->month > 12) when->month = 12;
  if (when->day > 31) when->day = 31;
  if (when->hour > 23) when->hour = 23;
  if (when->minute > 59) when->minute = 59;
  if (when->second > 59) when->second = 59;
  // The year goes low byte first: 2024 is 0x07E8 and is sent as E8 07. The other fields take one
  // byte each.
  const uint8_t payload[8] = {uint8_t(when->year), uint8_t(when->year >> 8), when->month, when->day,
                              when->hour,          when->minute,            when->second, when->reserved};
  return encp_RunOperation(cfg, [&](SOCKET s) { return encp_ConfigSet(cfg, s, payload, sizeof payload, {}, "DATE"); });
}

// Success means only that the request was sent; no answer is awaited, so it does not show that the
// device has restarted.
int sendRsysCommand(ENCPCONFIG* cfg) {
  if (!cfg) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int sent = encp_SendGetRequest(cfg, s, {}, "RSYS");
    // encp_RunOperation returns the body's value as the result, so a send result that is not
    // negative must become 0.
    return sent < 0 ? sent : 0;
  });
}

int getSerialSetting(ENCPCONFIG* cfg, ENCPSERIAL* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    // Types 1 to 3 use variant 0, the numeric control.conf; type 4 uses variant 1, the word-based
    // conf.rs485. setSerialSetting has the same table, and the two must agree or a device would be
    // written in a format it is not read in.
    static constexpr int kByType[5] = {kEncpNotNamed, 0, 0, 0, 1};
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kByType, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, variant ? "/sysconf/conf.rs485" : "/etc/control.conf", &text)) return r;
    encp_ParseSerialSetting(variant, text, out);
    return 0;
  });
}

int setSerialSetting(ENCPCONFIG* cfg, const ENCPSERIAL* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  // Both texts become part of a line-based file, so they are checked before any connection is
  // made.
  if (!encp_PlainText(in->cameraName, sizeof in->cameraName, 31) || !encp_PlainText(in->daemon, sizeof in->daemon, 31))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    // The words are looked up for both variants, although variant 0 writes numbers, because the
    // lookup is also the range check: a baudRate of 15 has no row and is refused for every
    // product. This runs after the login, so a connection failure is reported first.
    const char* baud = WordOfValue(kBaudRates, in->baudRate);
    const char* data = WordOfValue(kDataBits, in->dataBits);
    const char* parity = WordOfValue(kParities, in->parity);
    const char* stop = WordOfValue(kStopBits, in->stopBits);
    if (!baud) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "baudrate format isn't correct");
    if (!data) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "databit format isn't correct");
    if (!parity) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "parity format isn't correct");
    if (!stop) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "stopbit format isn't correct");
    static constexpr int kByType[5] = {kEncpNotNamed, 0, 0, 0, 1};
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kByType, nullptr, &variant)) return r;
    // The text is the complete new file, so it also carries a fixed serial line that
    // encp_ParseSerialSetting does not read back.
    if (variant)
      return encp_SetText(cfg, s, "/sysconf/conf.rs485",
                          Format("cam_name=%s\ncam_id=%d\ndaemon=%s\nserial=/dev/ttyS2\nbaudrate=%s\ndatabits=%s\n"
                                 "parity=%s\nstopbits=%s\n",
                                 ENCP_TEXT(in->cameraName), in->cameraId, ENCP_TEXT(in->daemon), baud, data, parity, stop));
    // Writes the record's numbers directly: a baudRate of 13 becomes control_baudrate=13 here and
    // baudrate=B9600 in the other variant.
    return encp_SetText(cfg, s, "/etc/control.conf",
                        Format("[channel_1]\ncam_alias=%s\ncam_id=%d\ncontrol_port=2002\ncontrol_serial=/dev/ttyS1\n"
                               "control_deamon=%s\ncontrol_baudrate=%d\ncontrol_databits=%d\ncontrol_parity=%d\n"
                               "control_stopbits=%d\n",
                               ENCP_TEXT(in->cameraName), in->cameraId, ENCP_TEXT(in->daemon), in->baudRate,
                               in->dataBits, in->parity, in->stopBits));
  });
}

int getPowerLED(ENCPCONFIG* cfg, unsigned char* on) {
  // After this check *on starts at 0, which is the answer when the operation fails or the file
  // lacks the key.
  if (!cfg || !on) return ENCP_CFG_ARGUMENT;
  *on = 0;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.pwrled", &text)) return r;
    encp_ParsePowerLED(text, on);
    return 0;
  });
}

int setPowerLED(ENCPCONFIG* cfg, const unsigned char* on) {
  if (!cfg || !on) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
    // Written without reading the file first, as the text is complete in itself; setUPnPSetting,
    // in contrast, has other lines to carry over.
    return encp_SetText(cfg, s, "/sysconf/conf.pwrled", Format("[POWER_LED]\n#enableValue=0,1\nPWR_LED_ENABLE=%d\n", *on));
  });
}

namespace {

// Only types 0 and 4 are served. Types 1 to 3 are refused without a text, since ReadUPnP passes
// none.
constexpr int kUPnPByType[5] = {0, kEncpRefused, kEncpRefused, kEncpRefused, 0};

// Reads conf.upnp through encp_ParseUPnP.
int ReadUPnP(ENCPCONFIG* cfg, SOCKET s, unsigned char* on, std::string* others) {
  int variant = 0;
  if (int r = encp_SelectProduct(cfg, kUPnPByType, nullptr, &variant)) return r;
  std::string text;
  if (int r = encp_GetText(cfg, s, "/sysconf/conf.upnp", &text)) return r;
  encp_ParseUPnP(text, on, others);
  return 0;
}

}  // namespace

int getUPnPSetting(ENCPCONFIG* cfg, unsigned char* on) {
  if (!cfg || !on) return ENCP_CFG_ARGUMENT;
  *on = 0;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    // Needed only because the parser gathers the other lines; a get drops them.
    std::string others;
    return ReadUPnP(cfg, s, on, &others);
  });
}

// Reads, changes and writes the file over one connection. The caller's *on is brought to 0 or 1 on
// the way, so 7 comes back as 1, but only once the read has succeeded.
int setUPnPSetting(ENCPCONFIG* cfg, unsigned char* on) {
  if (!cfg || !on) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    unsigned char current = 0;
    std::string others;
    // A failed read must end here: writing without the gathered lines would erase them from the
    // device's file.
    if (int r = ReadUPnP(cfg, s, &current, &others)) return r;
    *on = *on ? 1 : 0;
    // The switch becomes the first line wherever it stood before; the other lines follow in their
    // old order.
    return encp_SetText(cfg, s, "/sysconf/conf.upnp", Format("Enable=%d\n%s", *on, others.c_str()));
  });
}

namespace {
// Position 4 holds the only served entry, so both configuration port operations work for product
// type 4 alone.
constexpr int kType4Only[5] = {kEncpNotNamed, kEncpRefused, kEncpRefused, kEncpRefused, 0};
}

// Unlike getPowerLED, this does not preset the output: when the file has no ConfigPort line the
// result is still 0 and *port keeps the caller's value.
int getConfigPort(ENCPCONFIG* cfg, int* port) {
  if (!cfg || !port) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kType4Only, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.confsrv", &text)) return r;
    encp_ParseConfigPort(text, port);
    return 0;
  });
}

// Reads conf.port to learn which ports are taken, then writes a different file, conf.confsrv,
// which getConfigPort reads.
int setConfigPort(ENCPCONFIG* cfg, const int* port) {
  if (!cfg || !port) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kType4Only, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.port", &text)) return r;
    int web = 0, av1 = 0, av2 = 0, conf = 0;
    encp_ParsePortConfig(&web, &av1, &av2, &conf, text);
    // Compared with the web port and the two av ports only. The conf value is left out, so setting
    // the configuration port to the number it already has is not refused. With a web port of 80, a
    // request for 80 stops here and nothing is written.
    if (*port == av1 || *port == web || *port == av2) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The port is used");
    return encp_SetText(cfg, s, "/sysconf/conf.confsrv", Format("ConfigPort=%d\n", *port));
  });
}
