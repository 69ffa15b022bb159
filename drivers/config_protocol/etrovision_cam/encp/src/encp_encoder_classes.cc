// The first stream's encoder and the settings of streams 1 and 2.
#include <cstring>

#include "encp/encp_classes.h"
#include "encp/encp_wire.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// The position is the product type. Variant 0 keeps the encoder in /etc/middle.conf, while variant
// 1, the last entry, keeps it in /sysconf/conf.stream1.
constexpr int kEncoderByType[5] = {kEncpNotNamed, 0, 0, 0, 1};
constexpr int kStreamByType[5] = {kEncpNotNamed, kEncpRefused, kEncpRefused, kEncpRefused, 0};
// Reading and writing /etc/middle.conf both check the codec word against this list, so a new codec
// has to be added here before either direction accepts it.
constexpr const char* kFourccs[] = {"DX50", "MP4S", "MPG2", "MPG1", "MJPG"};

std::string StreamPath(int stream) { return Format("/sysconf/conf.stream%d", stream); }

}  // namespace

// Fills out from the key=value text of /etc/middle.conf. A field whose key is absent keeps what
// the caller put there, which is why getEncoderSetting clears the struct first.
void encp_ParseMiddleConf(std::string_view text, ENCPSTREAMCONFIG* out) {
  static constexpr const char* kKeys[] = {"encode_type=", "video_resolution=", "i_frame_interval=", "vbr=",
                                          "bit_rate=",    "seq_type=",         "fps=",              "video_type="};
  // Runs parallel to kKeys, so a new key needs its field at the same position. Slot 0 is null
  // because the codec is a word, not a number, and is handled apart.
  int32_t* fields[] = {nullptr, &out->resolution, &out->gopSize, &out->fixedQuality,
                       &out->bitRate, &out->gopMode, &out->frameRate, &out->standard};
  // Only the line end goes: a text whose last line has none keeps its last value whole.
  encp_ScanKeys(text, kKeys, kEncpDelimitersC, 0, [&](int key, const char* v) {
    if (key == 0) {
      // A word outside kFourccs leaves codec as it was.
      if (encp_MatchWord(v, kFourccs) >= 0) out->codec = EncpCodeOf(v);
    } else {
      *fields[key] = encp_Atoi(v);
    }
  });
}

int getEncoderSetting(ENCPCONFIG* cfg, ENCPSTREAMCONFIG* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kEncoderByType, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, variant ? "/sysconf/conf.stream1" : "/etc/middle.conf", &text)) return r;
    if (variant) return encp_ParseStreamConfig(cfg, out, text);
    encp_ParseMiddleConf(text, out);
    return 0;
  });
}

// Variant 0 builds the text from the given struct and fixed values alone, without reading the
// device. Variant 1 reads the current stream first and formats the new text from both.
int setEncoderSetting(ENCPCONFIG* cfg, ENCPSTREAMCONFIG* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kEncoderByType, nullptr, &variant)) return r;
    if (!variant) {
      std::string word = EncpCodeText(in->codec);
      if (encp_MatchWord(word.c_str(), kFourccs) < 0) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "encodec type error");
      return encp_SetText(cfg, s, "/etc/middle.conf",
                          Format("[MIDDLE]\nencode_type=%s\nvideo_resolution=%d\ni_frame_interval=%d\nvbr=%d\nbit_rate=%d\n"
                                 "seq_type=%d\nfps=%d\nfilckerless=0\nvideo_type=%d\nallow_guest=128\n",
                                 word.c_str(), in->resolution, in->gopSize, in->fixedQuality, in->bitRate, in->gopMode,
                                 in->frameRate, in->standard));
    }
    ENCPSTREAMCONFIG current{};
    // This opens a second encp_RunOperation on the same cfg inside the running one, so that
    // function has to keep allowing nested use.
    if (int r = getEncoderSetting(cfg, &current)) return r;
    std::string text;
    if (int r = encp_FormatStreamConfig(cfg, &text, &current, in)) return r;
    return encp_SetText(cfg, s, "/sysconf/conf.stream1", text);
  });
}

