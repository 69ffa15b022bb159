// The builds of the framework classes: one record whose defaults are the current build (generation
// A's classes; framework B's 2015 build differs only in its reply cut), and one named row per build
// that names only what differs from it. A driver passes its row to the class
// it derives from; the classes read what differs between builds from here instead of keeping one copy
// per build. A new build is a new row below (and in the table test).
#pragma once

namespace generic {

// The variants of the cut of a value out of a reply (generic::CutReplyValue).
enum class ReplyCut {
  kGenerationA,     // a leading quote runs to the closing one; a missing end pattern fails
  kCgiProperty,     // generation A's cut of "<key>.cgi.getproperty" replies
  kSecondVersion,   // quotes only count with an end pattern
  kFrameworkB,      // quotes are part of the value
  kFrameworkB2012,  // nothing trimmed in front of the end pattern
  kOlderForm,       // framework B's older request form (image ranges)
};

}  // namespace generic

// Which ONVIF class the INI-driven class of the second version stands on.
enum class OnvifClass {
  kGenerationA,    // generation A's whole, relays, inputs and events included
  kSecondVersion,  // no digital I/O or events, generation B's SOAP exchange
};

struct BuildOptions {
  // ---- ONVIF (framework B's layer) ----
  // The last argument of the RTSP client's Open: the profile token text, else 0.
  bool openWithProfileToken = false;
  // No WS-Security and no device time: every SOAP request carries Basic, with its own header set,
  // in one attempt.
  bool basicSoapOnly = false;
  // WS-Discovery: each ProbeMatches sender asked at the stored port with the stored login, no
  // manufacturer check, earlier results kept, no multicast interface chosen.
  bool onvifSearch2012 = false;
  // No WS-Security and no device time, but the request goes out as built first and only an empty
  // or NotAuthorized reply is sent again with Basic.
  bool soapWithoutSecurity = false;
  // WS-Discovery as onvifSearch2012, but a non-empty [brand] manufacturer_name turns the maker check
  // on (the device listed under that name, a device that does not answer left out).
  bool onvifSearch2013 = false;
  // A SOAP reply's body starts at its first '<' (else at "<?xml").
  bool soapBodyFromFirstTag = false;
  // The second version's INI-driven class stands on this ONVIF class.
  OnvifClass onvifClass = OnvifClass::kGenerationA;
  // Each profile's video encoder configuration read whole (GetVideoEncoderConfigurationOptions
  // with the profile token, bitrate ranges) and written back (SetVideoEncoderConfiguration): the
  // settings text with bitrate and GOP, the codec list and capability slots, Reserved1 S_OK.
  bool encoderConfiguration = false;
  // WS-Discovery in onvif_cam's form: option / 1000 probes, GetDeviceInformation with [brand]
  // default_username and default_password, none to the makers of
  // exclude_device_from_request_on_search, the aliases only under the manufacturer check.
  bool onvifCamSearch = false;

  // ---- the INI-driven class: model names and lists ----
  // The driver's brand literal: where the framework would say "Generic" (the default of [brand]
  // name, and of manufacturer_name in framework B's 2012 search; with earlyModelLists also the base
  // device's name in front of every supported model). A driver of another brand sets its own.
  const char* brandLiteral = "Generic";
  // The ".ini" sections [brand] and [model] are the alias tables (no brand_empty_name), no
  // model_name.match test excludes a model, no model_name.partial_match.
  bool earlyModelNames = false;
  // custom_brand is read from the ".ini" and defaults to 1 when the ".inc" exists; no
  // rtsp.url.custom entry is listed; a supported model loses strlen(brandLiteral) + 3 characters
  // in front (else up to the first " - "); the ".inc" model map compares whole names (the model
  // mapped skips blanks and tabs after the comma).
  bool earlyModelLists = false;
  // A model section whose "default" is nonzero serves a model that matches no section: Connect,
  // InitPTZCtrl and InitProfileCtrl take the last such section, else model1 (PTZ included, which
  // otherwise keeps its section). The search and the identification keep matching only.
  bool defaultModelSection = false;
  // The generic class's search of framework B: UPnP only (search.method "ONVIF" refused), the
  // results of earlier searches kept, no model_name.partial_match, every text cut to its field.
  bool upnpSearch2012 = false;
  // No [brand] default_username / default_password: the host's login is used as given, an empty
  // one included.
  bool noDefaultLogin = false;
  // No "CUSTOM" model is listed for rtsp.url.custom.
  bool noCustomModels = false;
  // No model_name.partial_match, in identification or the search.
  bool noPartialMatch = false;
  // Identification ends with E_FAIL as soon as the camera's brand does not hold manufacturer_name,
  // before the model is asked.
  bool detectStopsOnForeignBrand = false;
  // Identification by ONVIF ends after the model step (no RTSP-port step), and a camera's RTSP port
  // of 0 is taken.
  bool detectRtspPortEarly = false;
  // The section the constructor makes current: "model1" (else none before Connect chooses one).
  bool startsAtFirstModel = false;

