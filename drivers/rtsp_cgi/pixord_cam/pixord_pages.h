// What PiXORD cameras' CGI replies say, as pure readers, and the request texts of their PTZ and
// serial setup. The cameras answer one of two families: the sm.cgi family (key=value lists of
// /cgi-bin/admin/sm.cgi, settings through param.cgi) and the var.htm family (an HTML settings
// page, multimedia.cgi, comport.cgi, control.cgi, gpio.cgi).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "devbase/netdev_types.h"

namespace pixord {

// The state tables hold this many inputs and outputs; a camera naming more is held to it.
inline constexpr int kMaxDioPorts = 16;

// ---- identification ----
// The body (after the first empty line) starting "Brand.ProdModel=": the word after it, at most 31
// characters; nullopt without an empty line, the key at the body's start, or a word.
std::optional<std::string> ReadProdModel(std::string_view reply);
// The var.htm page: the model from the last two characters of the "manual_mac" value (90 "P4xx",
// 91 "P140x", any other "Unknow model"; nullopt without that value) and the "manual_rtspport"
// number. Values are read up to their closing quote, at most 31 characters.
struct VarHtmPage {
  std::optional<std::string> model;
  std::optional<int> rtspPort;
};
VarHtmPage ReadVarHtm(std::string_view page);

// The stream number after "(Stream " in a model text; nullopt without it or without a number.
std::optional<int> StreamOfModel(std::string_view model);

// ---- stream settings ----
// multimedia.cgi's reply: picture size from the resolution token (the NTSC column with
// "tv_standard=NTSC"; nullopt when "resolution=" is missing or empty), the frame rate ("fps=",
// nullopt when missing or not positive) and the codec ("&mode=": 1 for a value beginning "mpeg4",
// else 2; nullopt when missing).
struct MultimediaSettings {
  std::optional<std::pair<int, int>> size;
  std::optional<int> fps;
  std::optional<CODEC_TYPE> codec;
};
MultimediaSettings ReadMultimedia(std::string_view reply);

// The sm.cgi list for stream number stream (the keys of index stream - 1; 0 reads no stream
// keys): audio codec, picture size, codec, frame rate, RTSP port and the three session paths
// (SessionID, else SessionPath, else "v00" to "v02", each at most 63 characters). Size and codec
// start from the defaults given; a stream whose Enabled value is "no" keeps them.
struct SmStreamSettings {
  CODEC_TYPE audioCodec = static_cast<CODEC_TYPE>(0x700);
  int width = 0, height = 0;
  CODEC_TYPE codec = CODEC_UNKNOWN;
  std::optional<int> fps;
  std::optional<int> rtspPort;
  std::string sessionPaths[3];
};
SmStreamSettings ReadSmList(std::string_view reply, int stream, int defaultWidth, int defaultHeight,
                            CODEC_TYPE defaultCodec);

// The image reply: after the first empty line, four values in request order (saturation, hue,
// contrast, brightness), each up to its "<" and the next one five characters past that "<"
// ("<BR>" and a line end). A value that is no number is nullopt; so is every value past the end.
struct ImageValues {
  std::optional<int> saturation, hue, contrast, brightness;
};
ImageValues ReadImageValues(std::string_view reply);

// Input and output states of the sm.cgi list: counts from "Input.NbrOfInputs=" and
// "Output.NbrOfOutputs=" (held to 0..kMaxDioPorts; nullopt when missing), then for each port
// "Input.I%02d.Status=" / "Output.O%02d.Status=": "open" 0, "close" 1, any other value leaves the
// state as it was.
struct DioList {
  std::optional<int> inputCount, outputCount;
};
DioList ReadDioCounts(std::string_view reply);
void ReadDioStates(std::string_view reply, int inputCount, int outputCount, int* inputs, int* outputs);

// ---- requests ----
// The serial setup of the sm.cgi family from the host's four serial fields (protocol 1 PelcoD,
// 2 PelcoP, 3 Lilin, else Dynacolor; parity 1 Even, 2 Odd, else None).
std::string SerialSetupRequest(int protocol, int deviceId, int baudRate, int parity);
// The ptz.cgi request of the sm.cgi family with its own header lines ("&point=" only with a point).
std::string SmPtzRequest(std::string_view command, std::optional<int> point, std::string_view host);
// The control.cgi request of the var.htm family; parameter begins with "&".
std::string VarHtmPtzRequest(int ptzModel, std::string_view parameter);

}  // namespace pixord
