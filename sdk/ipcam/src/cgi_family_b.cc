// CCgiCommandSetB: the command set of the cameras and recorders that answer GetCameraType.cgi.
// Replies are "key=value<br>" lists; behaviour follows the model type (the low byte of the type
// code), its type groups, the stream channel and the firmware version.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cgi_command_set.h"
#include "cgi_internal.h"
#include "cgi_replies.h"

using namespace cgi;

namespace {

using SetB = CCgiCommandSetB;

// ---- type groups ----

bool In(int type, std::initializer_list<int> group) {
  return std::find(group.begin(), group.end(), type) != group.end();
}
// GetVideo tests G1 to G5 in turn and the first match fixes the resolution masks. G6 to G8 cut
// across them: type 60 is in G1 and G8, and type 76 in G3 and G6.
bool G1(int t) { return In(t, {60, 71, 77, 78, 79, 80, 84, 85, 86, 87, 88, 122, 124, 126}); }
bool G2(int t) { return In(t, {61, 62, 63, 64, 67, 69, 72, 81, 83, 89, 123}); }
bool G3(int t) { return In(t, {68, 73, 74, 75, 76, 121, 125}); }
// These models report three motion areas; GetMotion gives one for the others.
bool G4(int t) { return In(t, {57, 58, 59}); }
// Models that take playback commands in place of recorder keys; Execute lets their keys through
// even without a known channel count.
bool G5(int t) { return t == 90 || t == 91; }
// Models with area zoom and a speed scale of 0 to 5, converted by the two speed tables below.
bool G6(int t) { return In(t, {61, 76, 80, 81}); }
// Models whose PTZ commands are "CMD=" words and whose protocol is fixed, so GetPtz answers for
// them without a request.
bool G7(int t) { return t == 93 || t == 94 || t == 95; }
// Models that GetVideo limits to codec 1 and for which GetPtz returns kCgiNoPtz.
bool G8(int t) { return In(t, {60, 64, 71, 84, 90, 91}); }

// ---- tables ----

constexpr int kPtzProtocolByModel[21] = {0,   -1,  -1, -1, -1, 1,  2,  4,  8,        16, 32,
                                         128, 256, -1, -1, -1, -1, -1, -1, 16777216, 64};
constexpr int kSpeedToHost[6] = {0, 1, 3, 5, 7, 9};
// Two neighbouring host speeds share one camera speed, so a speed can come back changed: host 4 is
// sent as 2, which kSpeedToHost reads as 3. Host 9 is sent as 5 and comes back as 9.
constexpr int kSpeedToCamera[10] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5};
// Position n belongs to quality bit 1 << n in this table and the next. The VBR numbers fall as n
// rises while the bitrates grow, which is why the two lookups compare in opposite directions.
constexpr int kVbrOfLevel[5] = {19, 14, 10, 7, 5};
constexpr int kBitrateOfLevel[5] = {64, 512, 1000, 2000, 3000};
// Resolution bit -> name; bits without a name never match.
constexpr const char* kResolutionNames[23] = {
    nullptr, "qqvga", "qqvga", "qcif",  "qcif",  nullptr, nullptr, "qvga", "cif", "cif",   nullptr, nullptr,
    "vga",   nullptr, nullptr, nullptr, nullptr, "vga",   "vga",   "d1",   "d1",  nullptr, "sxga"};

// A speed outside the table is passed on unchanged, in both directions.
int SpeedToCamera(int speed) { return speed >= 0 && speed <= 9 ? kSpeedToCamera[speed] : speed; }
int SpeedToHost(int speed) { return speed >= 0 && speed <= 5 ? kSpeedToHost[speed] : speed; }
// Zero is handled apart because __builtin_clz is undefined for it. A mask of 0x0A gives 3.
int HighestBit(uint32_t mask) { return mask ? 31 - __builtin_clz(mask) : -1; }

// ---- the text requests ----

enum class Kind { Get, GetSingle, Set, SetNoReply };
struct Request {
  int id;
  const char* path;
  Kind kind;
  bool channel;                   // getters: "path?CH=%d"; setters: the query starts "CH=%d&"
  std::span<const uint8_t> sent;  // setters: the fields sent, in order
};

