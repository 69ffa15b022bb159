// Event setting, event inputs and event rules against the fake.
#include "encp_classes_test.h"

namespace {

using EncpEventClasses = EncpClassWire;

// Builds one rule's section in the form the setter writes, with Delay fixed at 0.
std::string Section(int n, const char* enable, const char* trigger, const char* action, int param, int debounce) {
  return "[Event_Rule" + std::to_string(n) + "]\nEnable=" + enable + "\nTrigger=" + trigger + "\nAction=" + action +
         "\nParam=" + std::to_string(param) + "\nDebounce=" + std::to_string(debounce) + "\nDelay=0\n";
}

// Disabled rules are skipped and the enabled ones move up, so a rule's slot may differ from its
// section number. Text without a section header still counts as a rule, and a long tail of other
// characters does no harm to the count.
TEST(EncpEventRuleText, EnabledRulesArePacked) {
  struct Case {
    std::string text;
    // The limit caps the rules taken: three enabled sections with a limit of 2 give 2, not an
    // error.
    int limit, count;
  } cases[] = {
      {"#Event and Alarm types\n" + Section(1, "true", "DIN", "PTZ", 3, 1) + Section(2, "false", "NA", "NA", 1, 0) +
           Section(3, "true", "MOTION", "EMAIL", 0, 5),
       50, 2},
      {"", 50, 0},
      {"[Event_Rule1]\nEnable=true\n", 50, 1},
      {"[Event_Rule1]\nEnable=true\n[Event_Rule2]\nEnable=true\n[Event_Rule3]\nEnable=true\n", 2, 2},
      {"Enable=true\nTrigger=BOGUS\nParam=12ab\n" + std::string(5000, 'x'), 6, 1},
  };
  for (const Case& c : cases) {
    ENCPEVENTRULES rules;
    EXPECT_EQ(encp_ParseEventRules(&rules, c.text, c.limit), c.count) << c.text.substr(0, 40);
  }
  ENCPEVENTRULES rules;
  encp_ParseEventRules(&rules, cases[0].text, 50);
  EXPECT_EQ(rules.rules[1].trigger, ENCP_TRIGGER_MOTION);  // the former rule 3 in slot 1
  EXPECT_EQ(rules.rules[1].action, ENCP_ACTION_EMAIL);
  EXPECT_EQ(rules.rules[1].debounce, 5);
  EXPECT_EQ(rules.rules[0].param, 3);
  encp_ParseEventRules(&rules, cases[4].text, 6);
  // An unknown trigger word gives 0, and a number ends at its first other character, so 12ab is
  // 12; the rule itself is still counted.
  EXPECT_EQ(rules.rules[0].trigger, 0);
  EXPECT_EQ(rules.rules[0].param, 12);
  std::string many;
  // Sixty enabled rules exceed both limits, and the surplus is dropped.
  for (int i = 1; i <= 60; ++i) many += Section(i, "true", "DIN", "DOUT", i, 0);
  EXPECT_EQ(encp_ParseEventRules(&rules, many, 50), 50);
  EXPECT_EQ(encp_ParseEventRules(&rules, many, 6), 6);
}

TEST_F(EncpEventClasses, RulesOnTheNewerTexts) {
  ENCPEVENTRULES in{};
  in.count = 2;
  // The enable value 3 is deliberately not 1: the setter must turn it into 1 in the caller's
  // record and write true.
  in.rules[0] = {3, ENCP_TRIGGER_DIN, ENCP_ACTION_DOUT, 10, 2};
  in.rules[1] = {1, ENCP_TRIGGER_PLOSS, ENCP_ACTION_EMAIL, 0, 0};
  std::string two = Section(1, "true", "DIN", "DOUT", 10, 2) + Section(2, "true", "PLOSS", "EMAIL", 0, 0);
  struct Case {
    int type;
    std::string text;
  } cases[] = {
      {2, "#Event and Alarm types\n" + two + [] {
         std::string s;
         // Type 2 gets six sections whatever the count, so two rules are followed by four disabled
         // ones. Type 4 gets just the rules in use.
         for (int n = 3; n <= 6; ++n)
           s += "[Event_Rule" + std::to_string(n) + "]\nEnable=false\nTrigger=NA\nAction=NA\nParam=1\nDebounce=0\nDelay=0\n";
         return s;
       }()},
      {4, "#Event and Alarm types\n" + two},
  };
  for (const Case& c : cases) {
    device.SetProductType(c.type);
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_EVENT_RULES, &in), 0) << c.type;
    EXPECT_EQ(in.rules[0].enable, 1);
    EXPECT_EQ(Written("/sysconf/conf.event"), c.text) << c.type;
    ENCPEVENTRULES back;
    ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_EVENT_RULES, &back), 0);
    // The disabled padding of type 2 is skipped on reading, which is why both types give back 2.
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.rules[1].trigger, ENCP_TRIGGER_PLOSS);
  }
  struct Refusal {
    uint8_t trigger, action;
    // Some triggers can't be combined with some actions. NLOSS may switch an output but not send
    // mail, and TIMER may use PTZ but not STORAGE.
    bool refused;
  } pairs[] = {{ENCP_TRIGGER_PLOSS, ENCP_ACTION_DOUT, true},   {ENCP_TRIGGER_PLOSS, ENCP_ACTION_PTZ, true},
               {ENCP_TRIGGER_PLOSS, ENCP_ACTION_STORAGE, true}, {ENCP_TRIGGER_TIMER, ENCP_ACTION_STORAGE, true},
               {ENCP_TRIGGER_NLOSS, ENCP_ACTION_PTZ, true},     {ENCP_TRIGGER_NLOSS, ENCP_ACTION_EMAIL, true},
               {ENCP_TRIGGER_VLOSS, ENCP_ACTION_PTZ, true},     {ENCP_TRIGGER_VLOSS, ENCP_ACTION_STORAGE, true},
               {ENCP_TRIGGER_NLOSS, ENCP_ACTION_DOUT, false},   {ENCP_TRIGGER_TIMER, ENCP_ACTION_PTZ, false}};
  for (const Refusal& p : pairs) {
    ENCPEVENTRULES one{};
    one.count = 1;
    one.rules[0] = {1, p.trigger, p.action, 0, 0};
    size_t writes = Writes().size();
    EXPECT_EQ(setEventRules(&cfg, &one), p.refused ? -7 : 0) << int(p.trigger) << "/" << int(p.action);
    if (p.refused) {
      EXPECT_STREQ(cfg.errorText, "The Event Rule 1 is not correct");
      // A refused pair must not reach the device: the number of writes stays as it was.
      EXPECT_EQ(Writes().size(), writes);
    }
  }
}

