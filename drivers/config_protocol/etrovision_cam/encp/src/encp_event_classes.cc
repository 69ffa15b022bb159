// Event setting of the older devices, event inputs and event rules.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encp/encp_classes.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// The parser stores the position in this list as the trigger number, and Refused compares that
// number with the ENCP_TRIGGER constants, so the order here must match them. The same holds for
// kActions and the ENCP_ACTION constants.
constexpr const char* kTriggers[] = {"DIN", "MOTION", "TIMER", "NLOSS", "VLOSS", "PLOSS"};
constexpr const char* kActions[] = {"DOUT", "PTZ", "EMAIL", "STORAGE"};
// The position is the dinType value, so "Normal Close" is 1.
constexpr const char* kInputTypes[] = {"Normal Open", "Normal Close"};
constexpr int kSettingByType[5] = {0, 0, 0, 0, kEncpRefused};

// The range check keeps a number past the end of the list from reading outside it: trigger 6 is
// written as "NA".
const char* Word(unsigned v, std::span<const char* const> words) { return v < words.size() ? words[v] : "NA"; }

// Trigger and action pairs the devices cannot carry out.
bool Refused(uint8_t trigger, uint8_t action) {
  // DIN and MOTION reach the default and may be paired with all four actions. Of those four, NLOSS
  // is left with DOUT and STORAGE, VLOSS with DOUT and EMAIL, and PLOSS with EMAIL alone.
  switch (trigger) {
    case ENCP_TRIGGER_TIMER: return action == ENCP_ACTION_STORAGE;
    case ENCP_TRIGGER_NLOSS: return action == ENCP_ACTION_PTZ || action == ENCP_ACTION_EMAIL;
    case ENCP_TRIGGER_VLOSS: return action == ENCP_ACTION_PTZ || action == ENCP_ACTION_STORAGE;
    case ENCP_TRIGGER_PLOSS: return action == ENCP_ACTION_DOUT || action == ENCP_ACTION_PTZ || action == ENCP_ACTION_STORAGE;
    default: return false;
  }
}

}  // namespace

// From key 2 on, the keys alternate between a switch and its number, so one index formula serves
// both arrays. Key 9, motion_do_time, is odd and (9 - 2) / 2 is 3, which is motionDoTime in
// numbers; key 8 gives motionDoEnable in flags. Keep this pairing when adding keys.
void encp_ParseEventSetting(std::string_view text, ENCPEVENTSETTING* out) {
  static constexpr const char* kKeys[] = {
      "sensor_type=",          "server_port=",         "di_preset_enable=",    "di_preset_number=",
      "di_do_enable=",         "di_do_time=",          "motion_preset_enable=", "motion_preset_number=",
      "motion_do_enable=",     "motion_do_time=",      "period_event_enable=", "period_event_time=",
      "period_preset_enable=", "period_preset_number=", "period_do_enable=",   "period_do_time="};
  uint8_t* flags[] = {&out->diPresetEnable, &out->diDoEnable, &out->motionPresetEnable, &out->motionDoEnable,
                      &out->periodEventEnable, &out->periodPresetEnable, &out->periodDoEnable};
  uint32_t* numbers[] = {&out->diPresetNumber, &out->diDoTime, &out->motionPresetNumber, &out->motionDoTime,
                         &out->periodEventTime, &out->periodPresetNumber, &out->periodDoTime};
  encp_ScanKeys(text, kKeys, kEncpDelimitersC, 0, [&](int key, const char* v) {
    static constexpr const char* kSensor[] = {"0", "1"};
    if (key == 0) {
      // A word the list does not hold leaves sensorType unchanged.
      int i = encp_MatchWord(v, kSensor);
      if (i >= 0) out->sensorType = uint8_t(i);
    } else if (key >= 2) {
      int n = encp_Atoi(v);
      if (key % 2 == 0) *flags[(key - 2) / 2] = uint8_t(n);
      else *numbers[(key - 2) / 2] = uint32_t(n);
    }
  });
}

int getEventSetting(ENCPCONFIG* cfg, ENCPEVENTSETTING* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kSettingByType, "getEventSetting function doesn't support this product", &variant))
      return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, "/etc/event.conf", &text)) return r;
    encp_ParseEventSetting(text, out);
    return 0;
  });
}