// As in family A's table, these are field positions in the record's layout, listed in the order
// the query sends them.
constexpr uint8_t kSent4098[] = {1, 0, 3, 2};
constexpr uint8_t kSentOne[] = {0};
// Shared by three setters with four fields each: 4107, 4123 and 4125. Changing it for one changes
// all of them.
constexpr uint8_t kSent4107[] = {3, 2, 1, 0};
constexpr uint8_t kSent4107Plain[] = {1, 0};  // saturation or hue not offered
constexpr uint8_t kSent4109[] = {8, 5, 2, 1, 0, 6, 3, 7};
constexpr uint8_t kSent4111[] = {7, 6, 5, 4, 3, 2, 1, 0};
constexpr uint8_t kSent4113[] = {4, 3, 2, 1, 0};
constexpr uint8_t kSent4115[] = {2, 0, 1};
constexpr uint8_t kSent4117[] = {18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr uint8_t kSent4119[] = {4, 0, 1, 2, 3};
constexpr uint8_t kSent4121[] = {4, 3, 2, 1, 0};
constexpr uint8_t kSent4131[] = {5, 6, 4, 0, 2, 1, 3};

// A GetSingle row reads field 0 and reports a missing key as -18; a Get row reads all its fields
// and returns 0 even when some are absent. Set and SetNoReply currently take the same path in
// TextRequest.
constexpr Request kRequests[] = {
    {4097, "GetTime.cgi", Kind::Get, false, {}},
    {4098, "SetTime.cgi", Kind::Set, false, kSent4098},
    {4099, "GetName.cgi", Kind::GetSingle, false, {}},
    {4100, "SetName.cgi", Kind::Set, false, kSentOne},
    {4101, "GetVer.cgi", Kind::GetSingle, false, {}},
    {4102, "SetLanguage.cgi", Kind::Set, false, kSentOne},
    {4103, "GetLanguage.cgi", Kind::GetSingle, false, {}},
    {4106, "GetAdjust.cgi", Kind::Get, false, {}},
    {4107, "SetAdjust.cgi", Kind::Set, false, kSent4107},
    {4108, "GetMultimedia.cgi", Kind::Get, true, {}},
    {4109, "SetMultimedia.cgi", Kind::SetNoReply, true, kSent4109},
    {4110, "GetNetwork.cgi", Kind::Get, false, {}},
    {4111, "SetNetwork.cgi", Kind::SetNoReply, false, kSent4111},
    {4112, "GetPPPOE.cgi", Kind::Get, false, {}},
    {4113, "SetPPPOE.cgi", Kind::Set, false, kSent4113},
    {4114, "GetDDNS.cgi", Kind::Get, false, {}},
    {4115, "SetDDNS.cgi", Kind::Set, false, kSent4115},
    {4117, "SetMotionDetect.cgi", Kind::Set, true, kSent4117},
    {4118, "GetMail.cgi", Kind::Get, false, {}},
    {4119, "SetMail.cgi", Kind::Set, false, kSent4119},
    {4120, "GetFTP.cgi", Kind::Get, false, {}},
    {4121, "SetFTP.cgi", Kind::Set, false, kSent4121},
    {4122, "GetCCD.cgi", Kind::Get, false, {}},
    {4123, "SetCCD.cgi", Kind::Set, false, kSent4107},
    {4124, "GetUser.cgi", Kind::Get, false, {}},
    {4125, "SetUser.cgi", Kind::Set, false, kSent4107},
    {4129, "GetStatus.cgi", Kind::Get, false, {}},
    {4130, "GetPTZ.cgi", Kind::Get, true, {}},
    {4131, "SetPTZ.cgi", Kind::Set, true, kSent4131},
    {4132, "GetPDA.cgi", Kind::GetSingle, false, {}},
    {4133, "GetDVRCHANNEL.cgi", Kind::GetSingle, false, {}},
    {4135, "GetCameraType.cgi", Kind::GetSingle, false, {}},
    {4136, "GetStreamType.cgi", Kind::GetSingle, false, {}},
};

const Request* FindRequest(int id) { return FindById(kRequests, id); }
int ProtocolOfModelIndex(int index) { return cgi::ProtocolOfModelIndex(kPtzProtocolByModel, index); }
int ModelIndexOfProtocol(int protocol) { return cgi::ModelIndexOfProtocol(kPtzProtocolByModel, protocol); }

// Sends a setter's query ("CH=%d&" first for the channel-aware ones).
int SendSetter(SetB& set, CCamHttpClient& client, const char* path, bool channel,
               const std::optional<std::string>& built) {
  // The channel is put in front after the fields have been encoded, so its "=" and "&" stay plain.
  // A value that could not be encoded stops the request here.
  if (!built) return kCgiBadValue;
  std::string query = *built;
  if (channel) query = "CH=" + std::to_string(set.m_nChannel) + "&" + query;
  return client.HttpGetQuery(path, query.c_str());
}

// For channel 2, "GetPTZ.cgi" becomes "GetPTZ.cgi?CH=2". The channel is the one Execute copied
// from the camera record for this call.
int GetRequest(SetB& set, CCamHttpClient& client, const char* path, bool channel) {
  if (!channel) return client.HttpGet(path);
  const std::string withChannel = std::string(path) + "?CH=" + std::to_string(set.m_nChannel);
  return client.HttpGet(withChannel.c_str());
}

// Every text request of the table: getters read their fields, setters send theirs.
int TextRequest(SetB& set, CCamHttpClient& client, int* record) {
  const int id = RecordId(record);
  const Request* r = FindRequest(id);
  const auto layout = CgiTextLayout(id);
  if (!r) return kCgiUnknownCommand;
  switch (r->kind) {
    case Kind::Get:
    case Kind::GetSingle: {
      const int got = GetRequest(set, client, r->path, r->channel);
      if (got <= 0) return got;
      // Success is 1 on this path and 0 for the getters with several fields, so callers of RunText
      // test for a negative result and not for one particular value.
      if (r->kind == Kind::GetSingle)
        return ParseTagValue(client.GetResponse(), layout[0].key, FieldAt(record, layout, 0),
                             layout[0].width);
      ReadTagFields(client.GetResponse(), record, layout);
      return 0;
    }
    case Kind::Set:
    case Kind::SetNoReply: {
      // Starts as the row's own list and is replaced for one case of 4107: SetImage writes "33" as
      // saturation when the camera has neither setting.
      std::span<const uint8_t> sent = r->sent;
      // The camera offers no saturation or hue: only the two it has are set.
      if (id == 4107 && (FieldText(record, layout, 2) == "33" || FieldText(record, layout, 3) == "33"))
        sent = kSent4107Plain;
      return SendSetter(set, client, r->path, r->channel, QueryOfFields(record, layout, sent));
    }
  }
  return kCgiUnknownCommand;
}

int Reboot(SetB&, CCamHttpClient& client, int*) { return client.HttpGetQuery("Reboot.cgi", "RebootNow"); }
int FactoryDefault(SetB&, CCamHttpClient& client, int*) {
  return client.HttpGetQuery("SetFactoryDefault.cgi", "DefaultNow");
}

// 4116: the channel request unless an old firmware (below 1.06) on a model other than 57 and 59.
int GetMotionDetect(SetB& set, CCamHttpClient& client, int* record) {
  // The version comes from the client, where Execute has put it. With firmware 1.05, type 60 is
  // asked without a channel and type 57 with one; from 1.06 on each type gets the channel.
  const bool plain = client.GetFirmwareVersion() < 1.06 && set.m_nTypeCode != 57 && set.m_nTypeCode != 59;
  const int got = GetRequest(set, client, "GetMotionDetect.cgi", !plain);
  if (got <= 0) return got;
  ReadTagFields(client.GetResponse(), record, CgiTextLayout(4116));
  return 0;
}

// 4126: the name is sent even when empty.
int DeleteUser(SetB&, CCamHttpClient& client, int* record) {
  // Built by hand because the general query builder leaves out pairs with an empty value, and this
  // request needs "User=" in any case.
  const auto value = EncodedValue(FieldText(record, CgiTextLayout(4126), 0));
  if (!value) return kCgiBadValue;
  return client.HttpGetQuery("DelUser.cgi", ("User=" + *value).c_str());
}

// 4127 reads its keys by model generation.
constexpr std::string_view kGpioKeysNew[] = {"Input1_Status", "Input2_Status",   "Input_Interval",
                                             "Output_Mode",   "Output_Interval", "Output1",
                                             "Output2",       "Output3",         "Output4"};
// Each position names the same field as in the list above, so "COM1OUT" fills the same place as
// "Output1". GetIo relies on this and reads the fields by position without knowing the generation.
constexpr std::string_view kGpioKeysOld[] = {"Alarm1_Status", "Alarm2_Status", "Alarm_Interval",
                                             "COM_Module",    "COM_Interval",  "COM1OUT",
                                             "COM2OUT",       "COM3OUT",       "COM4OUT"};
int GetGpio(SetB& set, CCamHttpClient& client, int* record) {
  const int got = client.HttpGet("GetGPIO.cgi");
  if (got <= 0) return got;
  // The keys replace those of the layout: from type 57 on the newer names are used, below that the
  // older ones.
  ReadTagFields(client.GetResponse(), record, CgiTextLayout(4127),
                set.m_nTypeCode >= 57 ? std::span<const std::string_view>(kGpioKeysNew) : kGpioKeysOld);
  return 0;
}

// 4128: fields 1 interval, 2 mode, 4-7 states, 8-11 slides, 12-15 PT.
constexpr uint8_t kSentGpioNew[] = {11, 10, 9, 8, 7, 6, 5, 4, 2, 1};
// Runs in step with kSentGpioNew: the first key, "Out4Slide=", belongs to field 11 and the last,
// "Output_Interval=", to field 1. An entry added to one list needs its partner in the other.
constexpr std::string_view kGpioSetKeysNew[] = {
    "Out4Slide=", "Out3Slide=", "Out2Slide=", "Out1Slide=",   "Out4STA=",
    "Out3STA=",   "Out2STA=",   "Out1STA=",   "Output_Mode=", "Output_Interval="};
constexpr uint8_t kSentGpioOld[] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 2, 1};
// Also paired by position, with kSentGpioOld. The PT fields 12 to 15 exist just in this list, so
// newer models are never sent them.
constexpr std::string_view kGpioSetKeysOld[] = {
    "COM4PT=",    "COM3PT=",  "COM2PT=",  "COM1PT=",  "COM4Slide=", "COM3Slide=", "COM2Slide=",
    "COM1Slide=", "COM4STA=", "COM3STA=", "COM2STA=", "COM1STA=",   "COMModule=", "CInterval="};