// Parsing leaves part of the result in cfg->kept.stream, and the fields outside config are taken
// from there. If the product check or the fetch fails, out is left untouched.
int getStreamSetting(ENCPCONFIG* cfg, ENCPSTREAMSETTING* out, int stream) {
  if (!cfg) return ENCP_CFG_ARGUMENT;
  if (!out) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "ConfigStream is NULL");
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kStreamByType, nullptr, &variant)) return r;
    std::string text;
    if (int r = encp_GetText(cfg, s, StreamPath(stream), &text)) return r;
    ENCPSTREAMCONFIG config{};
    encp_ParseStreamConfig(cfg, &config, text);
    out->config = config;
    const ENCPSTREAMCURRENT& c = cfg->kept.stream;
    out->port = uint32_t(c.port);
    // The switch is kept as text, and exactly "true" counts as on.
    out->enable = FieldText(c.enable, sizeof c.enable) == "true";
    std::string_view format = FieldText(c.format, sizeof c.format);
    // A format other than these two leaves protocol as the caller passed it, because out is not
    // cleared here.
    if (format == "vsm") out->protocol = 1;
    else if (format == "rtp") out->protocol = 0;
    out->multicast = FieldText(c.multicast, sizeof c.multicast) == "true";
    out->multicastAddress = c.multicastAddr;
    out->multicastPort = c.multicastPort;
    out->multicastTTL = uint32_t(c.multicastTTL);
    return 0;
  });
}

// Reads the stream, overlays the request and writes the result back. The caller's struct can
// change on the way: stream 1 is forced on, and rtp sets multicast to 1 and fixedQuality to 0.
int setStreamSetting(ENCPCONFIG* cfg, ENCPSTREAMSETTING* in, int stream) {
  if (!cfg) return ENCP_CFG_ARGUMENT;
  if (!in) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "ConfigStream is NULL");
  if (stream != 1 && stream != 2) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "the stream number is not correct");
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kStreamByType, nullptr, &variant)) return r;
    ENCPSTREAMSETTING working{};
    // Has to come before the edits to cfg->kept.stream below, because it reloads that state from
    // the device. It also supplies the current config for the formatter.
    if (int r = getStreamSetting(cfg, &working, stream)) return r;
    std::string ports;
    if (int r = encp_GetText(cfg, s, "/sysconf/conf.port", &ports)) return r;
    int web = 0, av1 = 0, av2 = 0, conf = 0;
    encp_ParsePortConfig(&web, &av1, &av2, &conf, ports);
    int port = int(in->port);
    // A stream is compared with the other stream's port but not with its own, so stream 1 may keep
    // the av1 port while av2, web and conf are refused.
    if (port == conf || port == web || (stream == 1 ? port == av2 : port == av1))
      return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The port is used");
    if (stream == 1) in->enable = 1;
    ENCPSTREAMCURRENT& c = cfg->kept.stream;
    encp_CopyText(c.enable, sizeof c.enable, in->enable == 1 ? "true" : "false");
    // The same numbers as in getStreamSetting: 0 is rtp, 1 is vsm. Another value leaves the format
    // loaded from the device. The multicast address, port and TTL are taken over for rtp alone.
    if (in->protocol == 0) {
      encp_CopyText(c.format, sizeof c.format, "rtp");
      in->config.fixedQuality = 0;
      in->multicast = 1;
      encp_CopyText(c.multicast, sizeof c.multicast, "true");
      c.multicastAddr = in->multicastAddress;
      if (in->multicastPort < 0 || in->multicastPort > 65535)
        return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The Multicast Port is not valid");
      // The field is unsigned, so the cast turns values above 2147483647 negative: 4294967295
      // becomes -1 and is refused, while 0 passes.
      if (int32_t(in->multicastTTL) < 0) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The Multicast TTL is not valid");
      c.multicastPort = in->multicastPort;
      c.multicastTTL = int32_t(in->multicastTTL);
    } else if (in->protocol == 1) {
      encp_CopyText(c.format, sizeof c.format, "vsm");
    }
    c.port = port;
    std::string text;
    if (int r = encp_FormatStreamConfig(cfg, &text, &working.config, &in->config)) return r;
    return encp_SetText(cfg, s, StreamPath(stream), text);
  });
}
