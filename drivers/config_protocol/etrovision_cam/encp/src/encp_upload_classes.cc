// Clip recording, picture capture, FTP upload, mail and dynamic DNS.
#include <cstring>

#include "encp/encp_classes.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// Reads and writes the device's settings for clips, recording, FTP, mail and dynamic DNS. A getter
// clears the caller's struct, then inside one operation checks the product, fetches the text and
// passes it to a parser that needs no connection. A setter checks its input before the operation
// starts, so refused input sends nothing, and then hands key and value pairs to the entry editor;
// dynamic DNS instead writes whole texts. Nonzero codes from the steps inside an operation end it
// at once and are passed on as its result.
constexpr int kAllButType1[5] = {0, kEncpRefused, 0, 0, 0};
constexpr const char* kOverLength = "the word is over the length";

// Reads path (types 2 to 4) and hands the text to its reader; the read's code, else 0.
template <typename T>
int ReadText(ENCPCONFIG* cfg, SOCKET s, const char* path, void (*parse)(std::string_view, T*), T* out) {
  int variant = 0;
  // A refused product ends here, before the path is asked for. The variant is not looked at, since
  // the path is the same for the products let through.
  if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
  std::string text;
  if (int r = encp_GetText(cfg, s, path, &text)) return r;
  // The parsers set just the fields whose keys occur in the text, which is why the getters zero
  // the struct beforehand.
  parse(text, out);
  return 0;
}

// Stores the position of the word in the list, so the list order is the meaning of the number:
// "SD" in {"FTP", "SD"} stores 1. An unknown word leaves the field alone, which after a getter's
// clearing means 0.
template <typename T>
void SetWord(T& field, const char* value, std::initializer_list<const char*> words) {
  int i = encp_MatchWord(value, std::span<const char* const>(words.begin(), words.size()));
  if (i >= 0) field = T(i);
}

// Taking long long lets a uint32_t above the int range print as a positive number and a uint8_t
// print as digits.
std::string Number(long long v) { return std::to_string(v); }

}  // namespace

// The case numbers are positions in kKeys, so the table and the switch have to change together.
// This holds for the other parsers here too.
void encp_ParsePrePostSetting(std::string_view text, ENCPPREPOST* out) {
  static constexpr const char* kKeys[] = {"AVI_ENABLE", "AVI_PRE_TIME", "AVI_POST_TIME", "AVI_INTERVAL", "AVI_FORMAT", "AVI_OUTPUT"};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    switch (key) {
      case 0: out->enable = uint8_t(encp_Atoi(v)); break;
      case 1: out->preTime = encp_Atoi(v); break;
      case 2: out->postTime = encp_Atoi(v); break;
      case 3: out->interval = uint32_t(encp_Atoi(v)); break;
      // The setter names the same words in the same order; changing one list alone would swap the
      // meaning of the stored number.
      case 4: SetWord(out->format, v, {"MPEG4", "MJPEG"}); break;
      case 5: SetWord(out->output, v, {"FTP", "SD"}); break;
    }
  });
}

// The struct is cleared before the operation, so after a failed read the caller finds zeros and
// not old values.
int getPrePostSetting(ENCPCONFIG* cfg, ENCPPREPOST* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) { return ReadText(cfg, s, "/sysconf/conf.prepost", encp_ParsePrePostSetting, out); });
}

int setPrePostSetting(ENCPCONFIG* cfg, ENCPPREPOST* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  // Both values choose from two-word lists further down, so anything above 1 is turned away first.
  // This returns the bare code, without setting a message as the recording setter does.
  if (in->format > 1 || in->output > 1) return ENCP_CFG_ARGUMENT;
  // Both times are held to 5 to 10 before the entries are built, so 3 is sent as 5 and 12 as 10.
  Clamp(in->preTime, 5, 10);
  Clamp(in->postTime, 5, 10);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
    return EditEntries(cfg, s, "/sysconf/conf.prepost", "",
                       {{"AVI_ENABLE", Number(in->enable)},
                        {"AVI_PRE_TIME", Number(in->preTime)},
                        {"AVI_POST_TIME", Number(in->postTime)},
                        {"AVI_INTERVAL", Number(in->interval)},
                        {"AVI_FORMAT", WordOf(in->format, {"MPEG4", "MJPEG"})},
                        {"AVI_OUTPUT", WordOf(in->output, {"FTP", "SD"})}});
  });
}