int SetGpio(SetB& set, CCamHttpClient& client, int* record) {
  const auto layout = CgiTextLayout(4128);
  // The same boundary as in GetGpio, so reading and writing use the names of one generation. No
  // channel is sent.
  const bool newer = set.m_nTypeCode >= 57;
  return SendSetter(set, client, "SetGPIO.cgi", false,
                    newer ? QueryOfFields(record, layout, kSentGpioNew, kGpioSetKeysNew)
                          : QueryOfFields(record, layout, kSentGpioOld, kGpioSetKeysOld));
}

// 4134: the key text as "DVRControl=%s".
int SendDvrKey(SetB&, CCamHttpClient& client, int* record) {
  const auto value = EncodedValue(FieldText(record, CgiTextLayout(4134), 0));
  if (!value) return kCgiBadValue;
  return client.HttpGetQuery("SetDVRKey.cgi", ("DVRControl=" + *value).c_str());
}

// 4609: seconds since 1970 (UTC) and the disk number.
int GetRecordTime(SetB&, CCamHttpClient& client, int* record) {
  const int got = client.HttpGet("GetRecordTime.cgi");
  if (got <= 0) return got;
  auto* r = reinterpret_cast<CgiRecordTimes*>(record);
  char start[24], end[24], disk[24];
  const std::string_view reply = client.GetResponse();
  // The three results are not looked at: a missing key leaves its buffer an empty string, so the
  // conversions below still receive terminated text.
  ParseTagValue(reply, "record_start", start, sizeof start);
  ParseTagValue(reply, "record_end", end, sizeof end);
  ParseTagValue(reply, "record_hdd", disk, sizeof disk);
  r->start = RecordTimeOf(start);
  r->end = RecordTimeOf(end);
  r->disk = NumberOf(disk);
  return 0;
}

// 4610: the recorder's events into the caller's queue (each from malloc, freed by the caller).
int GetEvents(SetB&, CCamHttpClient& client, int* record) {
  auto* r = reinterpret_cast<CgiEventRequest*>(record);
  // Checked first, because the choice of "MASTER" or "SLAVE" below treats everything other than 0
  // as the second.
  if (r->which != 0 && r->which != 1) return kCgiBadValue;
  constexpr unsigned kRoom = 102400;
  std::string buffer(kRoom, '\0');
  // Goes in as the room in the buffer and is read afterwards as the size of the reply.
  unsigned size = kRoom;
  const int got = client.HttpGetToBuffer(r->which == 0 ? "GetEvent.cgi?MASTER" : "GetEvent.cgi?SLAVE",
                                         buffer.data(), &size);
  if (got <= 0) return got;
  // Without a queue the request is still made and its result returned, but the events are dropped.
  if (r->queue) {
    // The size is capped at 102399, one below the buffer's length, whatever the client reports.
    for (const CgiEventRecord& e :
         ParseEventReply(std::string_view(buffer.data(), std::min(size, kRoom - 1)))) {
      auto* copy = static_cast<CgiEventRecord*>(std::malloc(sizeof(CgiEventRecord)));
      // Running out of memory ends the copying; the events already queued stay there and the
      // result remains positive.
      if (!copy) break;
      *copy = e;
      r->queue->push_back(copy);
    }
  }
  return got;
}

// ---- generic commands ----

Handler<SetB> HandlerOf(int id);
// Runs the family's own request of a text record.
int RunText(SetB& set, CCamHttpClient& client, CgiTextRecord& record) {
  // Goes through the same lookup as Execute but keeps the client, the channel and the type of the
  // command in progress.
  const Handler<SetB> run = HandlerOf(RecordId(record.Data()));
  return run ? run(set, client, record.Data()) : kCgiUnknownCommand;
}

// Takes the first level whose VBR number is reached: 12 misses 19 and 14 but reaches 10, so the
// result is 1 << 2 = 4. Numbers below 5 fall past the table and give 32.
int QualityFromVbr(int vbr) {
  for (int n = 0; n < 5; ++n)
    if (vbr >= kVbrOfLevel[n]) return 1 << n;
  return 32;
}
// The bitrate must not exceed the level's figure: 800 is above 64 and 512 but within 1000, which
// gives 4. Anything over 3000 gives 32.
int QualityFromBitrate(int bitrate) {
  for (int n = 0; n < 5; ++n)
    if (bitrate <= kBitrateOfLevel[n]) return 1 << n;
  return 32;
}

