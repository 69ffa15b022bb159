// The encp configuration classes reached through the handler table: their records and their get and
// set operations. Every operation runs in encp_RunOperation's frame (its own connection) and returns
// 0 or a negative ENCP_CFG_ code with its message in cfg->errorText. Values a device text cannot
// hold safely (line ends, shell characters in texts devices hand to scripts, names that could forge
// a section or field) are refused with -7 before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encp/encp_config.h"
#include "encp/encp_text.h"

// ---- Device: model name, clock, restart, serial port, power LED, UPnP, configuration port ------

struct ENCPDATETIME {  // sent as the 8-byte "DATE" payload, little-endian
  uint16_t year;
  uint8_t month, day, hour, minute, second, reserved;
};
static_assert(sizeof(ENCPDATETIME) == 8);

struct ENCPSERIAL {
  char cameraName[32];
  char daemon[32];
  int32_t cameraId;
  int32_t baudRate;  // termios codes: 9 (B1200) to 14 (B19200)
  int32_t dataBits;  // 0, 16, 32, 48 (CS5 to CS8)
  int32_t parity;    // 0 none, 256 even, 768 odd
  int32_t stopBits;  // 0 one, 64 two
};

// The "MODEL" value of the firmware information into model (at least 64 bytes; not cleared first).
int getModelName(ENCPCONFIG* cfg, char* model);
// Clamps the caller's record into its ranges, then sends it with "DATE".
int setDateTime(ENCPCONFIG* cfg, ENCPDATETIME* when);
// Sends "RSYS" alone (no answer is awaited).
int sendRsysCommand(ENCPCONFIG* cfg);
int getSerialSetting(ENCPCONFIG* cfg, ENCPSERIAL* out);
int setSerialSetting(ENCPCONFIG* cfg, const ENCPSERIAL* in);
int getPowerLED(ENCPCONFIG* cfg, unsigned char* on);
int setPowerLED(ENCPCONFIG* cfg, const unsigned char* on);
int getUPnPSetting(ENCPCONFIG* cfg, unsigned char* on);
// Normalises *on to 0 or 1.
int setUPnPSetting(ENCPCONFIG* cfg, unsigned char* on);
// The caller's integer is not cleared first.
int getConfigPort(ENCPCONFIG* cfg, int* port);
int setConfigPort(ENCPCONFIG* cfg, const int* port);

// The readers of these classes' texts. None fails: a field whose key the text lacks is left as it
// was, a text value is cut to its field and stays NUL-terminated, a number is read as encp_Atoi does.
// The "MODEL" value of conf.fwinfo into model (at least 64 bytes).
void encp_ParseModelName(std::string_view text, char* model);
// control.conf (variant 0, numbers) or conf.rs485 (variant 1, line words such as "B9600"; an unknown
// word gives 0).
void encp_ParseSerialSetting(int variant, std::string_view text, ENCPSERIAL* out);
void encp_ParsePowerLED(std::string_view text, unsigned char* on);
// conf.upnp: the switch from every line that holds "Enable"; every other line goes whole to others
// (a device's longer texts are written back complete rather than cut).
void encp_ParseUPnP(std::string_view text, unsigned char* on, std::string* others);
// The first "ConfigPort=" line of conf.confsrv.
void encp_ParseConfigPort(std::string_view text, int* port);

// ---- Recording, upload, mail, dynamic DNS -------------------------------------------------------

struct ENCPPREPOST {
  uint8_t enable;
  uint8_t format;  // 0 MPEG4, 1 MJPEG
  int32_t preTime;
  int32_t postTime;
  uint32_t interval;
  uint8_t output;  // 0 FTP, 1 SD
};

struct ENCPRECORD {
  uint8_t enable;
  uint8_t trigger;    // 0 TIMER, 1 EVENT
  uint8_t eventType;  // 0 DIN, 1 MOTION
  uint8_t weekdays[7];
  int32_t startHour, startMinute, endHour, endMinute;
  uint32_t duration;
  uint32_t interval;
  uint8_t output;  // 0 FTP, 1 SD
  char filePrefix[35];
};