// Writes the complete text from the struct, with server_port fixed at 1855. A caller that wants to
// change one value therefore has to read the setting first, as setEventInput and setEventRules do.
int setEventSetting(ENCPCONFIG* cfg, const ENCPEVENTSETTING* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kSettingByType, "setEventSetting function doesn't support this product", &variant))
      return r;
    return encp_SetText(
        cfg, s, "/etc/event.conf",
        Format("sensor_type=%d\nserver_port=1855\ndi_preset_enable=%d\ndi_preset_number=%d\ndi_do_enable=%d\ndi_do_time=%d\n"
               "motion_preset_enable=%d\nmotion_preset_number=%d\nmotion_do_enable=%d\nmotion_do_time=%d\n"
               "period_event_enable=%d\nperiod_event_time=%d\nperiod_preset_enable=%d\nperiod_preset_number=%d\n"
               "period_do_enable=%d\nperiod_do_time=%d\n",
               in->sensorType, in->diPresetEnable, int(in->diPresetNumber), in->diDoEnable, int(in->diDoTime),
               in->motionPresetEnable, int(in->motionPresetNumber), in->motionDoEnable, int(in->motionDoTime),
               in->periodEventEnable, int(in->periodEventTime), in->periodPresetEnable, int(in->periodPresetNumber),
               in->periodDoEnable, int(in->periodDoTime)));
  });
}

namespace {

// Variant 0 has no input text of its own and goes through /etc/event.conf; variant 1 uses
// /sysconf/conf.einput.
constexpr int kInputByType[5] = {kEncpNotNamed, 0, 1, 1, 1};

}  // namespace

// The NLossDevice value is handed back beside the struct, so that setEventInput can put it back
// into the text it writes.
void encp_ParseEventInput(std::string_view text, ENCPEVENTINPUT* out, std::string* lossDevice) {
  static constexpr const char* kKeys[] = {"DigitalInType", "PeriodicTime", "VideoLossTime", "NLossDevice", "IPChkAddr", "IPChkInterval"};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    switch (key) {
      case 0: {
        int i = encp_MatchWord(v, kInputTypes);
        if (i >= 0) out->dinType = uint8_t(i);
        break;
      }
      case 1: out->periodicTime = encp_Atoi(v); break;
      case 2: out->videoLossTime = encp_Atoi(v); break;
      // Keeps at most the first 31 characters.
      case 3: *lossDevice = std::string(v).substr(0, 31); break;
      case 4: encp_CopyText(out->ipCheckAddress, sizeof out->ipCheckAddress, v); break;
      case 5: out->ipCheckInterval = encp_Atoi(v); break;
    }
  });
}

int getEventInput(ENCPCONFIG* cfg, ENCPEVENTINPUT* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kInputByType, nullptr, &variant)) return r;
    // The older setting supplies just the input type and the period. The video loss time and the
    // address check stay at the zeros set above.
    if (variant == 0) {
      ENCPEVENTSETTING old{};
      if (int r = getEventSetting(cfg, &old)) return r;
      out->dinType = old.sensorType;
      out->periodicTime = int32_t(old.periodEventTime);
      return 0;
    }
    std::string text, lossDevice;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.einput", &text)) return r;
    encp_ParseEventInput(text, out, &lossDevice);
    return 0;
  });
}

// Validates the input, then rewrites the text that holds it. The checks run before the product is
// known, so videoLossTime must be 1 to 999 even for variant 0, which does not store it.
int setEventInput(ENCPCONFIG* cfg, const ENCPEVENTINPUT* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  if (in->dinType > 1) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "din_type format isn't correct");
  if (in->periodicTime < 1 || in->periodicTime > 86400) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "preiodic time must be 1~86400");
  if (in->videoLossTime < 1 || in->videoLossTime > 999) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "vloss time must be 1~999");
  // Fifteen characters still pass, enough for a dotted IPv4 address with three digits in all four
  // parts. The length count is bounded by the field size, so an unterminated field is not read
  // past its end.
  if (strnlen(in->ipCheckAddress, sizeof in->ipCheckAddress) > 15)
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "the address word length must less than 15");
  if (!encp_PlainText(in->ipCheckAddress, sizeof in->ipCheckAddress, 15)) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kInputByType, nullptr, &variant)) return r;
    if (variant == 0) {
      ENCPEVENTSETTING old{};
      // Read first so that the preset and output settings sharing this text go back unchanged.
      if (int r = getEventSetting(cfg, &old)) return r;
      old.sensorType = in->dinType;
      old.periodEventTime = uint32_t(in->periodicTime);
      return setEventSetting(cfg, &old);
    }
    std::string text, lossDevice;
    // The present text is fetched for its NLossDevice value, which the caller's struct does not
    // supply. If the fetch fails, nothing is written.
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.einput", &text)) return r;
    ENCPEVENTINPUT current{};
    encp_ParseEventInput(text, &current, &lossDevice);
    // Indexing kInputTypes directly relies on the dinType check at the top of the method.
    return encp_SetText(cfg, s, "/sysconf/conf.einput",
                        Format("# Event and Alarm types\n[DIN]\nDigitalInType=%s\n[TIMER]\nPeriodicTime=%d\n[VLOSS]\n"
                               "VideoLossTime=%d\n[NLOSS]\nNLossDevice=%s\n[IPCHECK]\nIPChkAddr=%s\nIPChkInterval=%d\n",
                               kInputTypes[in->dinType], in->periodicTime, in->videoLossTime, lossDevice.c_str(),
                               ENCP_TEXT(in->ipCheckAddress), in->ipCheckInterval));
  });
}

