// The web port and the first stream's port.
#include <cstring>

#include "common/reply_readers.h"
#include "encp/encp_classes.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// Variant 0 works on the two texts under /etc, variant 1 on those under /sysconf; both setting
// functions branch on this value.
constexpr int kByType[5] = {kEncpNotNamed, 0, 0, 0, 1};

// Reads the older web and stream server texts.
int ReadOld(ENCPCONFIG* cfg, SOCKET s, ENCPWEBCONFIG* web, ENCPWEBPORTS* ports) {
  // The two texts are joined and parsed in one pass, so a key is found whichever file holds it.
  // Nothing is parsed unless both reads succeed, and ports may be null when the caller wants only
  // the web values.
  std::string first, second;
  if (int r = encp_GetText(cfg, s, "/etc/web.conf", &first)) return r;
  if (int r = encp_GetText(cfg, s, "/etc/tcp_server.conf", &second)) return r;
  encp_ParseWebConfig(JoinTexts(first, second), web, ports);
  return 0;
}

}  // namespace

void encp_ParseWebConfig(std::string_view text, ENCPWEBCONFIG* web, ENCPWEBPORTS* ports) {
  static constexpr const char* kKeys[] = {"web_lang", "server_port", "port", "web_dir", "max_connect",
                                          "i_frame_interval", "sb_size", "ib_size", "ib_count", "allowGuest"};
  // Runs parallel to kKeys: index 4 is "max_connect" and points to maxConnect. The first four
  // slots are null because those keys are handled by name in the callback, so a key added to one
  // table needs its place in the other.
  int32_t* numbers[] = {nullptr, nullptr, nullptr, nullptr, &web->maxConnect, &web->iFrameInterval,
                        &web->sbSize, &web->ibSize, &web->ibCount, &web->allowGuest};
  encp_ScanKeys(text, kKeys, kEncpDelimitersA, 0, [&](int key, const char* v) {
    if (key == 0) encp_CopyText(web->webLang, sizeof web->webLang, v);
    else if (key == 3) encp_CopyText(web->webDir, sizeof web->webDir, v);
    else if (key == 1) { if (ports) ports->streamPort = uint16_t(encp_Atoi(v)); }
    else if (key == 2) { if (ports) ports->webPort = uint16_t(encp_Atoi(v)); }
    else *numbers[key] = encp_Atoi(v);
  });
}

void encp_ParseWebPorts(std::string_view webText, std::string_view streamText, ENCPWEBPORTS* out) {
  static constexpr const char* kKeys[] = {"ssl_port", "port"};
  encp_ScanKeys(webText, kKeys, kEncpDelimitersA, kEncpScanSkipComments, [&](int key, const char* v) {
    // Only "port" is stored; a value found under "ssl_port" is dropped.
    if (key == 1) out->webPort = uint16_t(encp_Atoi(v));
  });
  std::string stream(streamText);
  while (!stream.empty()) {
    std::string line = encp_PopLine(stream);
    const auto after = netdev::ValueAfter(line, "Port=");
    // The first letter must be P, so a line such as "#Port=80" is passed over. The loop runs on
    // after a match, which lets the last matching line win.
    if (line[0] != 'P' || !after) continue;
    char value[64] = {};
    encp_LastToken(value, *after, kEncpDelimitersA);
    out->streamPort = uint16_t(encp_Atoi(value));
  }
}

int getWebPortSetting(ENCPCONFIG* cfg, ENCPWEBPORTS* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kByType, nullptr, &variant)) return r;
    if (!variant) {
      // Filled only because the parser needs somewhere to put the web values; the caller gets the
      // ports alone.
      ENCPWEBCONFIG web;
      return ReadOld(cfg, s, &web, out);
    }
    std::string web, stream;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.web", &web)) return r;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.stream1", &stream)) return r;
    encp_ParseWebPorts(web, stream, out);
    return 0;
  });
}

int setWebPortSetting(ENCPCONFIG* cfg, const ENCPWEBPORTS* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kByType, nullptr, &variant)) return r;
    if (!variant) {
      ENCPWEBCONFIG w;
      // The old files are written back whole from parsed values, so a setting survives only if it
      // is both in the parser's table and in the formats below. The ports are not asked for, since
      // the caller's replace them.
      if (int r = ReadOld(cfg, s, &w, nullptr)) return r;
      if (int r = encp_SetText(cfg, s, "/etc/web.conf", Format("web_lang=%s\nport=%d\nweb_dir=%s\n", w.webLang, in->webPort, w.webDir)))
        return r;
      std::string text = Format("[tcp_server_info]\nserver_port=%d\nmax_connect=%d\n", in->streamPort, w.maxConnect);
      // One value decides for the whole group: a negative interval leaves out the buffer lines as
      // well.
      if (w.iFrameInterval >= 0)
        text += Format("i_frame_interval=%d\nsb_size==%d\nib_size=%d\nib_count=%d\n", w.iFrameInterval, w.sbSize, w.ibSize,
                       w.ibCount);
      text += Format("allowGuest=%d\n", w.allowGuest & 0xFF);
      return encp_SetText(cfg, s, "/etc/tcp_server.conf", text);
    }
    std::string ports;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.port", &ports)) return r;
    int web = 0, av1 = 0, av2 = 0, conf = 0;
    encp_ParsePortConfig(&web, &av1, &av2, &conf, ports);
    int wp = in->webPort, sp = in->streamPort;
    // The test comes before the first write, so a refused pair of ports leaves the device
    // unchanged.
    if (wp == conf || wp == sp || wp == av2 || sp == av2 || sp == conf) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The port is used");
    // Both texts are read before either is written.
    std::string texts[2];
    const char* paths[2] = {"/sysconf/conf.web", "/sysconf/conf.stream1"};
    for (int i = 0; i < 2; ++i)
      if (int r = encp_GetText(cfg, s, paths[i], &texts[i])) return r;
    // The key differs in case between the two files. The arrays paths, keys and values share one
    // index.
    const char* keys[2] = {"port", "Port"};
    int values[2] = {wp, sp};
    for (int i = 0; i < 2; ++i) {
      // Only one entry is changed and the list is formatted back. It is freed before the write,
      // whose early return would otherwise leak it.
      ENCPENTRYLIST list{};
      encp_ParseEntries(&list, texts[i], "");
      encp_SetEntryNumber(&list, keys[i], values[i]);
      std::string out;
      encp_FormatEntries(&list, &out);
      encp_FreeEntries(&list);
      if (int r = encp_SetText(cfg, s, paths[i], out)) return r;
    }
    return 0;
  });
}