int GetVideo(SetB& set, CCamHttpClient& client, int* record) {
  auto* v = reinterpret_cast<_tagCgiVideoSettings*>(record);
  CgiTextRecord media(4108);
  const int r = RunText(set, client, media);
  if (r < 0) return r;
  const int type = set.m_nTypeCode;
  const std::string compression = media.Get("Compression_Type");
  // The compression type decides which number the quality comes from: VBR for "1" or a missing
  // value, the bitrate for "0". Other values give quality 1.
  if (compression.empty() || compression == "1")
    v->quality = QualityFromVbr(NumberOf(media.Get("VBR")));
  else if (compression == "0")
    v->quality = QualityFromBitrate(NumberOf(media.Get("Bitrate")));
  else
    v->quality = 1;
  v->bitrate = NumberOf(media.Get("Bitrate"));
  v->frameRate = NumberOf(media.Get("Fps"));
  // The ">" is part of the key. Entries are separated by "<br>", so it ties the match to the start
  // of an entry and keeps a longer key that ends in "Mode" from being taken.
  const std::string mode = media.Get(">Mode");
  if (mode == "mpeg4") {
    v->codec = 1;
  } else if (mode == "mjpeg" || mode == "mjpge") {
    // Both spellings of the name are accepted. For this codec a usable Jpeg_Quality replaces the
    // quality worked out above: 5 becomes 1 << 4 = 16. The limit of 31 keeps the shift inside a
    // positive int.
    v->codec = 2;
    const int q = NumberOf(media.Get("Jpeg_Quality"));
    if (q >= 1 && q <= 31) v->quality = 1 << (q - 1);
  } else if (mode == "h264" || mode == "h.264") {
    v->codec = 4;
  } else {
    v->codec = 0;
  }
  const std::string format = media.Get(">Format");
  v->standard = format == "NTSC" ? 1 : format == "PAL" ? 2 : 0;

  // These defaults stand for type codes below 1 and for models that none of the branches below
  // names.
  int ntsc = 0x40842, pal = 0xA0104;
  if (type < 1) {
    v->codecs = 3;
  } else if (G1(type)) {
    ntsc = pal = 0x842;
  } else if (G2(type)) {
    ntsc = 0x50048;
  } else if (G3(type)) {
    ntsc = pal = 0x200842;
  } else if (G4(type)) {
    ntsc = 0x841;
    pal = type == 59 ? 0x902 : 0x842;
  } else if (G5(type)) {
    ntsc = 0x40000;
    pal = 0x80000;
  } else if (type == 161) {
    // The masks depend on the codec the camera is using now, so the mode has to be parsed before
    // this point.
    ntsc = pal = v->codec == 1 ? 0x844 : v->codec == 2 ? 0x400800 : 0;
  }
  v->ntscResolutions = ntsc;
  v->palResolutions = pal;
  if (type >= 1) {
    // The codecs field is a mask of the codec values: 1 mpeg4, 2 mjpeg, 4 h264. Types 62 and 63
    // report mjpeg as well from firmware 2.0 on, which is why the client must already know the
    // version.
    if (G8(type))
      v->codecs = 1;
    else if (type == 57 || type == 151)
      v->codecs = 7;
    else if (type == 62 || type == 63)
      v->codecs = client.GetFirmwareVersion() >= 2.0 ? 3 : 1;
    else if (type == 161)
      v->codecs = v->codec == 1 || v->codec == 2 ? v->codec : 0;
    else
      v->codecs = 3;
  }
  // Bits 0 to 4, one for each of the five levels in the VBR and bitrate tables.
  v->qualities = 31;

  std::string resolution = media.Get("Resolution");
  if (G3(type) && resolution == "d1") resolution = "sxga";
  // With an unknown standard nothing counts as offered, so no resolution can match below.
  const int offered = v->standard == 1 ? ntsc : v->standard == 2 ? pal : 0;
  for (int bit = 0; bit < 23; ++bit) {
    if (kResolutionNames[bit] && resolution == kResolutionNames[bit] && (offered & (1 << bit))) {
      v->resolution = 1 << bit;
      break;
    }
  }
  if (G5(type) || G7(type)) {
    v->qualities = 0;
    v->frameRates = 0;
  } else if ((G3(type) && v->resolution == 1 << 21) || (type == 161 && v->resolution == 1 << 22)) {
    v->frameRates = 0x3FC;
  } else {
    v->frameRates = 0x2108425C;
  }
  return 0;
}

int SetVideo(SetB& set, CCamHttpClient& client, int* record) {
  auto* v = reinterpret_cast<_tagCgiVideoSettings*>(record);
  CgiTextRecord media(4109);
  if (v->quality > 0) {
    // If several quality bits are set, the highest decides. The level is sent in three forms:
    // quality 8 gives n = 3, hence Jpeg_Quality 4, VBR 7 and Bitrate 2000. Above level 4 just
    // Jpeg_Quality is sent.
    const int n = HighestBit(static_cast<uint32_t>(v->quality));
    media.Set("Jpeg_Quality", std::to_string(n + 1));
    if (n <= 4) {
      media.Set("VBR", std::to_string(kVbrOfLevel[n]));
      media.Set("Bitrate", std::to_string(kBitrateOfLevel[n]));
    }
  }
  if (v->resolution > 0) {
    const int bit = HighestBit(static_cast<uint32_t>(v->resolution));
    if (bit <= 22 && kResolutionNames[bit]) media.Set("Resolution", kResolutionNames[bit]);
  }
  // An unknown codec stores an empty text, which the query leaves out, so the camera keeps its
  // mode.
  media.Set("Mode", v->codec == 1 ? "mpeg4" : v->codec == 2 ? "mjpeg" : v->codec == 4 ? "h264" : "");
  // The frame rate limit depends on the standard, so without a known standard neither Format nor
  // Fps is sent.
  if (v->standard == 1 || v->standard == 2) {
    media.Set("Format", v->standard == 1 ? "NTSC" : "PAL");
    const int limit = G3(set.m_nTypeCode) && v->resolution == 1 << 21 ? 10 : v->standard == 1 ? 30 : 25;
    if (v->frameRate > 0) {
      // The limited rate is written back, so the caller sees what was sent: 60 becomes 25 for
      // standard 2, and 1 becomes 3. Rates of 0 or below are not sent at all.
      v->frameRate = std::clamp(v->frameRate, 3, limit);
      media.Set("Fps", std::to_string(v->frameRate));
    }
  }
  return RunText(set, client, media);
}