// Type 1 has no rule list. Rules are derived from the enable flags of event.conf and turned back
// into them: di_preset_enable with number 4 becomes a DIN rule with param 4.
TEST_F(EncpEventClasses, OlderDevicesMapRulesAndInputsOntoTheSetting) {
  Texts(1, {{"/etc/event.conf", "sensor_type=1\nserver_port=1855\ndi_preset_enable=1\ndi_preset_number=4\n"
                                "motion_do_enable=1\nmotion_do_time=9\nperiod_event_enable=0\nperiod_do_enable=1\n"}});
  ENCPEVENTRULES rules;
  ASSERT_EQ(getEventRules(&cfg, &rules), 0);
  // Three outputs are enabled in the text, but period_event_enable is 0, so the period one gives
  // no rule.
  ASSERT_EQ(rules.count, 2);  // the timer rule needs the timer switched on
  EXPECT_EQ(rules.rules[0].trigger, ENCP_TRIGGER_DIN);
  EXPECT_EQ(rules.rules[0].param, 4);
  EXPECT_EQ(rules.rules[1].action, ENCP_ACTION_DOUT);

  // A single timer rule is set. It switches on period_event_enable and period_do_enable with time
  // 30, while the digital input and motion flags keep their values although no rule names them.
  rules.count = 1;
  rules.rules[0] = {1, ENCP_TRIGGER_TIMER, ENCP_ACTION_DOUT, 30, 0};
  ASSERT_EQ(setEventRules(&cfg, &rules), 0);
  EXPECT_EQ(Written("/etc/event.conf"),
            "sensor_type=1\nserver_port=1855\ndi_preset_enable=1\ndi_preset_number=4\ndi_do_enable=0\ndi_do_time=0\n"
            "motion_preset_enable=0\nmotion_preset_number=0\nmotion_do_enable=1\nmotion_do_time=9\n"
            "period_event_enable=1\nperiod_event_time=0\nperiod_preset_enable=0\nperiod_preset_number=0\n"
            "period_do_enable=1\nperiod_do_time=30\n");

  ENCPEVENTINPUT input{};
  ASSERT_EQ(getEventInput(&cfg, &input), 0);
  EXPECT_EQ(input.dinType, 1);
  input.dinType = 0;
  // This is the largest period allowed, so the upper limit itself must be accepted.
  input.periodicTime = 86400;
  input.videoLossTime = 1;
  ASSERT_EQ(setEventInput(&cfg, &input), 0);
  EXPECT_NE(Written("/etc/event.conf")->find("sensor_type=0\n"), std::string::npos);
  EXPECT_NE(Written("/etc/event.conf")->find("period_event_time=86400\n"), std::string::npos);

  // Without the current setting the rules are not written: the read's code, the text as it was.
  device.SetProductType(1);
  std::string before = *device.Text(1, "/etc/event.conf");
  // The setter has to read the current text first to keep the other lines; here that read is made
  // to fail.
  device.Plan("GETC", {netdev_test::EncpStep::Lfai("OVMX")});
  EXPECT_LT(setEventRules(&cfg, &rules), 0);
  EXPECT_EQ(device.Text(1, "/etc/event.conf"), before);

  device.SetProductType(4);
  ENCPEVENTSETTING setting;
  EXPECT_EQ(getEventSetting(&cfg, &setting), -8);
  EXPECT_STREQ(cfg.errorText, "getEventSetting function doesn't support this product");
}