struct ENCPFTP {
  char server[32];
  int32_t port;
  char user[16];
  char password[16];
  char remoteDir[32];
};

struct ENCPSMTP {
  char server[32];
  int32_t port;
  char user[16];
  char password[16];
  char from[64];
  char to[64];
  uint8_t attach, auth, ssl;
};

struct ENCPDDNS {
  uint8_t enable;
  uint8_t type;  // 0 "ddns", 1 "dyndns"
  char ddnsId[16];
  char ddnsPassword[16];
  char ddnsHandle[16];
  char dnipAddress[32];
  uint16_t dnipPort;
  char dynUser[16];
  char dynPassword[16];
  char dynHost[32];
};

int getPrePostSetting(ENCPCONFIG* cfg, ENCPPREPOST* out);
// Clamps the caller's times to 5 to 10.
int setPrePostSetting(ENCPCONFIG* cfg, ENCPPREPOST* in);
int getRecordSetting(ENCPCONFIG* cfg, ENCPRECORD* out);
// Clamps the caller's weekdays, hours and minutes.
int setRecordSetting(ENCPCONFIG* cfg, ENCPRECORD* in);
int getFTPSetting(ENCPCONFIG* cfg, ENCPFTP* out);
int setFTPSetting(ENCPCONFIG* cfg, const ENCPFTP* in);
int getSMTPSetting(ENCPCONFIG* cfg, ENCPSMTP* out);
int setSMTPSetting(ENCPCONFIG* cfg, const ENCPSMTP* in);
int getDDNSSetting(ENCPCONFIG* cfg, ENCPDDNS* out);
int setDDNSSetting(ENCPCONFIG* cfg, const ENCPDDNS* in);

// The readers of these classes' texts, on the terms of the device readers above. Words a field does
// not know ("MPEG4", "TIMER", "ddns" ...) leave it as it was.
void encp_ParsePrePostSetting(std::string_view text, ENCPPREPOST* out);
// Comment lines (any line holding "#") are skipped.
void encp_ParseRecordSetting(std::string_view text, ENCPRECORD* out);
void encp_ParseFTPSetting(std::string_view text, ENCPFTP* out);
// "to" counts only where it starts a line, so a sender address holding those letters is no recipient.
void encp_ParseSMTPSetting(std::string_view text, ENCPSMTP* out);
// Variant 0: ddns.conf and dnip.conf joined (the updating interval into *interval); variant 1:
// conf.ddns. Only "false" switches the service off.
void encp_ParseDDNSSetting(int variant, std::string_view text, ENCPDDNS* out, int* interval);

// ---- Motion detection ---------------------------------------------------------------------------

struct ENCPMOTION {
  uint8_t enable;
  uint8_t area[9];  // cells 1 to 9
  uint8_t sensitivity;
  uint16_t motionVector;
  uint8_t sad;
};

struct ENCPMOTIONEX {
  uint8_t enable;
  uint8_t area[9];
  uint8_t sensitivity;
  uint16_t motionVector;
  uint8_t sad;
  uint8_t schedule;  // 0 always, 1 by schedule
  uint8_t weekdays[7];
  int32_t startHour, startMinute, stopHour, stopMinute;
};

struct ENCPMOTIONAREA {
  uint8_t enable;
  uint16_t x, y, width, height;  // on a 352 x 240 grid
  uint8_t sensitivity;           // 0 to 10
};

struct ENCPMOTIONEX2 {
  uint8_t enable;
  ENCPMOTIONAREA areas[3];
  uint8_t schedule;
  uint8_t weekdays[7];
  int32_t startHour, startMinute, stopHour, stopMinute;
};

int getMotionDetection(ENCPCONFIG* cfg, ENCPMOTION* out);
int setMotionDetection(ENCPCONFIG* cfg, const ENCPMOTION* in);
int getMotionDetectionEx(ENCPCONFIG* cfg, ENCPMOTIONEX* out);
// Clamps the caller's switches, weekdays and times.
int setMotionDetectionEx(ENCPCONFIG* cfg, ENCPMOTIONEX* in);
int getMotionDetectionEx2(ENCPCONFIG* cfg, ENCPMOTIONEX2* out);
// Clamps the caller's switches, areas (into the grid), sensitivities, weekdays and times.
int setMotionDetectionEx2(ENCPCONFIG* cfg, ENCPMOTIONEX2* in);