int GetAudio(SetB& set, CCamHttpClient& client, int* record) {
  auto* a = reinterpret_cast<_tagCgiAudioSwitch*>(record);
  // Audio has no request of its own; the switch is one field of the multimedia reply that GetVideo
  // also reads.
  CgiTextRecord media(4108);
  const int r = RunText(set, client, media);
  if (r < 0) return r;
  a->enabled = media.Get("Audio") == "1" ? 1 : 0;
  return 0;
}

int SetAudio(SetB& set, CCamHttpClient& client, int* record) {
  auto* a = reinterpret_cast<_tagCgiAudioSwitch*>(record);
  // The new record is blank, and blank fields are left out of the query, so besides the channel
  // just the audio switch is sent and the video settings stay as they are.
  CgiTextRecord media(4109);
  media.Set("Audio", a->enabled > 0 ? "1" : "0");
  return RunText(set, client, media);
}

// Spreads the camera's levels over the host's 0 to 32; level 5 becomes 16, and anything outside 0
// to 9 becomes 32.
int LevelToScale(int level) {
  static constexpr int kScale[10] = {0, 4, 7, 10, 13, 16, 19, 22, 25, 28};
  return level >= 0 && level <= 9 ? kScale[level] : 32;
}
// Finds the first range whose upper end is not exceeded. The bounds are chosen so that levels 0 to
// 10 survive the way through LevelToScale and back: level 4 becomes 13, and 13 falls under 14,
// which is level 4 again.
int ScaleToLevel(int v) {
  static constexpr int kUpper[11] = {2, 5, 8, 11, 14, 16, 19, 22, 25, 28, 32};
  for (int l = 0; l < 11; ++l)
    if (v <= kUpper[l]) return l;
  return 10;
}

int GetImage(SetB& set, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiImageAdjust*>(record);
  CgiTextRecord adjust(4106);
  const int r = RunText(set, client, adjust);
  if (r < 0) {
    m->brightness = m->contrast = m->saturation = m->hue = 16;
    return r;
  }
  const int b = NumberOf(adjust.Get("Brightness")), c = NumberOf(adjust.Get("Contrast"));
  // Without a known type the numbers are taken over unscaled. The 33 lies just outside the 0 to 32
  // range and marks saturation and hue as not available; SetImage looks for that same value.
  if (set.m_nTypeCode < 1) {
    m->brightness = b;
    m->contrast = c;
    m->saturation = m->hue = 33;
    return 0;
  }
  m->brightness = LevelToScale(b);
  m->saturation = LevelToScale(NumberOf(adjust.Get("Saturation")));
  m->hue = LevelToScale(NumberOf(adjust.Get("Hue")));
  // Contrast has four steps here. The chosen values lead back to their step when SetImage divides
  // them by 8: 11 gives 1, 16 gives 2, and 32 gives 4, which is cut to 3.
  m->contrast = c == 0 ? 0 : c == 1 ? 11 : c == 2 ? 16 : 32;
  return 0;
}

int SetImage(SetB& set, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiImageAdjust*>(record);
  CgiTextRecord adjust(4107);
  auto inRange = [](int v) { return v >= 0 && v <= 32; };
  // The marker from GetImage in either field selects the unscaled path, the counterpart of the one
  // for unknown types.
  if (m->saturation == 33 || m->hue == 33) {
    if (inRange(m->brightness)) adjust.Set("Brightness", std::to_string(m->brightness));
    if (inRange(m->contrast)) adjust.Set("Contrast", std::to_string(m->contrast));
    // Tells the request to leave saturation and hue out.
    adjust.Set("Saturation", "33");
  } else {
    // The converted levels are stored in the caller's record, so it no longer holds host values
    // after the call. Values outside 0 to 32 are skipped and their settings left out of the
    // request.
    for (auto [key, value] : {std::pair<const char*, int32_t*>{"Brightness", &m->brightness},
                              {"Saturation", &m->saturation},
                              {"Hue", &m->hue}}) {
      if (!inRange(*value)) continue;
      *value = ScaleToLevel(*value);
      adjust.Set(key, std::to_string(*value));
    }
    if (inRange(m->contrast)) {
      m->contrast = m->contrast / 8 > 3 ? 3 : m->contrast / 8;
      adjust.Set("Contrast", std::to_string(m->contrast));
    }
  }
  return RunText(set, client, adjust);
}

int GetMotion(SetB& set, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiMotionSettings*>(record);
  CgiTextRecord motion(4116);
  const int r = GetMotionDetect(set, client, motion.Data());
  // On failure each area gets sensitivity 5; the other members keep what the caller passed in.
  if (r < 0) {
    for (int i = 0; i < 3; ++i) m->sensitivity[i] = 5;
    return r;
  }
  for (int i = 0; i < 3; ++i) {
    const std::string md = "md" + std::to_string(i + 1) + "_";
    m->enabled[i] = NumberOf(motion.Get(md + "ena")) > 0 ? 1 : 0;
    // The corner order ulr, ulc, lrr, lrc must match the one in SetMotion, because the record
    // holds nothing but positions.
    m->rect[i][0] = NumberOf(motion.Get(md + "ulr"));
    m->rect[i][1] = NumberOf(motion.Get(md + "ulc"));
    m->rect[i][2] = NumberOf(motion.Get(md + "lrr"));
    m->rect[i][3] = NumberOf(motion.Get(md + "lrc"));
    m->sensitivity[i] = NumberOf(motion.Get("level_sen" + std::to_string(i + 1)));
  }
  // All three areas are read in any case; this number says how many of them the model offers.
  m->areaCount = G4(set.m_nTypeCode) ? 3 : 1;
  m->minSensitivity = 1;
  m->maxSensitivity = 10;
  return 0;
}

