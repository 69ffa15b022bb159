// The builds of the framework that share these sources. Each driver names the build it carries;
// the classes read what differs between builds from here instead of keeping one copy per build.
#pragma once

namespace fwb {

enum class Build {
  k2012,
  k2013,
  k2014,
  k2015,
  k2016,
  kFrameworkA2,  // the build between the two framework generations
};

struct BuildOptions {
  Build build = Build::k2015;
  // WS-Discovery: probes sent and the pause after each.
  int probeCount = 5;
  int probeIntervalMs = 500;
  // The last argument of the RTSP client's Open: the profile token text (2012 and 2013) or 0.
  bool openWithProfileToken = false;
  // No WS-Security and no device time: every SOAP request carries Basic, with its own header set,
  // in one attempt (2012).
  bool basicSoapOnly = false;
  // Stream profiles made from the model section's keys. Without them (2012) a model that does not
  // stream by ONVIF lists no profile (LoadProfiles E_NOTIMPL, the slots E_FAIL, the selector of
  // the capability slots a number that is never read); InitProfileCtrl keeps the login it is given
  // and reads only the profile marks of the model's own section, and each slot asks the model
  // section itself whether it streams by ONVIF.
  bool iniProfiles = true;
  // The driver's brand literal: where the framework would say "Generic" (the default of [brand]
  // name, and of manufacturer_name in the 2012 search; in the 2012 build also the base device's
  // name in front of every supported model). A driver of another brand sets its own.
  const char* brandLiteral = "Generic";
  // The generic class's search of 2012: UPnP only (search.method "ONVIF" refused), the results of
  // earlier searches kept, no model_name.partial_match, every text cut to its fixed field.
  bool upnpSearch2012 = false;
  // The ONVIF class's WS-Discovery of 2012: each ProbeMatches sender asked at the stored port with
  // the stored login, no manufacturer check, earlier results kept, no multicast interface chosen.
  bool onvifSearch2012 = false;
  // The CGI requests of the 2012 build: no [brand] authorization template, a method prefix without
  // a separator in parentheses (a POST or PUT body is always what follows the first '?'),
  // "Content-Length:%d" without the blank, and the older cut of a reply value.
  bool earlyCgi = false;
  // Model names of the 2012 build: the ".ini" sections [brand] and [model] are the alias tables
  // (no brand_empty_name), and no model_name.match test excludes a model.
  bool earlyModelNames = false;
  // CGI PTZ of the 2012 build: only HTTP 200 counts, a speed is stored for the next move without a
  // request of its own, no ptz.support key (InitPTZCtrl answers S_OK), the login as given.
  bool earlyPtz = false;

  // The model lists and the stream set-up of the 2012 build:
  // - supported models lose strlen(brandLiteral) + 3 characters in front, whatever [brand] name
  //   says; the ".inc" model map compares whole names; custom_brand is read from the ".ini" and
  //   defaults to 1 when the ".inc" exists; no rtsp.url.custom codec is listed.
  bool earlyModelLists = false;
  // - stream.method "ONVIF" streams without the host's command text and transport handed on;
  bool onvifStreamKeepsOwnChoice = false;
  // - image.method "ONVIF" runs the whole ONVIF stream set-up first (its result ignored);
  bool onvifImageFullSetup = false;
  // - only a named codec's key (MPEG4, MJPEG, H.264) gives the path, and then alone, even empty;
  //   no rtsp_url_<N> keys; the model section's rtp_transport_mode wins over the host's transport.
  bool codecKeyAlone = false;
  bool rtspUrlPerStream = true;
  bool iniTransportWins = false;

  static BuildOptions For(Build b) {
    BuildOptions o;
    o.build = b;
    o.openWithProfileToken = (b == Build::k2012 || b == Build::k2013);
    o.basicSoapOnly = (b == Build::k2012);
    o.iniProfiles = (b != Build::k2012);
    o.upnpSearch2012 = (b == Build::k2012);
    o.onvifSearch2012 = (b == Build::k2012);
    o.earlyCgi = o.earlyModelNames = o.earlyPtz = (b == Build::k2012);
    const bool early = (b == Build::k2012);
    o.earlyModelLists = early;
    o.onvifStreamKeepsOwnChoice = o.onvifImageFullSetup = o.codecKeyAlone = o.iniTransportWins = early;
    o.rtspUrlPerStream = !early;
    return o;
  }
};

}  // namespace fwb