void encp_ParseRecordSetting(std::string_view text, ENCPRECORD* out) {
  // CAP_SAVEPATH, at position 9, has no case and its value is ignored. It still has to stay in the
  // table, because CAP_OUTPUT is handled as case 10.
  static constexpr const char* kKeys[] = {"CAP_ENABLE",   "CAP_TRIG",     "CAP_EVENT_TYPE", "CAP_ACT_WEEKDAY",
                                          "CAP_START_TIME", "CAP_END_TIME", "CAP_DURATION",   "CAP_INTERVAL",
                                          "CAP_FNPFX",    "CAP_SAVEPATH", "CAP_OUTPUT"};
  // Unlike the other readers here, this one skips any line that holds a #, so a key that is
  // commented out does not count.
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, kEncpScanSkipComments, [&](int key, const char* v) {
    switch (key) {
      case 0: out->enable = uint8_t(encp_Atoi(v)); break;
      case 1: SetWord(out->trigger, v, {"TIMER", "EVENT"}); break;
      case 2: SetWord(out->eventType, v, {"DIN", "MOTION"}); break;
      // One digit per day, as in "1111100"; days missing at the end become 0.
      case 3: encp_ParseWeekdays(v, out->weekdays); break;
      case 4: encp_ParseTimeOfDay(v, &out->startHour, &out->startMinute); break;
      case 5: encp_ParseTimeOfDay(v, &out->endHour, &out->endMinute); break;
      case 6: out->duration = uint32_t(encp_Atoi(v)); break;
      case 7: out->interval = uint32_t(encp_Atoi(v)); break;
      case 8: encp_CopyText(out->filePrefix, sizeof out->filePrefix, v); break;
      case 10: SetWord(out->output, v, {"FTP", "SD"}); break;
    }
  });
}

int getRecordSetting(ENCPCONFIG* cfg, ENCPRECORD* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) { return ReadText(cfg, s, "/sysconf/conf.record", encp_ParseRecordSetting, out); });
}

// The checks run one after another and the first failure returns its own message. Nothing has been
// sent to the device by then.
int setRecordSetting(ENCPCONFIG* cfg, ENCPRECORD* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  // Comes before the weekdays are formatted, because the text form has room for a single digit per
  // day.
  ClampWeekdays(in->weekdays);
  if (in->trigger > 1) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The trigger type is not correct");
  if (in->eventType > 1) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The event type is not correct");
  // The time texts are built outside the lambda, which captures them by reference; they live until
  // encp_RunOperation has returned.
  std::string start = ClampedTime(in->startHour, in->startMinute);
  std::string end = ClampedTime(in->endHour, in->endMinute);
  if (in->output > 1) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The output type is not correct");
  // The prefix stands between the text's double quotes.
  if (!encp_PlainText(in->filePrefix, sizeof in->filePrefix, 34) || std::strchr(in->filePrefix, '"'))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
    // CAP_SAVEPATH is not among the pairs, just as the parser does not report it.
    return EditEntries(cfg, s, "/sysconf/conf.record", "\"",
                       {{"CAP_ENABLE", Number(in->enable)},
                        {"CAP_TRIG", WordOf(in->trigger, {"TIMER", "EVENT"})},
                        {"CAP_EVENT_TYPE", WordOf(in->eventType, {"DIN", "MOTION"})},
                        {"CAP_ACT_WEEKDAY", encp_FormatWeekdays(in->weekdays)},
                        {"CAP_START_TIME", start},
                        {"CAP_END_TIME", end},
                        {"CAP_DURATION", Number(in->duration)},
                        {"CAP_INTERVAL", Number(in->interval)},
                        {"CAP_FNPFX", ENCP_TEXT(in->filePrefix)},
                        {"CAP_OUTPUT", WordOf(in->output, {"FTP", "SD"})}});
  });
}

void encp_ParseFTPSetting(std::string_view text, ENCPFTP* out) {
  // BY_DATE and FILE_PREFIX are recognised but have no case, so their values go nowhere and the
  // setter does not name them either.
  static constexpr const char* kKeys[] = {"IP", "PORT", "USER", "PASS", "REMOTE_DIR", "BY_DATE", "FILE_PREFIX"};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    switch (key) {
      case 0: encp_CopyText(out->server, sizeof out->server, v); break;
      case 1: out->port = encp_Atoi(v); break;
      case 2: encp_CopyText(out->user, sizeof out->user, v); break;
      case 3: encp_CopyText(out->password, sizeof out->password, v); break;
      case 4: encp_CopyText(out->remoteDir, sizeof out->remoteDir, v); break;
    }
  });
}