int SetMotion(SetB& set, CCamHttpClient& client, int* record) {
  auto* m = reinterpret_cast<_tagCgiMotionSettings*>(record);
  CgiTextRecord motion(4117);
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const std::string md = "md" + std::to_string(i + 1) + "_";
    // A switched-off area sends just its "0". Its corners and sensitivity stay blank and are left
    // out of the query.
    if (!m->enabled[i]) {
      motion.Set(md + "ena", "0");
      continue;
    }
    any = true;
    motion.Set(md + "ena", "1");
    motion.Set(md + "ulr", std::to_string(m->rect[i][0]));
    motion.Set(md + "ulc", std::to_string(m->rect[i][1]));
    motion.Set(md + "lrr", std::to_string(m->rect[i][2]));
    motion.Set(md + "lrc", std::to_string(m->rect[i][3]));
    motion.Set("level_sen" + std::to_string(i + 1), std::to_string(m->sensitivity[i]));
  }
  // The overall switch follows from the areas: one enabled area is enough to turn detection on.
  motion.Set("md_enable", any ? "1" : "0");
  return RunText(set, client, motion);
}

int GetPtz(SetB& set, CCamHttpClient& client, int* record) {
  auto* p = reinterpret_cast<_tagCgiPtzSettings*>(record);
  const int type = set.m_nTypeCode;
  // Answered before the record is touched, so for these models it keeps its old contents.
  if ((type >= 30 && type <= 39) || G8(type) || In(type, {67, 68, 75, 77, 83})) return kCgiNoPtz;
  p->protocol = p->deviceId = p->baudRate = p->speed = 0;
  std::memset(p->names, 0, sizeof p->names);
  p->protocols = 0;
  // These models need no request: the one protocol is both the current and the only offered one,
  // and the rest stays at the zeros set above.
  if (G7(type)) {
    p->protocol = p->protocols = 0x400000;
    return 0;
  }
  const int got = GetRequest(set, client, "GetPTZ.cgi", true);
  if (got <= 0) return got;
  const std::string_view reply = client.GetResponse();
  // One buffer serves all four keys. A missing key empties it, so a number read earlier cannot be
  // taken for the next one.
  char value[12];
  ParseTagValue(reply, "PTZModel", value, sizeof value);
  p->protocol = ProtocolOfModelIndex(NumberOf(value));
  ParseTagValue(reply, "PTZID", value, sizeof value);
  p->deviceId = NumberOf(value);
  ParseTagValue(reply, "PTZBaudrate", value, sizeof value);
  p->baudRate = NumberOf(value);
  ParseTagValue(reply, "PTZSpeed", value, sizeof value);
  p->speed = NumberOf(value);
  ReadPointNames(reply, p->names);
  // The protocol derived from the reply is replaced with the one fixed for the model, and the
  // camera's speed is converted, for example 3 to 5.
  if (type == 61 || type == 76 || type == 80 || type == 81) {
    p->protocol = p->protocols = type == 81 ? 256 : 128;
    p->speed = SpeedToHost(p->speed);
  } else {
    // 0x100007D is the usual 125 plus 16777216, the protocol at index 19 of the model table.
    p->protocols = type == 63 ? 0x100007D : 125;
  }
  return 0;
}

// Area zoom: the picture point becomes pan and tilt steps from the picture's centre.
int AreaZoom(SetB& set, CCamHttpClient& client, const _tagCgiPtzCommand& c) {
  if (!G6(set.m_nTypeCode)) return kCgiBadValue;
  // The record's members carry other things for this action: protocol and deviceId are the
  // picture's width and height, baudRate and speed the point. The 64-bit type keeps the products
  // below from overflowing.
  const int64_t w = c.protocol, h = c.deviceId, x = c.baudRate, y = c.speed;
  if (w <= 0 || h <= 0 || x > w || y > h) return kCgiBadValue;
  // The full width spans 42 steps and the height 35, half to each side. In a 640 by 480 picture
  // the point 480,120 gives pan 10 and tilt -8, as division cuts towards zero, and the query ends
  // in "Up860=8&Right860=10&Dir=GoUpRight".
  const int64_t pan = (x - w / 2) * 42 / w, tilt = (y - h / 2) * 35 / h;
  char query[128];
  const char* vertical = tilt < 0 ? "Up" : "Down";
  const char* horizontal = pan < 0 ? "Left" : "Right";
  std::snprintf(query, sizeof query, "CH=%d&%s860=%lld&%s860=%lld&Dir=Go%s%s", set.m_nChannel, vertical,
                static_cast<long long>(tilt < 0 ? -tilt : tilt), horizontal,
                static_cast<long long>(pan < 0 ? -pan : pan), vertical, horizontal);
  return client.HttpGetQuery("SetPTZ.cgi", query);
}

// Null tells PtzAction that the action has no plain word; it then tries the two preset actions
// before refusing.
const char* RecorderPtzWord(int action) {
  switch (action) {
    case kPtzUp:
      return "UP";
    case kPtzDown:
      return "DOWN";
    case kPtzLeft:
      return "LEFT";
    case kPtzRight:
      return "RIGHT";
    case kPtzHome:
      return "HOME";
    case kPtzZoomIn:
      return "ZOOMIN";
    case kPtzZoomOut:
      return "ZOOMOUT";
    case kPtzPanStart:
      return "AUTOPAN";
    case kPtzPanStop:
      return "PANSTOP";
    default:
      return nullptr;
  }
}

constexpr const char* kDirOfAction[] = {
    "Up",        "Down",      "Left",     "Right",   "UpLeft",      "UpRight",   "DownLeft",
    "DownRight", "Home",      nullptr,    "ZoomIn",  "ZoomOut",     "FocusNear", "FocusFar",
    "IRISLarge", "IRISSmall", "PanStart", "PanStop", "PatrolStart", "PatrolStop"};  // actions 4 to 23 (13 is
                                                                                    // the area zoom)
constexpr const char* kOsdDir[] = {"OSD_Menu", "OSD_Exit", "OSD_Select", "OSD_Confirm",
                                   "OSD_Up",   "OSD_Down", "OSD_Left",   "OSD_Right"};

