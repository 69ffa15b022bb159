// Every reader of device input in the encp client over one input: the first 20 bytes as a CTRL
// header and the rest as an answer payload, and the whole input as a configuration text of each
// kind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encp/encp_classes.h"
#include "encp/encp_config.h"
#include "encp/encp_text.h"
#include "encp/encp_wire.h"
#include "../encp_class_readers.h"

// Runs the client's answer judges and text parsers over one input and traps where a result breaks
// a rule that can be checked from outside. The header and answer part needs 20 bytes, while the
// text parsers take an input of any length, even an empty one. Most calls have their results
// ignored: they are there to be executed on odd input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> all(data, size);
  if (size >= 20) {
    EncpHeader h = encp_DecodeHeader(std::span<const uint8_t, 20>(data, 20));
    // A header may yield no body length; one that it does yield must stay within kEncpMaxBody.
    auto body = encp_BodyLength(h);
    if (body && *body > kEncpMaxBody) __builtin_trap();
    auto payload = all.subspan(20);
    uint16_t type = 0;
    std::string text;
    encp_JudgeLoginAnswer(h.command, payload, &type);
    encp_JudgeGetAnswer(h.command, payload, &text);
    encp_JudgeSetAnswer(h.command, payload);
  }
  std::string input(reinterpret_cast<const char*>(data), size);

  for (const char* quote : {"", "\""}) {
    ENCPENTRYLIST list{};
    std::string text = input;
    encp_ParseEntries(&list, text, quote);
    std::string out;
    encp_FormatEntries(&list, &out);
    int n = 0;
    // The list is walked by its links after formatting, so a count that drifted from the chain
    // shows up here.
    for (const ENCPENTRY* e = list.first; e; e = e->next) ++n;
    if (n != list.count) __builtin_trap();
    encp_FreeEntries(&list);
  }

  static constexpr const char* kKeys[] = {"server_port", "port", "NAME=", "TIME="};
  encp_ScanKeys(input, kKeys, kEncpDelimitersA, kEncpScanDropLast, [](int, const char* v) {
    int h, m;
    encp_ParseTimeOfDay(v, &h, &m);
    uint8_t days[7];
    encp_ParseWeekdays(v, days);
    encp_Atoi(v);
  });
  int ports[4] = {};
  encp_ParsePortConfig(&ports[0], &ports[1], &ports[2], &ports[3], input);
  ENCPSECURITYEX filters{};
  encp_ParseIpFilters(&filters, input);
  ENCPEVENTRULES rules;
  encp_ParseEventRules(&rules, input, 50);
  for (int variant : {0, 1}) {
    std::vector<ENCPUSER> users;
    std::string kept;
    encp_ParseAccounts(variant, input, &users, &kept);
    for (const ENCPUSER& u : users)
      if (!memchr(u.name, 0, sizeof u.name) || !memchr(u.password, 0, sizeof u.password)) __builtin_trap();
    // The kept text is what the account parser leaves over from the input, so it can't be longer
    // than the input.
    if (kept.size() > input.size()) __builtin_trap();
  }

  if (!encp_test::EveryClassReaderKeepsItsBounds(input)) __builtin_trap();

  static ENCPCONFIG cfg;
  encp_ConfigInitialise(&cfg, "u", "p", "127.0.0.1", 1, 0);
  ENCPSTREAMCONFIG read{};
  encp_ParseStreamConfig(&cfg, &read, input);
  // The wanted record starts as a copy of the one just read, so the formatter gets two equal
  // records built from device text.
  ENCPSTREAMCONFIG want = read;
  std::string out;
  encp_FormatStreamConfig(&cfg, &out, &read, &want);
  return 0;
}