  // ---- the INI-driven class: CGI requests ----
  // No [brand] authorization template, a method prefix without a separator in parentheses (a POST
  // or PUT body is always what follows the first '?'), "Content-Length:%d" without the blank.
  bool earlyCgi = false;
  // The authorization template only joins a request that has a query.
  bool authTemplateNeedsQuery = false;
  // How the class's CGI value requests (CgiGetValue, and framework B's property reads) cut a value
  // out of the reply.
  generic::ReplyCut replyCut = generic::ReplyCut::kGenerationA;

  // ---- the INI-driven class: streams and profiles ----
  // An empty codec URL key still tries rtsp.url.custom.
  bool codecKeyFallsBackToCustom = true;
  // rtp_transport_mode of the model section when the host set no transport.
  bool transportFromIni = true;
  // "<url key>.cgi.getproperty" may replace a URL with the camera's answer.
  bool urlKeyFromCamera = true;
  // Stream profiles made from the model section's keys. Without them a model that does not stream
  // by ONVIF lists no profile (LoadProfiles E_NOTIMPL, the slots E_FAIL, the selector of the
  // capability slots a number that is never read); InitProfileCtrl keeps the login it is given and
  // reads only the profile marks of the model's own section, and each slot asks the model section
  // itself whether it streams by ONVIF.
  bool iniProfiles = true;
  // A model text that names no codec is no custom stream, and no "CUSTOM" profile is listed.
  bool noCustomStream = false;
  // The option ranges of a codec other than MJPEG have no quality line.
  bool qualityOnlyForMjpeg = false;
  // SetProfileSettings answers E_NOTIMPL for every model.
  bool profileSettingsNotImpl = false;
  // stream.method "ONVIF" streams without the host's command text handed on (its transport is);
  // image.method "ONVIF" runs the whole ONVIF stream set-up first (its result ignored); only a
  // named codec's key (MPEG4, MJPEG, H.264) gives the path, and then alone, even empty; no
  // rtsp_url_<N> keys; the model section's rtp_transport_mode wins over the host's transport.
  bool earlyStreamSetup = false;

  // ---- the INI-driven class: PTZ ----
  // ptz.method "ONVIF" hands PTZ to the ONVIF class.
  bool ptzMethodOnvif = true;
  // Only HTTP 200 counts, a speed is stored for the next move without a request of its own, no
  // ptz.support key (InitPTZCtrl answers S_OK), the login as given.
  bool earlyPtz = false;
  // The CGI PTZ worker asks a refused stop again after a pause that doubles from 100 ms up to 5 s
  // (else at every poll of its stop thread).
  bool ptzStopRetryBacksOff = false;
  // A stop the worker takes after its move was renewed is not sent (else it is).
  bool ptzStopSkipsRenewedMove = false;
};