int getFTPSetting(ENCPCONFIG* cfg, ENCPFTP* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) { return ReadText(cfg, s, "/sysconf/conf.ftp", encp_ParseFTPSetting, out); });
}

// Takes a const struct: nothing is clamped here, so a value is either sent as given or the call is
// refused.
int setFTPSetting(ENCPCONFIG* cfg, const ENCPFTP* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  // Length is tested first so that a word that is too long gets its own message. The limits count
  // characters without the terminator: a user of 15 passes, one of 16 is refused. strnlen keeps
  // the test inside the field even when it has no terminator.
  if (strnlen(in->remoteDir, sizeof in->remoteDir) > 31 || strnlen(in->password, sizeof in->password) > 15 ||
      strnlen(in->server, sizeof in->server) > 31 || strnlen(in->user, sizeof in->user) > 15)
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kOverLength);
  if (!encp_ShellSafeText(in->remoteDir, sizeof in->remoteDir, 31) || !encp_ShellSafeText(in->password, sizeof in->password, 15) ||
      !encp_ShellSafeText(in->server, sizeof in->server, 31) || !encp_ShellSafeText(in->user, sizeof in->user, 15))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
    // The port goes out as it stands, with no range check at this level.
    return EditEntries(cfg, s, "/sysconf/conf.ftp", "\"",
                       {{"IP", ENCP_TEXT(in->server)},
                        {"PORT", Number(in->port)},
                        {"USER", ENCP_TEXT(in->user)},
                        {"PASS", ENCP_TEXT(in->password)},
                        {"REMOTE_DIR", ENCP_TEXT(in->remoteDir)}});
  });
}

// The keys are lower case here and the scan is case-sensitive, so "Server" would not be found.
void encp_ParseSMTPSetting(std::string_view text, ENCPSMTP* out) {
  // "to" only where it starts a line: an address holding those two letters is no recipient.
  static constexpr const char* kKeys[] = {"^to", "from", "server", "port", "auth", "user", "password", "attach", "ssl"};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    switch (key) {
      case 0: encp_CopyText(out->to, sizeof out->to, v); break;
      case 1: encp_CopyText(out->from, sizeof out->from, v); break;
      case 2: encp_CopyText(out->server, sizeof out->server, v); break;
      case 3: out->port = encp_Atoi(v); break;
      // The flags are stored as numbers and not reduced to 0 or 1, so a 2 in the text stays 2.
      case 4: out->auth = uint8_t(encp_Atoi(v)); break;
      case 5: encp_CopyText(out->user, sizeof out->user, v); break;
      case 6: encp_CopyText(out->password, sizeof out->password, v); break;
      case 7: out->attach = uint8_t(encp_Atoi(v)); break;
      case 8: out->ssl = uint8_t(encp_Atoi(v)); break;
    }
  });
}

int getSMTPSetting(ENCPCONFIG* cfg, ENCPSMTP* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) { return ReadText(cfg, s, "/sysconf/conf.smtp", encp_ParseSMTPSetting, out); });
}

int setSMTPSetting(ENCPCONFIG* cfg, const ENCPSMTP* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  // Addresses may have 63 characters, the server 31, user and password 15. The character check
  // below repeats the same limits, so change both together.
  if (strnlen(in->password, sizeof in->password) > 15 || strnlen(in->to, sizeof in->to) > 63 ||
      strnlen(in->server, sizeof in->server) > 31 || strnlen(in->user, sizeof in->user) > 15 ||
      strnlen(in->from, sizeof in->from) > 63)
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kOverLength);
  if (!encp_ShellSafeText(in->password, sizeof in->password, 15) || !encp_ShellSafeText(in->to, sizeof in->to, 63) ||
      !encp_ShellSafeText(in->server, sizeof in->server, 31) || !encp_ShellSafeText(in->user, sizeof in->user, 15) ||
      !encp_ShellSafeText(in->from, sizeof in->from, 63))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kAllButType1, nullptr, &variant)) return r;
    // The keys must match those of the parser, apart from the ^ on "to", which is a mark for the
    // scan and not part of the key.
    return EditEntries(cfg, s, "/sysconf/conf.smtp", "",
                       {{"to", ENCP_TEXT(in->to)},
                        {"from", ENCP_TEXT(in->from)},
                        {"server", ENCP_TEXT(in->server)},
                        {"port", Number(in->port)},
                        {"auth", Number(in->auth)},
                        {"user", ENCP_TEXT(in->user)},
                        {"password", ENCP_TEXT(in->password)},
                        {"attach", Number(in->attach)},
                        {"ssl", Number(in->ssl)}});
  });
}