// The readers of the three texts (motion.conf, conf.md, conf.motion), on the terms of the device
// readers above; the newer two skip comment lines. Nothing is clamped on reading.
void encp_ParseMotionDetection(std::string_view text, ENCPMOTION* out);
void encp_ParseMotionDetectionEx(std::string_view text, ENCPMOTIONEX* out);
void encp_ParseMotionDetectionEx2(std::string_view text, ENCPMOTIONEX2* out);

// ---- Security level, IP filter, accounts, device password ------------------------------------------

struct ENCPIPFILTER {
  char startAddress[16];  // dotted IPv4
  char endAddress[16];
  uint8_t service;  // 0 Web, 1 Stream1, 2 Stream2
  uint8_t number;
};

struct ENCPSECURITYEX {
  uint8_t level;  // 1 low, 2 medium, 3 high
  uint8_t secType;
  uint8_t defRule;
  ENCPIPFILTER filters[20];
  int32_t count;  // 0 to 20
};

struct ENCPUSER {
  char name[16];      // [A-Za-z0-9._-], at most 12 characters when written
  char password[32];  // printable, at most 16 characters when written
  uint8_t view, serialControl, videoSetting, digitalOutput;
};

inline constexpr int kEncpMaxUsers = 5;
struct ENCPUSERLIST {
  int32_t count;
  ENCPUSER users[kEncpMaxUsers];
};

// The "PASS" command's two texts: the current password, then the new one (each at most 16).
struct ENCPPASSWORDCHANGE {
  char current[24];
  char next[24];
};

// The key byte of the account file's password blocks (readers take it from the block itself).
inline constexpr uint8_t kEncpAccountKey = 0x5C;

int getSecuritySetting(ENCPCONFIG* cfg, unsigned char* level);
int setSecuritySetting(ENCPCONFIG* cfg, const unsigned char* level);
int getSecuritySettingEx(ENCPCONFIG* cfg, ENCPSECURITYEX* out);
int setSecuritySettingEx(ENCPCONFIG* cfg, const ENCPSECURITYEX* in);
// The first five accounts.
int getUserList(ENCPCONFIG* cfg, ENCPUSERLIST* out);
// Adds the account or replaces every account of its name; every other account is written back.
int setUser(ENCPCONFIG* cfg, const ENCPUSER* user);
int removeUser(ENCPCONFIG* cfg, const char* name);
int changePassword(ENCPCONFIG* cfg, const ENCPPASSWORDCHANGE* change);
// The security level of rc.iptables (variant 0: the script it runs) or conf.security (variant 1,
// also its SEC_TYPE and DEF_RULE numbers), on the terms of the device readers above.
void encp_ParseSecurityLevel(int variant, std::string_view text, uint8_t* level, int32_t* secType, int32_t* defRule);
// The IP filter table text into out->filters and out->count (at most 20; lines without four fields
// are skipped). The count.
int encp_ParseIpFilters(ENCPSECURITYEX* out, std::string_view text);
// The accounts of an account file: the older clxpasswd lines (variant 0) or the newer conf.uam
// sections (variant 1), every one of them, in file order; for the newer file, kept receives the
// lines that belong to no account (the reserved sections). Lines that are no account are skipped.
void encp_ParseAccounts(int variant, const std::string& text, std::vector<ENCPUSER>* users, std::string* kept);

// ---- Events ---------------------------------------------------------------------------------------

struct ENCPEVENTSETTING {
  uint8_t sensorType;
  uint8_t diPresetEnable;
  uint32_t diPresetNumber;
  uint8_t diDoEnable;
  uint32_t diDoTime;
  uint8_t motionPresetEnable;
  uint32_t motionPresetNumber;
  uint8_t motionDoEnable;
  uint32_t motionDoTime;
  uint8_t periodEventEnable;
  uint32_t periodEventTime;
  uint8_t periodPresetEnable;
  uint32_t periodPresetNumber;
  uint8_t periodDoEnable;
  uint32_t periodDoTime;
};