TEST_F(EncpEventClasses, InputsOnTheNewerText) {
  Texts(4, {{"/sysconf/conf.einput", "# Event and Alarm types\n[DIN]\nDigitalInType=Normal Close\n[TIMER]\nPeriodicTime=60\n"
                                     "[VLOSS]\nVideoLossTime=5\n[NLOSS]\nNLossDevice=eth0\n[IPCHECK]\nIPChkAddr=10.0.0.1\n"
                                     "IPChkInterval=30\n"}});
  ENCPEVENTINPUT in{};
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_EVENT_INPUT, &in), 0);
  // Normal Close reads as 1, and 0 is written back as Normal Open.
  EXPECT_EQ(in.dinType, 1);
  EXPECT_EQ(in.periodicTime, 60);
  EXPECT_STREQ(in.ipCheckAddress, "10.0.0.1");
  in.dinType = 0;
  // Fifteen characters is the longest address accepted. Its form is not checked, so a row of ones
  // without dots is written as it stands.
  Put(in.ipCheckAddress, std::string(15, '1'));
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_SET_EVENT_INPUT, &in), 0);
  EXPECT_EQ(Written("/sysconf/conf.einput"),
            "# Event and Alarm types\n[DIN]\nDigitalInType=Normal Open\n[TIMER]\nPeriodicTime=60\n[VLOSS]\nVideoLossTime=5\n"
            "[NLOSS]\nNLossDevice=eth0\n[IPCHECK]\nIPChkAddr=111111111111111\nIPChkInterval=30\n");
  // The numbers lie just outside the limits: 0 and 86401 for the period, 0 and 1000 for the video
  // loss time. The address fails with 16 characters, and also with a line break, which would start
  // a new line in the text.
  struct Case {
    uint8_t din;
    int periodic, vloss;
    std::string address;
    const char* message;
  } cases[] = {
      {2, 60, 5, "a", "din_type format isn't correct"},
      {0, 0, 5, "a", "preiodic time must be 1~86400"},
      {0, 86401, 5, "a", "preiodic time must be 1~86400"},
      {0, 60, 0, "a", "vloss time must be 1~999"},
      {0, 60, 1000, "a", "vloss time must be 1~999"},
      {0, 60, 5, std::string(16, '1'), "the address word length must less than 15"},
      {0, 60, 5, "1.1\n[DIN]", "the word has a character the device can't keep"},
  };
  int connections = device.Connections();
  for (const Case& c : cases) {
    // Each case copies a record that was accepted above, so the listed values alone lead to the
    // refusal.
    ENCPEVENTINPUT bad = in;
    bad.dinType = c.din, bad.periodicTime = c.periodic, bad.videoLossTime = c.vloss;
    Put(bad.ipCheckAddress, c.address);
    EXPECT_EQ(setEventInput(&cfg, &bad), -7) << c.message;
    EXPECT_STREQ(cfg.errorText, c.message);
  }
  // The count is unchanged after all the cases, so these checks run before a connection is opened.
  EXPECT_EQ(device.Connections(), connections);
}

}  // namespace