// Packs the enabled rules to the front of out and returns their number. With sections 1 and 3
// enabled and 2 disabled, they land in rules[0] and rules[1] and count is 2. The original section
// numbers are lost. slot is the entry being filled, and started tells that the entry has been
// enabled.
int encp_ParseEventRules(ENCPEVENTRULES* out, std::string_view text, int limit) {
  if (!out) return 0;
  // Keeps slot inside the rules array whatever limit the caller passes; a negative limit becomes 0
  // and yields no rules.
  limit = std::clamp(limit, 0, kEncpMaxEventRules);
  std::memset(out, 0, sizeof *out);
  int slot = 0;
  bool started = false;
  static constexpr const char* kKeys[] = {"Event_Rule", "Enable", "Trigger", "Action", "Param", "Debounce"};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    if (slot >= limit) return;
    ENCPEVENTRULE& r = out->rules[slot];
    switch (key) {
      case 0:
        // A new section moves on only if the previous one was enabled, so a disabled section
        // leaves its entry free for the next.
        if (started) ++slot, started = false;
        break;
      case 1:
        if (!std::strcmp(v, "true")) r.enable = 1, started = true;
        else if (!std::strcmp(v, "false")) r.enable = 0;
        break;
      case 2: case 3: {
        // The values of a section count only once its Enable=true has been seen, so Enable has to
        // come before them, as it does in the text setEventRules writes.
        if (r.enable != 1) break;
        int i = key == 2 ? encp_MatchWord(v, kTriggers) : encp_MatchWord(v, kActions);
        if (i >= 0) (key == 2 ? r.trigger : r.action) = uint8_t(i);
        break;
      }
      case 4: if (r.enable == 1) r.param = encp_Atoi(v); break;
      case 5: if (r.enable == 1) r.debounce = encp_Atoi(v); break;
    }
  });
  // The last enabled section has no header after it to advance slot, so it is added here. With
  // limit 6 and seven enabled sections, the seventh header has already moved slot to 6 and nothing
  // is added.
  out->count = slot + (started && slot < limit ? 1 : 0);
  return out->count;
}

namespace {
// Variant 0 translates rules to and from the older event setting, variant 1 uses a text of six
// sections, and variant 2 a text with as many sections as there are rules.
constexpr int kRulesByType[5] = {kEncpNotNamed, 0, 1, 1, 2};
}

int getEventRules(ENCPCONFIG* cfg, ENCPEVENTRULES* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kRulesByType, nullptr, &variant)) return r;
    if (variant == 0) {
      ENCPEVENTSETTING e{};
      if (int r = getEventSetting(cfg, &e)) return r;
      // Appends an enabled rule with debounce 0, or nothing. With diDoEnable 1, diDoTime 5 and the
      // other switches 0, the result is a single DIN to DOUT rule with param 5.
      auto add = [&](bool when, uint8_t trigger, uint8_t action, uint32_t param) {
        if (when) out->rules[out->count++] = {1, trigger, action, int32_t(param), 0};
      };
      add(e.diPresetEnable, ENCP_TRIGGER_DIN, ENCP_ACTION_PTZ, e.diPresetNumber);
      add(e.diDoEnable, ENCP_TRIGGER_DIN, ENCP_ACTION_DOUT, e.diDoTime);
      add(e.motionPresetEnable, ENCP_TRIGGER_MOTION, ENCP_ACTION_PTZ, e.motionPresetNumber);
      add(e.motionDoEnable, ENCP_TRIGGER_MOTION, ENCP_ACTION_DOUT, e.motionDoTime);
      // Timer rules need both the general period switch and their own switch.
      add(e.periodPresetEnable && e.periodEventEnable, ENCP_TRIGGER_TIMER, ENCP_ACTION_PTZ, e.periodPresetNumber);
      add(e.periodDoEnable && e.periodEventEnable, ENCP_TRIGGER_TIMER, ENCP_ACTION_DOUT, e.periodDoTime);
      return 0;
    }
    std::string text;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.event", &text)) return r;
    encp_ParseEventRules(out, text, variant == 1 ? 6 : kEncpMaxEventRules);
    return 0;
  });
}