int PtzAction(SetB& set, CCamHttpClient& client, int* record) {
  auto* c = reinterpret_cast<_tagCgiPtzCommand*>(record);
  const int type = set.m_nTypeCode;
  const int action = c->action;
  // These models leave here and never reach the PTZ record below. Going to point 3 on channel 0
  // sends "CH=0&CMD=GOPRESET&POINTER=3".
  if (G7(type)) {
    std::string word;
    if (const char* w = RecorderPtzWord(action))
      word = w;
    else if (action == kPtzGoPoint || action == kPtzStorePoint)
      word = std::string(action == kPtzGoPoint ? "GOPRESET" : "SETPRESET") +
             "&POINTER=" + std::to_string(c->point);
    else
      return kCgiBadValue;
    return client.HttpGetQuery("SetPTZ.cgi",
                               ("CH=" + std::to_string(set.m_nChannel) + "&CMD=" + word).c_str());
  }
  // Must stay ahead of the range test for movements: kDirOfAction has a null pointer at this
  // action.
  if (action == kPtzAreaZoom) return AreaZoom(set, client, *c);
  CgiTextRecord ptz(4131);
  // A negative speed means no change. For the G6 models the converted speed replaces the one in
  // the caller's record, so 7 is 4 afterwards.
  auto setSpeed = [&] {
    if (c->speed < 0) return;
    if (G6(type)) c->speed = SpeedToCamera(c->speed);
    ptz.Set("PTZSpeed", std::to_string(c->speed));
  };
  // A protocol that the model table does not hold leaves PTZModel out of the request.
  auto setModel = [&] {
    const int index = ModelIndexOfProtocol(c->protocol);
    if (index >= 0) ptz.Set("PTZModel", std::to_string(index));
  };
  if (action == kPtzSetAll) {
    setModel();
    if (c->deviceId >= 0) ptz.Set("PTZID", std::to_string(c->deviceId));
    if (c->baudRate >= 0) ptz.Set("PTZBaudrate", std::to_string(c->baudRate));
    setSpeed();
  } else if (action >= kPtzUp && action <= kPtzPatrolStop) {
    // The action is turned into a position by subtracting the first one, so the table must follow
    // the order of the action constants without gaps.
    ptz.Set("Dir", kDirOfAction[action - kPtzUp]);
  } else if (action == kPtzSetProtocol) {
    setModel();
  } else if (action == kPtzSetDeviceId) {
    ptz.Set("PTZID", std::to_string(c->deviceId));
  } else if (action == kPtzSetBaudRate) {
    ptz.Set("PTZBaudrate", std::to_string(c->baudRate));
  } else if (action == kPtzSetSpeed) {
    setSpeed();
  } else if (action == kPtzGoPoint) {
    ptz.Set("Dir", "Point" + std::to_string(c->point));
  } else if (action == kPtzStorePoint) {
    // As in family A, the read is bounded because a full name array has no terminator.
    const std::string name(c->name, strnlen(c->name, sizeof c->name));
    ptz.Set("PointName", std::to_string(c->point) + ":" + name);
    ptz.Set("Dir", "Preset" + std::to_string(c->point));
  } else if (action == kPtzRemovePoint) {
    ptz.Set("RemoveName", std::string(c->name, strnlen(c->name, sizeof c->name)));
    ptz.Set("Dir", "Remove" + std::to_string(c->point));
  } else if (action >= kPtzOsdMenu && action <= kPtzOsdRight) {
    ptz.Set("Dir", kOsdDir[action - kPtzOsdMenu]);
  } else {
    return kCgiBadValue;
  }
  return RunText(set, client, ptz);
}

int GetDvr(SetB& set, CCamHttpClient& client, int* record) {
  auto* d = reinterpret_cast<_tagCgiDvrInfo*>(record);
  CgiTextRecord channels(4133);
  const int r = RunText(set, client, channels);
  d->value = r >= 0 ? NumberOf(channels.Get("dvr_channel")) : 0;
  // Overwritten again by Execute before each recorder key, from the value kept in the camera
  // record.
  set.m_nDvrChannels = d->value;
  return r;
}

const char* PlaybackWord(int key) {
  switch (key) {
    case 160:
      return "PLAYSTATE=REW";
    case 163:
      return "PLAYSTATE=LIVE";
    case 165:
      return "PLAYSTATE=PLAYBACK";
    case 167:
      return "PLAYSTATE=FF2";
    case 168:
      return "PLAYSTATE=FF4";
    case 169:
      return "PLAYSTATE=FF8";
    case 170:
      return "PLAYSTATE=FF16";
    case 171:
      return "PLAYSTATE=FF32";
    case 172:
      return "PLAYSTATE=FF64";
    default:
      return nullptr;
  }
}

// The channel count matters for key 209 alone: four-channel recorders get "dvrkey_5", the others
// "dvrkey_right". An empty result means the recorder has no such key.
std::string RecorderKeyWord(int key, int channels) {
  if (key >= 1 && key <= 16) return "dvrkey_" + std::to_string(key);
  switch (key) {
    case 160:
      return "dvrkey_frew";
    case 161:
      return "dvrkey_rew";
    case 162:
      return "dvrkey_pauserew";
    case 163:
      return "dvrkey_stop";
    case 164:
      return "dvrkey_pausefwd";
    case 165:
      return "dvrkey_play";
    case 166:
      return "dvrkey_ffwd";
    case 176:
      return "dvrkey_up";
    case 177:
      return "dvrkey_down";
    case 178:
      return "dvrkey_left";
    case 179:
      return "dvrkey_right";
    case 192:
      return "dvrkey_auto";
    case 193:
      return "dvrkey_sel";
    case 194:
      return "dvrkey_enter";
    case 208:
      return "dvrkey_5";
    case 209:
      return channels == 4 ? "dvrkey_5" : "dvrkey_right";
    default:
      return {};
  }
}

