// The device settings and PTZ exports: each fills a generic command record, runs it through the
// camera's command set while the camera streams, and converts between the set's bit masks and the
// index numbers of the caller, whose tables are kept per camera id.
#include <algorithm>
#include <cstring>

#include "ipcam_sdk.h"
#include "src/cam_manager.h"
#include "src/cgi_records.h"
#include "src/library_state.h"
#include "src/setting_tables.h"

namespace {

// The record travels as a plain int pointer, so a record type passed here has to begin with its
// int command id, as the ones built below do.
int Execute(CameraUse& camera, void* record) {
  return ExecuteCameraCommand(camera.get(), static_cast<int*>(record), 0);
}

// The camera id's tables; the caller holds the library lock.
LibraryState::SettingTables& TablesOf(int id) { return Lib().settingTables[id]; }

// The value of an index in a table, or fallback when the index is not there.
int ValueAt(const std::map<int, int>& table, int index, int fallback) {
  // A lookup with find never adds an entry, so asking for an unknown index leaves the table as it
  // was.
  const auto it = table.find(index);
  return it == table.end() ? fallback : it->second;
}

// The initializer goes by position: a change to the member order of _tagCgiPtzCommand has to be
// matched here. Numbers start at -1, meaning not given, and the name starts zeroed, which
// PointAction relies on for its terminator.
_tagCgiPtzCommand PtzCommand(int action) {
  _tagCgiPtzCommand c{kCgiPtzAction, -1, -1, -1, -1, action, {}, -1};
  return c;
}

// A PTZ action: the four parameters as the camera has them (left -1 when it does not tell), then
// the action's own values. Success only for a result of 0 or more: a refused or unanswered request
// is the action's failure.
template <typename Fill>
bool RunPtzAction(IPCAM_HANDLE h, int action, Fill fill) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera) return false;
    _tagCgiPtzCommand command = PtzCommand(action);
    // Every action thus takes two commands, a read and then the action. A failed read does not
    // stop the action; it goes out with the four parameters at -1.
    _tagCgiPtzSettings current{kCgiGetPtz};
    if (Execute(camera, &current) >= 0) {
      command.protocol = current.protocol;
      command.deviceId = current.deviceId;
      command.baudRate = current.baudRate;
      command.speed = current.speed;
    }
    // Has to come after the copy above, so that the action's own values replace the camera's. No
    // library lock is held here; a fill that needs the tables takes it itself.
    fill(camera, command);
    return Execute(camera, &command) >= 0;
  });
}

bool RunPtzAction(IPCAM_HANDLE h, int action) {
  return RunPtzAction(h, action, [](CameraUse&, _tagCgiPtzCommand&) {});
}

}  // namespace

// Besides filling out, a successful call stores the index tables with which Dorn_Cam_SetVideo and
// Dorn_Cam_GetResolutionSet interpret the caller's index numbers, so a caller reads before it sets
// or asks for sizes.
IPCAM_API bool Dorn_Cam_GetVideo(IPCAM_HANDLE h, _tagCamVideoSetting* out) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera || !out) return false;
    _tagCgiVideoSettings video{kCgiGetVideo};
    // The braces zero the other members; resolution gets -1 so that a value nobody filled in does
    // not pass for a reported 0.
    video.resolution = -1;
    // On failure the caller sees -1 in all five fields, while the tables of the last successful
    // read stay in place and keep their indexes usable.
    if (Execute(camera, &video) < 0) {
      *out = _tagCamVideoSetting{-1, -1, -1, -1, -1};
      return false;
    }
    VideoIndexTables tables = BuildVideoIndex(video);
    *out = _tagCamVideoSetting{tables.currentResolution, tables.currentQuality, video.frameRate, video.codec,
                               video.standard};
    // Locked only now, with the command finished, so a slow camera does not hold up other users of
    // the tables. The move comes last because out is filled from the same tables above.
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    TablesOf(camera.Id()).video = std::move(tables);
    return true;
  });
}