namespace {

// Entries of 0 lead to the two older texts and the 1 to the single newer one; the getter and the
// setter both branch on the variant selected from this table.
constexpr int kDDNSByType[5] = {kEncpNotNamed, 0, 0, 0, 1};
// The services' domains named in the comment lines of the newer text.
constexpr const char* kDynDnsDomain = "dyndns.example";
constexpr const char* kDdnsDomain = "ddns.example";

// Reads and joins the two texts of types 1 to 3 and reads them; the first failing read's code.
int ReadOldDDNS(ENCPCONFIG* cfg, SOCKET s, ENCPDDNS* out, int* interval) {
  // The second text is fetched only after the first has arrived, and both are parsed in one pass.
  // That works because their keys differ: the first uses upper-case DDNS_ names, the second
  // lower-case words.
  std::string first, second;
  if (int r = encp_GetText(cfg, s, "/etc/ddns.conf", &first)) return r;
  if (int r = encp_GetText(cfg, s, "/etc/dnip.conf", &second)) return r;
  encp_ParseDDNSSetting(0, JoinTexts(first, second), out, interval);
  return 0;
}

}  // namespace

// Variant 0 reads the joined older texts, any other value the newer one. The two tables give the
// same position different fields, so a case number is valid only for its own table.
void encp_ParseDDNSSetting(int variant, std::string_view text, ENCPDDNS* out, int* interval) {
  if (!variant) {
    static constexpr const char* kKeys[] = {"DDNS_ENABLE", "DDNS_TYPE", "DDNS_ID", "DDNS_PW", "DDNS_HD", "address",
                                            "port",        "id",        "passwd",  "host",    "interval"};
    encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
      switch (key) {
        // Anything but the exact word "false" counts as enabled, an empty value included.
        case 0: out->enable = std::strcmp(v, "false") != 0; break;
        // The older text holds the type as a number, the newer one as a word: 1 here corresponds
        // to "dyndns" there.
        case 1: out->type = uint8_t(encp_Atoi(v)); break;
        case 2: encp_CopyText(out->ddnsId, sizeof out->ddnsId, v); break;
        case 3: encp_CopyText(out->ddnsPassword, sizeof out->ddnsPassword, v); break;
        case 4: encp_CopyText(out->ddnsHandle, sizeof out->ddnsHandle, v); break;
        case 5: encp_CopyText(out->dnipAddress, sizeof out->dnipAddress, v); break;
        case 6: out->dnipPort = uint16_t(encp_Atoi(v)); break;
        case 7: encp_CopyText(out->dynUser, sizeof out->dynUser, v); break;
        case 8: encp_CopyText(out->dynPassword, sizeof out->dynPassword, v); break;
        case 9: encp_CopyText(out->dynHost, sizeof out->dynHost, v); break;
        // Only the older form has an interval, so variant 0 needs a valid pointer, while the newer
        // form leaves *interval as it was.
        case 10: *interval = encp_Atoi(v); break;
      }
    });
    return;
  }
  static constexpr const char* kKeys[] = {"DDNS_ENABLE", "DDNS_TYPE", "DYNDNS_USER", "DYNDNS_PASS",
                                          "DYNDNS_HOST", "DDNS_USER", "DDNS_PASS",   "DDNS_HANDLE"};
  // Comment lines are not skipped, but those the setter writes hold lower-case names and so match
  // none of these upper-case keys.
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    switch (key) {
      case 0: out->enable = std::strcmp(v, "false") != 0; break;
      case 1: SetWord(out->type, v, {"ddns", "dyndns"}); break;
      case 2: encp_CopyText(out->dynUser, sizeof out->dynUser, v); break;
      case 3: encp_CopyText(out->dynPassword, sizeof out->dynPassword, v); break;
      case 4: encp_CopyText(out->dynHost, sizeof out->dynHost, v); break;
      case 5: encp_CopyText(out->ddnsId, sizeof out->ddnsId, v); break;
      case 6: encp_CopyText(out->ddnsPassword, sizeof out->ddnsPassword, v); break;
      case 7: encp_CopyText(out->ddnsHandle, sizeof out->ddnsHandle, v); break;
    }
  });
}