int DvrKey(SetB& set, CCamHttpClient& client, int* record) {
  auto* k = reinterpret_cast<_tagCgiDvrKey*>(record);
  if (G5(set.m_nTypeCode)) {
    if (const char* word = PlaybackWord(k->key)) return client.HttpGetQuery("SetPlayCmd.cgi", word);
    // Key 173 is the one playback key that needs a time; a null time or another unknown key is
    // refused.
    if (k->key != 173 || !k->time) return kCgiBadValue;
    const SYSTEMTIME& t = *k->time;
    char query[64];
    // Each part is reduced to two digits, so the year 2024 is sent as 24 and the text after
    // "EVENT=" is twelve digits long, well within the buffer.
    std::snprintf(query, sizeof query, "EVENT=%02d%02d%02d%02d%02d%02d", t.wYear % 100, t.wMonth % 100,
                  t.wDay % 100, t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
    return client.HttpGetQuery("SetTimePlay.cgi", query);
  }
  const std::string word = RecorderKeyWord(k->key, set.m_nDvrChannels);
  if (word.empty()) return kCgiBadValue;
  // The word travels in a text record because SendDvrKey reads it from there, just as when Execute
  // receives command 4134 directly.
  CgiTextRecord key(4134);
  key.Set("DVRControl", word);
  return SendDvrKey(set, client, key.Data());
}

int GetCcd(SetB& set, CCamHttpClient& client, int* record) {
  auto* c = reinterpret_cast<_tagCgiCcdSettings*>(record);
  CgiTextRecord ccd(4122);
  const int r = RunText(set, client, ccd);
  // The same defaults as in family A, with the record's own id carried over.
  if (r < 0) {
    *c = {c->id, 1, 0, 0, 0};
    return r;
  }
  CcdFromText(*c, ccd, "FLC");
  return 0;
}

int SetCcd(SetB& set, CCamHttpClient& client, int* record) {
  CgiTextRecord ccd(4123);
  // The conversion is shared with family A; the last argument is "FLC" here and "MIRROR" there.
  // All values go out in one request, not in one request each.
  CcdToText(*reinterpret_cast<_tagCgiCcdSettings*>(record), ccd, "FLC");
  return RunText(set, client, ccd);
}

int GetIo(SetB& set, CCamHttpClient& client, int* record) {
  auto* io = reinterpret_cast<_tagCgiIoState*>(record);
  CgiTextRecord gpio(4127);
  const int r = GetGpio(set, client, gpio.Data());
  if (r < 0) {
    io->mode = 0;
    // After a failure the interval is 5 and not 0, with mode 0 and all outputs off.
    io->interval = 5;
    std::memset(io->outputs, 0, sizeof io->outputs);
    return r;
  }
  const auto layout = CgiTextLayout(4127);
  // Read by position, which works for both key generations. G5 models get mode -1, for which SetIo
  // writes no output states.
  io->mode = G5(set.m_nTypeCode) ? -1 : NumberOf(FieldText(gpio.Data(), layout, 3));
  io->interval = NumberOf(FieldText(gpio.Data(), layout, 4));
  for (int i = 0; i < 4; ++i) io->outputs[i] = NumberOf(FieldText(gpio.Data(), layout, 5 + i)) != 0 ? 1 : 0;
  return 0;
}

int SetIo(SetB& set, CCamHttpClient& client, int* record) {
  auto* io = reinterpret_cast<_tagCgiIoState*>(record);
  CgiTextRecord gpio(4128);
  gpio.Set("Output_Mode", std::to_string(io->mode));
  // An interval of 0 or below stays blank and is therefore not sent.
  if (io->interval > 0) gpio.Set("Output_Interval", std::to_string(io->interval));
  static constexpr const char* kTargets[] = {"Out%dSTA", "Out%dSlide", "COM%dPT"};
  // The mode picks which group of fields receives the states: mode 1 puts output 2 into
  // "Out2Slide". The range check also protects the index into kTargets.
  if (io->mode >= 0 && io->mode <= 2) {
    for (int i = 0; i < 4; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, kTargets[io->mode], i + 1);
      gpio.Set(key, io->outputs[i] ? "1" : "0");
    }
  }
  // SetGpio then translates the layout's fields into the key names of the model's generation.
  return SetGpio(set, client, gpio.Data());
}

constexpr HandlerEntry<SetB> kHandlers[] = {
    {1, NoCommand<SetB>},
    {2, NoCommand<SetB>},
    {kCgiGetVideo, GetVideo},
    {kCgiSetVideo, SetVideo},
    {kCgiGetAudio, GetAudio},
    {kCgiSetAudio, SetAudio},
    {kCgiGetImage, GetImage},
    {kCgiSetImage, SetImage},
    {kCgiGetMotion, GetMotion},
    {kCgiSetMotion, SetMotion},
    {kCgiGetPtz, GetPtz},
    {kCgiPtzAction, PtzAction},
    {kCgiGetDvr, GetDvr},
    {kCgiDvrKey, DvrKey},
    {kCgiGetCcd, GetCcd},
    {kCgiSetCcd, SetCcd},
    {kCgiGetIo, GetIo},
    {kCgiSetIo, SetIo},
    {257, RefusedCommand<SetB>},
    {258, RefusedCommand<SetB>},
    {4104, Reboot},
    {4105, FactoryDefault},
    {4116, GetMotionDetect},
    {4126, DeleteUser},
    {4127, GetGpio},
    {4128, SetGpio},
    {4134, SendDvrKey},
    {4609, GetRecordTime},
    {4610, GetEvents},
};

// The special handlers win over the request table, and an id found in neither gives null, which
// Execute and RunText report as kCgiUnknownCommand.
Handler<SetB> HandlerOf(int id) {
  if (const Handler<SetB> h = FindHandler<SetB>(kHandlers, id)) return h;
  return FindRequest(id) ? TextRequest : nullptr;
}

}  // namespace

int CCgiCommandSetB::Execute(CCamRecord* c, int* record) {
  if (!c || !record) return kCgiUnknownCommand;
  const int id = RecordId(record);
  const Handler<SetB> run = HandlerOf(id);
  if (!run) return kCgiUnknownCommand;
  // The handlers read the channel and the type from the command set and not from the camera
  // record, so both are refreshed before each run.
  m_nChannel = c->m_nVideoStream;
  m_nTypeCode = c->ModelCode();
  if (id == kCgiPtzAction) {
    const int protocol = reinterpret_cast<_tagCgiPtzCommand*>(record)->protocol;
    // A negative protocol means none was given. G6 models are left out because their area zoom
    // carries the picture width in this member, which must not end up as the camera's protocol.
    if (protocol >= 0 && !G6(m_nTypeCode)) c->m_nPtzProtocol = protocol;
  }
  if (id == kCgiDvrKey) {
    // Recorder keys need a known channel count. G5 models are exempt, as DvrKey sends them
    // playback commands that do not depend on it.
    if (c->m_nDvrValue <= 0 && !G5(m_nTypeCode)) return kCgiNoDvr;
    m_nDvrChannels = c->m_nDvrValue;
  }
  CCamHttpClient client;
  SetUpClient(c, client);
  // Has to precede the handler: GetVideo and GetMotionDetect ask the client for the version to
  // decide what the model can do.
  client.SetFirmwareVersion(c->m_dFirmwareVersion);
  return run(*this, client, record);
}

CCgiCommandSet* MakeCommandSetB() { return new CCgiCommandSetB; }