// A read, change and write back: only quality and resolution are translated from index numbers.
// Frame rate, codec and standard go to the camera as the caller gave them, with no fallback to its
// present values.
IPCAM_API bool Dorn_Cam_SetVideo(IPCAM_HANDLE h, _tagCamVideoSetting setting) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera) return false;
    _tagCgiVideoSettings video{kCgiGetVideo};
    video.resolution = -1;
    Execute(camera, &video);  // what the camera has now; kept where the caller's index is unknown
    // The record just read is reused under the set command's id, so members not overwritten below
    // go back as they were read.
    video.id = kCgiSetVideo;
    {
      std::lock_guard<std::recursive_mutex> g(Lib().lock);
      const auto& tables = TablesOf(camera.Id()).video;
      // With qualities {0: 10, 1: 20}, index 1 sends 20, while index 7 is not there and sends the
      // quality just read.
      video.quality = ValueAt(tables.qualities, setting.qualityIndex, video.quality);
      video.resolution = ValueAt(tables.resolutions, setting.resolutionIndex, video.resolution);
    }
    video.frameRate = setting.frameRate;
    video.codec = setting.codec;
    video.standard = setting.standard;
    return Execute(camera, &video) >= 0;
  });
}

// Sends no command: the answer comes from the sizes Dorn_Cam_GetVideo stored for this camera id.
// Width and height may each be null, and neither is written when the index is unknown.
IPCAM_API bool Dorn_Cam_GetResolutionSet(IPCAM_HANDLE h, int index, int* width, int* height) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera) return false;
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    const auto& sizes = TablesOf(camera.Id()).video.sizes;
    const auto it = sizes.find(index);
    if (it == sizes.end()) return false;
    if (width) *width = it->second.width;
    if (height) *height = it->second.height;
    return true;
  });
}

IPCAM_API bool Dorn_Cam_GetMotion(IPCAM_HANDLE h, _tagCamMotionInfo* out) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera || !out) return false;
    // Cleared before the command runs, so the failure path and areas the camera does not report
    // both leave zeros instead of the caller's old data.
    std::memset(out, 0, sizeof *out);
    _tagCgiMotionSettings motion{};
    motion.id = kCgiGetMotion;
    if (Execute(camera, &motion) < 0) {
      // After a failed read, each area has sensitivity 5 and everything else, the two limits
      // included, is 0.
      for (int& s : out->setting.sensitivity) s = 5;
      return false;
    }
    // Bounded by the three areas of the caller's structure as well as by the camera's count: a
    // count of 2 leaves the third area zero, a count of 8 still copies three.
    for (int i = 0; i < 3 && i < motion.areaCount; ++i) {
      out->setting.enabled[i] = motion.enabled[i];
      for (int j = 0; j < 4; ++j) out->setting.rect[i][j] = motion.rect[i][j];
      out->setting.sensitivity[i] = motion.sensitivity[i];
    }
    out->minSensitivity = motion.minSensitivity;
    out->maxSensitivity = motion.maxSensitivity;
    return true;
  });
}

// All three areas are sent each time and nothing is read first, so a caller that wants to change
// one area has to pass the present values of the other two, as from Dorn_Cam_GetMotion.
// Sensitivities are not checked against the reported limits.
IPCAM_API bool Dorn_Cam_SetMotion(IPCAM_HANDLE h, _tagCamMotionSetting setting) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera) return false;
    _tagCgiMotionSettings motion{};
    motion.id = kCgiSetMotion;
    for (int i = 0; i < 3; ++i) {
      motion.enabled[i] = setting.enabled[i];
      for (int j = 0; j < 4; ++j) motion.rect[i][j] = setting.rect[i][j];
      motion.sensitivity[i] = setting.sensitivity[i];
    }
    return Execute(camera, &motion) >= 0;
  });
}