int getDDNSSetting(ENCPCONFIG* cfg, ENCPDDNS* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kDDNSByType, nullptr, &variant)) return r;
    // The interval is read only because the parser delivers it; the getter does not pass it on to
    // the caller.
    int interval = 0;
    if (!variant) return ReadOldDDNS(cfg, s, out, &interval);
    std::string text;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.ddns", &text)) return r;
    encp_ParseDDNSSetting(1, text, out, &interval);
    return 0;
  });
}

int setDDNSSetting(ENCPCONFIG* cfg, const ENCPDDNS* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  if (strnlen(in->ddnsId, sizeof in->ddnsId) > 15 || strnlen(in->ddnsPassword, sizeof in->ddnsPassword) > 15 ||
      strnlen(in->dnipAddress, sizeof in->dnipAddress) > 31 || strnlen(in->dynHost, sizeof in->dynHost) > 31 ||
      strnlen(in->dynUser, sizeof in->dynUser) > 15 || strnlen(in->dynPassword, sizeof in->dynPassword) > 15)
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kOverLength);
  // The two host fields go through a host name check and the other texts through the character
  // check with a limit of 15.
  if (!encp_ShellSafeText(in->ddnsId, sizeof in->ddnsId, 15) ||
      !encp_ShellSafeText(in->ddnsPassword, sizeof in->ddnsPassword, 15) ||
      !encp_ShellSafeText(in->ddnsHandle, sizeof in->ddnsHandle, 15) ||
      !encp_ShellSafeText(in->dynUser, sizeof in->dynUser, 15) ||
      !encp_ShellSafeText(in->dynPassword, sizeof in->dynPassword, 15) || !encp_HostName(in->dnipAddress, sizeof in->dnipAddress) ||
      !encp_HostName(in->dynHost, sizeof in->dynHost))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  const char* enable = in->enable ? "true" : "false";
  // Used by the newer text alone; the older one writes in->type as a number.
  const char* type = WordOf(in->type, {"ddns", "dyndns"});
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kDDNSByType, nullptr, &variant)) return r;
    // The newer text is written whole, so nothing has to be read first. It has no place for
    // dnipAddress and dnipPort, which belong to the older form.
    if (variant)
      return encp_SetText(cfg, s, "/sysconf/conf.ddns",
                          Format("DDNS_ENABLE=%s\n\n# %s : dyndns\n# %s : ddns\nDDNS_TYPE=%s\n\n#for %s\n"
                                 "DYNDNS_USER=%s\nDYNDNS_PASS=%s\nDYNDNS_HOST=%s\n\n#for %s\n"
                                 "DDNS_USER=%s\nDDNS_PASS=%s\nDDNS_HANDLE=%s\n",
                                 enable, kDynDnsDomain, kDdnsDomain, type, kDynDnsDomain, ENCP_TEXT(in->dynUser),
                                 ENCP_TEXT(in->dynPassword), ENCP_TEXT(in->dynHost), kDdnsDomain, ENCP_TEXT(in->ddnsId),
                                 ENCP_TEXT(in->ddnsPassword), ENCP_TEXT(in->ddnsHandle)));
    // The older texts are read first just for the interval, which the caller's struct does not
    // supply. Without this read it would be written back as 0. A failed read returns before
    // anything is written, and the other values in current are not used.
    ENCPDDNS current{};
    int interval = 0;
    if (int r = ReadOldDDNS(cfg, s, &current, &interval)) return r;
    // The first text goes out before the second, and its failure stops the second from being sent.
    // Its values stand in double quotes, those of /etc/dnip.conf do not.
    if (int r = encp_SetText(cfg, s, "/etc/ddns.conf",
                             Format("DDNS_ENABLE=\"%s\"\nDDNS_TYPE=\"%d\"\nDDNS_ID=\"%s\"\nDDNS_PW=\"%s\"\nDDNS_HD=\"%s\"\n",
                                    enable, in->type, ENCP_TEXT(in->ddnsId), ENCP_TEXT(in->ddnsPassword),
                                    ENCP_TEXT(in->ddnsHandle))))
      return r;
    return encp_SetText(cfg, s, "/etc/dnip.conf",
                        Format("address=%s\nport=%d\nid=%s\npasswd=%s\nhost=%s\ninterval=%d\n", ENCP_TEXT(in->dnipAddress),
                               in->dnipPort, ENCP_TEXT(in->dynUser), ENCP_TEXT(in->dynPassword), ENCP_TEXT(in->dynHost),
                               interval));
  });
}