struct ENCPEVENTINPUT {
  uint8_t dinType;  // 0 "Normal Open", 1 "Normal Close"
  int32_t periodicTime;   // 1 to 86400
  int32_t videoLossTime;  // 1 to 999
  char ipCheckAddress[16];
  int32_t ipCheckInterval;
};

enum : uint8_t { ENCP_TRIGGER_DIN, ENCP_TRIGGER_MOTION, ENCP_TRIGGER_TIMER, ENCP_TRIGGER_NLOSS, ENCP_TRIGGER_VLOSS, ENCP_TRIGGER_PLOSS };
enum : uint8_t { ENCP_ACTION_DOUT, ENCP_ACTION_PTZ, ENCP_ACTION_EMAIL, ENCP_ACTION_STORAGE };

struct ENCPEVENTRULE {
  uint8_t enable, trigger, action;
  int32_t param;
  int32_t debounce;
};

inline constexpr int kEncpMaxEventRules = 50;
struct ENCPEVENTRULES {
  int32_t count;
  ENCPEVENTRULE rules[kEncpMaxEventRules];
};

int getEventSetting(ENCPCONFIG* cfg, ENCPEVENTSETTING* out);
int setEventSetting(ENCPCONFIG* cfg, const ENCPEVENTSETTING* in);
int getEventInput(ENCPCONFIG* cfg, ENCPEVENTINPUT* out);
int setEventInput(ENCPCONFIG* cfg, const ENCPEVENTINPUT* in);
int getEventRules(ENCPCONFIG* cfg, ENCPEVENTRULES* out);
// Clamps the enables of the caller's rules to 0 or 1.
int setEventRules(ENCPCONFIG* cfg, ENCPEVENTRULES* in);
// The readers of event.conf and conf.einput, on the terms of the device readers above; the loss
// device name goes to lossDevice, at most 31 characters.
void encp_ParseEventSetting(std::string_view text, ENCPEVENTSETTING* out);
void encp_ParseEventInput(std::string_view text, ENCPEVENTINPUT* out, std::string* lossDevice);
// The enabled rules of an event rule text, packed from rule 0, at most limit of them. The count.
int encp_ParseEventRules(ENCPEVENTRULES* out, std::string_view text, int limit);

// ---- Network ------------------------------------------------------------------------------------

struct ENCPNETCONFIG {
  uint8_t bootProto;  // 0 fixed, 1 DHCP, 2 PPPoE
  uint32_t ipAddress, netmask, gateway, nameServer;  // network order
  char hostName[32];
  char pppoeUser[32];
  char pppoePassword[32];
  int32_t pppoeMtu;
  uint8_t dnsType;     // 0 from the PPPoE server, 1 dnsServer
  uint32_t dnsServer;  // network order
};

int getNetworkSetting(ENCPCONFIG* cfg, ENCPNETCONFIG* out);
// The network and PPPoE texts joined (settings) and the PAP secrets line (secrets: the password is
// the last token after its "*"), on the terms of the device readers above. Addresses are read as
// inet_addr does (a malformed one gives INADDR_NONE); the newer texts' hardware address goes to
// macText, cut to macSize - 1 characters.
void encp_ParseNetworkSetting(int variant, std::string_view settings, std::string_view secrets, ENCPNETCONFIG* out,
                              char* macText, size_t macSize);
// On type 4 the device's hardware address is read first; without it nothing is written.
int setNetworkSetting(ENCPCONFIG* cfg, const ENCPNETCONFIG* in);

// ---- Encoder and streams -----------------------------------------------------------------------------

struct ENCPSTREAMSETTING {
  uint8_t enable;
  uint32_t protocol;  // 0 multicast RTP ("rtp"), 1 the device's own protocol ("vsm")
  uint32_t port;
  uint8_t multicast;
  uint32_t multicastAddress;  // network order
  int32_t multicastPort;
  uint32_t multicastTTL;
  ENCPSTREAMCONFIG config;
};