IPCAM_API bool Dorn_Cam_GetPTZ(IPCAM_HANDLE h, _tagCamPTZSetting* out) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera || !out) return false;
    LibraryState& lib = Lib();
    {
      std::lock_guard<std::recursive_mutex> g(lib.lock);
      // Drops the previous protocol table before asking. If the read fails, only index 0 is left,
      // standing for protocol 0, and any other index resolves to -1 in the setters.
      TablesOf(camera.Id()).protocols = {{0, 0}};
    }
    _tagCgiPtzSettings ptz{kCgiGetPtz};
    const int r = Execute(camera, &ptz);
    // Taken again only after the command, then held to the end because both the name buffers and
    // the protocol table change.
    std::lock_guard<std::recursive_mutex> g(lib.lock);
    auto& tables = TablesOf(camera.Id());
    // Clearing the names lets the loop run on failure too, so the caller gets ten empty strings
    // and not leftovers of an earlier read.
    if (r < 0) std::memset(ptz.names, 0, sizeof ptz.names);
    for (int i = 0; i < 10; ++i) {
      std::memcpy(tables.pointNames[i], ptz.names[i], sizeof tables.pointNames[i]);
      // A name that fills the whole field has no terminator of its own; its last byte is given up
      // for one.
      tables.pointNames[i][sizeof tables.pointNames[i] - 1] = 0;
      // The caller gets pointers into the library's tables, not copies: it must not free them, and
      // the next read for the same camera id overwrites the text.
      out->names[i] = tables.pointNames[i];
    }
    if (r < 0) {
      out->protocolIndex = out->deviceId = out->baudRate = out->speed = 0;
      return false;
    }
    const ProtocolIndexTable index = BuildProtocolIndex(ptz.protocols, ptz.protocol);
    tables.protocols = index.protocols;
    // When the current protocol is not in the camera's set there is no index for it, and
    // protocolIndex keeps the value the caller had there.
    if (index.current) out->protocolIndex = *index.current;
    out->deviceId = ptz.deviceId;
    out->baudRate = ptz.baudRate;
    out->speed = ptz.speed;
    return true;
  });
}

// Unlike the single-value setters this one does not read the camera first, since it supplies all
// four parameters itself. An index missing from the table stored by Dorn_Cam_GetPTZ is sent as -1.
IPCAM_API bool Dorn_Cam_SetPTZ_Param(IPCAM_HANDLE h, _tagCamPTZSetting setting) {
  return CatchAll<bool>(false, [&]() -> bool {
    CameraUse camera(h);
    if (!camera) return false;
    _tagCgiPtzCommand command = PtzCommand(kPtzSetAll);
    {
      std::lock_guard<std::recursive_mutex> g(Lib().lock);
      command.protocol = ValueAt(TablesOf(camera.Id()).protocols, setting.protocolIndex, -1);
    }
    command.deviceId = setting.deviceId;
    command.baudRate = setting.baudRate;
    command.speed = setting.speed;
    return Execute(camera, &command) >= 0;
  });
}

IPCAM_API bool Dorn_Cam_IsSupportPTZ(IPCAM_HANDLE h) {
  return CatchAll<bool>(false, [&]() -> bool {
    if (!h) return false;
    _tagCamPTZSetting scratch{};
    // Run for its effects on the camera and the tables; its result is dropped. The answer below
    // comes from m_nPtzProtocol, where only a value above 0 counts as support.
    Dorn_Cam_GetPTZ(h, &scratch);
    // The inner call has given up its own hold on the camera by now, so the handle is looked up
    // and checked afresh.
    CameraUse camera(h);
    return camera && camera->m_nPtzProtocol > 0;
  });
}

// The plain actions. The start-moving exports are the moves (these cameras keep moving until told
// to stop), the stop export ends a pan, and focus in and out are focus near and far.
#define IPCAM_PTZ_ACTION(name, action) \
  IPCAM_API bool Dorn_Cam_SetPTZ_##name(IPCAM_HANDLE h) { return RunPtzAction(h, action); }
// Every line defines one export that sends its action with no values of its own. Some share an
// action: UpStart sends the same as Up, and Stop the same as StopScan.
IPCAM_PTZ_ACTION(Up, kPtzUp)
IPCAM_PTZ_ACTION(Down, kPtzDown)
IPCAM_PTZ_ACTION(Left, kPtzLeft)
IPCAM_PTZ_ACTION(Right, kPtzRight)
IPCAM_PTZ_ACTION(UpLeft, kPtzUpLeft)
IPCAM_PTZ_ACTION(UpRight, kPtzUpRight)
IPCAM_PTZ_ACTION(DownLeft, kPtzDownLeft)
IPCAM_PTZ_ACTION(DownRight, kPtzDownRight)
IPCAM_PTZ_ACTION(Home, kPtzHome)
IPCAM_PTZ_ACTION(ZoomIn, kPtzZoomIn)
IPCAM_PTZ_ACTION(ZoomOut, kPtzZoomOut)
IPCAM_PTZ_ACTION(FocusIn, kPtzFocusNear)
IPCAM_PTZ_ACTION(FocusOut, kPtzFocusFar)
IPCAM_PTZ_ACTION(IrisOpen, kPtzIrisOpen)
IPCAM_PTZ_ACTION(IrisClose, kPtzIrisClose)
IPCAM_PTZ_ACTION(AutoScan, kPtzPanStart)
IPCAM_PTZ_ACTION(StopScan, kPtzPanStop)
IPCAM_PTZ_ACTION(UpStart, kPtzUp)
IPCAM_PTZ_ACTION(DownStart, kPtzDown)
IPCAM_PTZ_ACTION(LeftStart, kPtzLeft)
IPCAM_PTZ_ACTION(RightStart, kPtzRight)
IPCAM_PTZ_ACTION(Stop, kPtzPanStop)
#undef IPCAM_PTZ_ACTION