// Normalises the enable values in the caller's struct, then either overlays the rules on the older
// setting or builds a new rule text.
int setEventRules(ENCPCONFIG* cfg, ENCPEVENTRULES* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  if (in->count < 0 || in->count > kEncpMaxEventRules) return ENCP_CFG_ARGUMENT;
  for (int i = 0; i < in->count; ++i)
    if (in->rules[i].enable > 1) in->rules[i].enable = 1;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kRulesByType, nullptr, &variant)) return r;
    if (variant == 0) {
      // The setting is rewritten whole: without the device's current values nothing is written.
      ENCPEVENTSETTING e{};
      if (int r = getEventSetting(cfg, &e)) return r;
      // A setting that no rule names keeps the device's value, so leaving a rule out does not
      // switch it off; pass it with enable 0 instead. If two rules name the same pair, the later
      // one wins. Pairs this setting has no field for are passed over.
      for (int i = 0; i < in->count; ++i) {
        const ENCPEVENTRULE& r = in->rules[i];
        uint32_t p = uint32_t(r.param);
        bool dout = r.action == ENCP_ACTION_DOUT, ptz = r.action == ENCP_ACTION_PTZ;
        if (r.trigger == ENCP_TRIGGER_DIN && dout) e.diDoEnable = r.enable, e.diDoTime = p;
        else if (r.trigger == ENCP_TRIGGER_DIN && ptz) e.diPresetEnable = r.enable, e.diPresetNumber = p;
        else if (r.trigger == ENCP_TRIGGER_MOTION && dout) e.motionDoEnable = r.enable, e.motionDoTime = p;
        else if (r.trigger == ENCP_TRIGGER_MOTION && ptz) e.motionPresetEnable = r.enable, e.motionPresetNumber = p;
        else if (r.trigger == ENCP_TRIGGER_TIMER && dout) e.periodEventEnable = 1, e.periodDoEnable = r.enable, e.periodDoTime = p;
        else if (r.trigger == ENCP_TRIGGER_TIMER && ptz)
          e.periodEventEnable = 1, e.periodPresetEnable = r.enable, e.periodPresetNumber = p;
      }
      return setEventSetting(cfg, &e);
    }
    // Variant 1 always gets six sections. With count 2, written is 2 and sections 3 to 6 receive
    // the disabled filler, which the parser does not count. For variant 2 both numbers equal
    // count.
    int sections = variant == 1 ? 6 : in->count;
    int written = std::min(in->count, sections);
    std::string text = "#Event and Alarm types\n";
    for (int n = 1; n <= sections; ++n) {
      if (n > written) {
        text += Format("[Event_Rule%d]\nEnable=false\nTrigger=NA\nAction=NA\nParam=1\nDebounce=0\nDelay=0\n", n);
        continue;
      }
      const ENCPEVENTRULE& r = in->rules[n - 1];
      // The pair is checked even when the rule is disabled. Returning here leaves the device
      // unchanged, because the text is sent only after the whole loop. The number in the message
      // counts from 1.
      if (Refused(r.trigger, r.action)) {
        char message[64];
        snprintf(message, sizeof message, "The Event Rule %d is not correct", n);
        return encp_Fail(cfg, ENCP_CFG_ARGUMENT, message);
      }
      text += Format("[Event_Rule%d]\nEnable=%s\nTrigger=%s\nAction=%s\nParam=%d\nDebounce=%d\nDelay=0\n", n,
                     r.enable == 1 ? "true" : "false", Word(r.trigger, kTriggers), Word(r.action, kActions), r.param,
                     r.debounce);
    }
    return encp_SetText(cfg, s, "/sysconf/conf.event", text);
  });
}