// The rows. A driver names the one it carries (see the drivers' kBuild); build_rows_tests pins
// each driver's.
namespace builds {

// clang-format off
// Generation A's INI-driven class as it is.
inline constexpr BuildOptions kGenerationA{};

// The second version over generation A's whole ONVIF class, and over its own.
inline constexpr BuildOptions kSecondVersionOnGenerationA{
    .authTemplateNeedsQuery = true,
    .codecKeyFallsBackToCustom = false, .transportFromIni = false, .urlKeyFromCamera = false,
    .ptzMethodOnvif = false};
inline constexpr BuildOptions kSecondVersion{
    .onvifClass = OnvifClass::kSecondVersion,
    .authTemplateNeedsQuery = true,
    .codecKeyFallsBackToCustom = false, .transportFromIni = false, .urlKeyFromCamera = false,
    .ptzMethodOnvif = false};

// Framework A's 2018 build (forenix_cam).
inline constexpr BuildOptions k2018{.encoderConfiguration = true, .onvifCamSearch = true, .defaultModelSection = true};

// Framework B's builds.
inline constexpr BuildOptions kFrameworkB2015{
    .replyCut = generic::ReplyCut::kFrameworkB,
    .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
// The 2012 build under a brand literal of its own.
constexpr BuildOptions FrameworkB2012(const char* brandLiteral) {
  return {
      .openWithProfileToken = true, .basicSoapOnly = true, .onvifSearch2012 = true,
      .brandLiteral = brandLiteral, .earlyModelNames = true, .earlyModelLists = true, .upnpSearch2012 = true,
      .earlyCgi = true, .replyCut = generic::ReplyCut::kFrameworkB2012,
      .iniProfiles = false, .earlyStreamSetup = true,
      .earlyPtz = true, .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
}
inline constexpr BuildOptions kFrameworkB2012 = FrameworkB2012("Generic");
// messoa_cam_v3's: the 2012 build's search, stream set-up, CGI, value cut, names and PTZ, with
// INI profiles, no default login and its own identification; an ONVIF class without WS-Security.
inline constexpr BuildOptions kFrameworkB2013{
    .openWithProfileToken = true, .soapWithoutSecurity = true, .onvifSearch2013 = true,
    .earlyModelNames = true, .upnpSearch2012 = true,
    .noDefaultLogin = true, .noCustomModels = true, .noPartialMatch = true,
    .detectStopsOnForeignBrand = true, .detectRtspPortEarly = true,
    .earlyCgi = true, .replyCut = generic::ReplyCut::kFrameworkB2012,
    .noCustomStream = true, .qualityOnlyForMjpeg = true, .earlyStreamSetup = true,
    .earlyPtz = true, .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
// generic_cam's (the first of 2014): the 2012 search and stream set-up, no custom stream.
inline constexpr BuildOptions kFrameworkB2014{
    .openWithProfileToken = true, .upnpSearch2012 = true,
    .noCustomModels = true, .noPartialMatch = true,
    .replyCut = generic::ReplyCut::kFrameworkB,
    .noCustomStream = true, .profileSettingsNotImpl = true, .earlyStreamSetup = true,
    .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
// lilin_cam_v2's (the second of 2014): as generic_cam's, with the 2015 ONVIF stream, profile
// settings, and identification's early RTSP-port step.
inline constexpr BuildOptions kFrameworkB2014Lilin{
    .upnpSearch2012 = true,
    .noCustomModels = true, .noPartialMatch = true, .detectRtspPortEarly = true,
    .replyCut = generic::ReplyCut::kFrameworkB,
    .noCustomStream = true, .earlyStreamSetup = true,
    .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
// asoni_cam_v3's INI-driven class: "model1" first, generation A's quotes in property reads.
inline constexpr BuildOptions kFrameworkB2016{
    .startsAtFirstModel = true,
    .replyCut = generic::ReplyCut::kCgiProperty,
    .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
// hikvision_cam's: the 2015 INI-driven class over the ONVIF class of 2016.
inline constexpr BuildOptions kFrameworkB2016Onvif{
    .soapBodyFromFirstTag = true,
    .replyCut = generic::ReplyCut::kFrameworkB,
    .ptzStopRetryBacksOff = true, .ptzStopSkipsRenewedMove = true};
// clang-format on

}  // namespace builds