IPCAM_API bool Dorn_Cam_SetPTZ_Type(IPCAM_HANDLE h, int index) {
  return RunPtzAction(h, kPtzSetProtocol, [index](CameraUse& camera, _tagCgiPtzCommand& c) {
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    // An unknown index replaces the protocol just read with -1, where Dorn_Cam_SetVideo would keep
    // the camera's value.
    c.protocol = ValueAt(TablesOf(camera.Id()).protocols, index, -1);
  });
}

IPCAM_API bool Dorn_Cam_SetPTZ_Deviceid(IPCAM_HANDLE h, int value) {
  // Only the device id changes; the other three parameters go back as the camera reported them.
  // The baud rate and speed setters work the same way.
  return RunPtzAction(h, kPtzSetDeviceId, [value](CameraUse&, _tagCgiPtzCommand& c) { c.deviceId = value; });
}

IPCAM_API bool Dorn_Cam_SetPTZ_Baudrate(IPCAM_HANDLE h, int value) {
  return RunPtzAction(h, kPtzSetBaudRate, [value](CameraUse&, _tagCgiPtzCommand& c) { c.baudRate = value; });
}

IPCAM_API bool Dorn_Cam_SetPTZ_Speed(IPCAM_HANDLE h, int value) {
  return RunPtzAction(h, kPtzSetSpeed, [value](CameraUse&, _tagCgiPtzCommand& c) { c.speed = value; });
}

IPCAM_API bool Dorn_Cam_SetPTZ_Point(IPCAM_HANDLE h, int value) {
  return RunPtzAction(h, kPtzGoPoint, [value](CameraUse&, _tagCgiPtzCommand& c) { c.point = value; });
}

namespace {
// Shared by storing and removing a point, which differ in the action and in whether the text
// carries a name after a colon. Null text is refused before any command is sent.
bool PointAction(IPCAM_HANDLE h, int action, const char* text, unsigned length, bool nameAfterColon) {
  if (!text) return false;
  return RunPtzAction(h, action, [&](CameraUse&, _tagCgiPtzCommand& c) {
    const PtzPointText p = ParsePointText(text, length, nameAfterColon);
    c.point = p.point;
    // At most one byte less than the field is copied, so the last zero from PtzCommand ends the
    // string; a longer name is cut.
    std::memcpy(c.name, p.name.data(), std::min(p.name.size(), sizeof c.name - 1));
  });
}
}  // namespace

IPCAM_API bool Dorn_Cam_SetPTZ_Preset(IPCAM_HANDLE h, char* text, unsigned length) {
  return PointAction(h, kPtzStorePoint, text, length, true);
}

IPCAM_API bool Dorn_Cam_SetPTZ_Remove(IPCAM_HANDLE h, char* text, unsigned length) {
  return PointAction(h, kPtzRemovePoint, text, length, false);
}

IPCAM_API bool Dorn_Cam_SetPTZ_Move(IPCAM_HANDLE h, int width, int height, int x, int y) {
  // This action has no fields of its own: the frame size and position travel in the four parameter
  // fields, replacing the values just read from the camera.
  return RunPtzAction(h, kPtzAreaZoom, [=](CameraUse&, _tagCgiPtzCommand& c) {
    c.protocol = width;
    c.deviceId = height;
    c.baudRate = x;
    c.speed = y;
  });
}