int getEncoderSetting(ENCPCONFIG* cfg, ENCPSTREAMCONFIG* out);
// The older middle.conf, on the terms of the device readers above: only the line end goes, so a
// last line without one keeps its value whole; an encoder word the devices do not name is skipped.
void encp_ParseMiddleConf(std::string_view text, ENCPSTREAMCONFIG* out);
// On type 4 the caller's record may be adjusted to what the device takes.
int setEncoderSetting(ENCPCONFIG* cfg, ENCPSTREAMCONFIG* in);
int getStreamSetting(ENCPCONFIG* cfg, ENCPSTREAMSETTING* out, int stream);
// stream 1 or 2; stream 1 is always switched on (enable becomes 1 in the record).
int setStreamSetting(ENCPCONFIG* cfg, ENCPSTREAMSETTING* in, int stream);

// ---- Web and stream ports ------------------------------------------------------------------------

struct ENCPWEBPORTS {
  uint16_t webPort;
  uint16_t streamPort;
};

int getWebPortSetting(ENCPCONFIG* cfg, ENCPWEBPORTS* out);
int setWebPortSetting(ENCPCONFIG* cfg, const ENCPWEBPORTS* in);

// What the older web and stream server texts hold besides the two ports (written back with them);
// -100 marks a number the text did not hold.
struct ENCPWEBCONFIG {
  char webLang[64] = {};
  char webDir[64] = {};
  int32_t maxConnect = 0, iFrameInterval = -100, sbSize = -100, ibSize = -100, ibCount = -100, allowGuest = 0;
};

// The readers of the port texts, on the terms of the device readers above. The older web.conf and
// tcp_server.conf joined: the two ports into ports (when it is not null) and the rest into web.
void encp_ParseWebConfig(std::string_view text, ENCPWEBCONFIG* web, ENCPWEBPORTS* ports);
// The newer conf.web ("port", comment lines skipped) and conf.stream1 (the last line starting
// with "P" that holds "Port=").
void encp_ParseWebPorts(std::string_view webText, std::string_view streamText, ENCPWEBPORTS* out);

// ---- On-screen display and image adjustment ------------------------------------------------------

struct ENCPOSD {
  uint8_t R0, G0, B0;
  uint8_t R1, G1, B1;  // the overlay colour of product types 2 to 4
  uint8_t dateEnable;
  uint32_t dateX, dateY;  // types 2 to 4: the overlay position
  uint8_t timeEnable;
  uint32_t timeX, timeY;
  uint8_t locateEnable;  // types 2 to 4: the name overlay
  uint32_t locateX, locateY;
  uint8_t logoEnable;
  uint32_t logoX, logoY;
};

struct ENCPVIDEOADJUST {
  int32_t brightness;
  int32_t contrast;
  int32_t saturation;
  int32_t hue;
};

int getOSDSetting(ENCPCONFIG* cfg, ENCPOSD* out);
// Switches above 1 become 1, in the caller's record too.
int setOSDSetting(ENCPCONFIG* cfg, ENCPOSD* in);
// -8 on product type 1.
int getVideoAdjust(ENCPCONFIG* cfg, ENCPVIDEOADJUST* out);
// The ranges are checked before any connection: -7 with the device family's messages.
int setVideoAdjust(ENCPCONFIG* cfg, const ENCPVIDEOADJUST* in);

// The readers of these texts, on the terms of the device readers above: osd.conf (variant 0) or
// conf.osd (variant 1, comment lines skipped) into out; conf.viddec into out.
void encp_ParseOSDSetting(int variant, std::string_view text, ENCPOSD* out);
void encp_ParseVideoAdjust(std::string_view text, ENCPVIDEOADJUST* out);

// ---- Checks of values written into device texts ------------------------------------------------

// A text of at most limit characters (within its field of size bytes) without CR or LF.
bool encp_PlainText(const char* field, size_t size, size_t limit);
// As encp_PlainText, and without '"', '\\', '$' or '`' (devices may hand these texts to scripts).
bool encp_ShellSafeText(const char* field, size_t size, size_t limit);
// An empty text or a host name by RFC 1123 (labels of letters, digits and inner hyphens, at most 63
// characters each, 253 in all).
bool encp_HostName(const char* field, size_t size);
