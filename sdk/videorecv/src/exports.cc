// The exported C functions: each looks its handle up in the live lists (a handle that was logged
// out or disconnected, from a hook say, is never read), runs its operation inside a catch-all and
// maps the outcome to the function's result.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>

#include "connect_agent.h"
#include "equip_session.h"
#include "firmware_credentials.h"
#include "firmware_update.h"
#include "klep.h"
#include "klep_socket.h"
#include "net_decoder.h"
#include "param_commands.h"
#include "platform/log.h"
#include "sdk_context.h"
#include "sdk_env.h"
#include "session_transfers.h"
#include "videorecv_sdk.h"

using namespace videorecv;

namespace {

// Callers spell out R and leave F to deduction, because a plain nullptr would deduce
// std::nullptr_t instead of the handle type. Whatever the body throws ends here, so no exception
// crosses into a C caller, who gets the failure value instead.
template <typename R, typename F>
R Guard(R failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The cast checks nothing. The pointer may be read only under a hold; PK_LoginOut, which takes
// none, uses it as an address to search for and touches the session only once the removal has
// succeeded.
CEquipSession* Session(PK_HLOGIN h) { return static_cast<CEquipSession*>(h); }
// Holds on a handle found in the live lists: until the call returns, the object is not deleted
// (a PK_LoginOut or PK_DisconnectVideo meanwhile waits for it).
Held<CEquipSession> HoldLogin(PK_HLOGIN h) { return CSdkContext::Instance().HoldSession(h); }
Held<CConnectAgent> HoldVideo(PK_HVIDEO h) { return CSdkContext::Instance().HoldAgent(h); }
CConnectAgent* Agent(PK_HVIDEO h) { return static_cast<CConnectAgent*>(h); }
// Reads the agent, so the video handle must already be held. The VIDEO_CALL exports meet this
// because their expression is evaluated after the hold is taken.
CEquipSession* SessionOf(PK_HVIDEO h) { return Agent(h)->Param()->session; }
// Dereferences the login handle, so it belongs inside LOGIN_CALL. The reference points into the
// session's own transfers and must not be kept past the hold.
CRecorderFiles& Files(PK_HLOGIN h) { return Session(h)->Transfers().files; }

// Shared body of the three login exports. The window is set before Login runs, so it is already in
// place during the login. When info is null or something throws before the result is stored,
// *result keeps whatever the caller had in it.
PK_HLOGIN DoLogin(const PK_LoginInfo* info, HWND window, int32_t* result) {
  if (!info) return nullptr;
  return Guard<PK_HLOGIN>(nullptr, [&]() -> PK_HLOGIN {
    CSdkContext& context = CSdkContext::Instance();
    auto* session = new CEquipSession(&context);
    session->SetNotifyWindow(window);
    bool ok = session->Login(*info);
    // Written for success and failure alike, and before the delete below, since the value is read
    // from the session.
    if (result) *result = session->LoginResult();
    // A session that failed to log in was not yet put in the live list by this function, so a
    // plain delete is enough and no removal is needed.
    if (!ok) {
      delete session;
      return nullptr;
    }
    // From here on HoldLogin can find the handle, so other exports accept it.
    context.AddSession(session);
    return session;
  });
}

// Taking the lists as array references lets a braced list at the call supply N and M. An array
// cannot have zero elements, so commands without values or without outputs go through the three
// variants below, which pass an empty list to RunCommand themselves.
template <size_t N, size_t M>
int32_t Run(CEquipSession* s, Cmd c, const Value (&values)[N], void* const (&outputs)[M], uint32_t param = 0) {
  return RunCommand(s, c, values, outputs, param);
}
int32_t Run(CEquipSession* s, Cmd c, uint32_t param = 0) { return RunCommand(s, c, {}, {}, param); }
template <size_t N>
int32_t RunIn(CEquipSession* s, Cmd c, const Value (&values)[N], uint32_t param = 0) {
  return RunCommand(s, c, values, {}, param);
}
// The outputs are bare pointers without sizes, so nothing here checks them: their order and the
// width of what they point to must match what the command writes, such as the int16_t port after
// the host text.
template <size_t M>
int32_t RunOut(CEquipSession* s, Cmd c, void* const (&outputs)[M]) {
  return RunCommand(s, c, {}, outputs);
}

uint32_t Channel(PK_HVIDEO v) { return static_cast<uint32_t>(Agent(v)->Channel()); }

// Yields the character code, not the number it spells: "1" gives 49. Null gives 0, the same as a
// string that ends at once.
uint8_t Selector(const char* text) { return text ? static_cast<uint8_t>(text[0]) : 0; }

// This computer's local time as the recorder's set-time text, and its time in seconds.
void LocalTimeText(char (&text)[32], uint32_t& seconds) {
  // The clock is read once and both forms come from that reading, so the text and the seconds
  // cannot fall on different sides of a minute.
  seconds = Env().Now();
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  // Fills the caller's own struct, so exports running on several threads do not share the static
  // buffer that localtime would use.
  localtime_r(&t, &local);
  // Month, day, hour, minute, then the four-digit year: 5 March 2024, 14:07 becomes 030514072024.
  // The text stops at the minute; only the separate count carries the seconds.
  std::strftime(text, sizeof text, "%m%d%H%M%Y", &local);
}

// One command carries at most 128 bytes, with the count sent ahead of the data. A length of 300
// sends the first 128 and drops the rest, so longer data must be split by the caller; zero or a
// negative length sends a count of 0.
int32_t SerialWrite(CEquipSession* s, const uint8_t* data, int32_t length) {
  uint32_t count = length <= 0 ? 0 : (length > 128 ? 128 : static_cast<uint32_t>(length));
  return RunIn(s, Cmd::SerialWrite, {Value(count), Value(data, count)});
}

int32_t PtzCommand(CEquipSession* s, int32_t command) {
  return RunIn(s, Cmd::PtzCommand, {Value(command)});
}

// Maps the caller's speed for actions up to 17: negative gives 16, zero gives 63, anything above
// 254 gives 255, and 1 to 254 pass unchanged. So action 3 with speed 0 is encoded with 63, and
// with speed 300 it is encoded with 255.
int32_t NormalisedSpeed(int32_t action, int32_t speed) {
  // Higher actions get the number exactly as given, even when it is zero, negative or above 255,
  // so it must not be clamped for them.
  if (action > 17) return speed;
  if (speed < 0) return 16;
  if (speed == 0) return 63;
  if (speed > 254) return 255;
  return speed;
}

}  // namespace

PK_API int32_t PK_Initialize(uint32_t alarmMessage, HWND alarmWindow) {
  return Guard<int32_t>(0, [&] {
    CSdkContext::Instance().SetAlarmTarget(alarmMessage, alarmWindow);
    return 1;
  });
}

PK_API int32_t PK_Destroy() {
  return Guard<int32_t>(0, [] {
    CSdkContext::Instance().DestroyAll();
    return 1;
  });
}

// All three return null on failure; only PK_LoginIII can also hand back the login result. A handle
// obtained here is ended with PK_LoginOut.
PK_API PK_HLOGIN PK_Login(const PK_LoginInfo* info) { return DoLogin(info, nullptr, nullptr); }
PK_API PK_HLOGIN PK_LoginII(const PK_LoginInfo* info, HWND w) { return DoLogin(info, w, nullptr); }
PK_API PK_HLOGIN PK_LoginIII(const PK_LoginInfo* info, HWND w, int32_t* r) { return DoLogin(info, w, r); }

PK_API int32_t PK_LoginOut(PK_HLOGIN login) {
  if (!login) return 0;
  return Guard<int32_t>(0, [&] {
    // The removal is also the validity check, so a second logout of the same handle finds nothing
    // and returns 0. Unlisting comes before the delete so that no new call can take a hold on a
    // session that is going away.
    if (!CSdkContext::Instance().RemoveSession(Session(login))) return 0;
    DeleteSession(Session(login));
    return 1;
  });
}

// Runs the close command but neither unlists nor deletes the session: the handle stays valid and
// still needs PK_LoginOut. The 1 means the login was found; the outcome of CloseCommand is not
// reported.
PK_API int32_t PK_LoginClose(PK_HLOGIN login) {
  return Guard<int32_t>(0, [&] {
    auto held = HoldLogin(login);
    if (!held) return 0;
    Session(login)->CloseCommand();
    return 1;
  });
}

// A handle means that the agent was created, listed and started, not that video is arriving;
// PK_GetConnectState reports on that. The login is held throughout, so the session cannot be
// deleted between the lookup and AddAgent.
PK_API PK_HVIDEO PK_ConnectVideo(PK_HLOGIN login, int32_t channel, HWND videoWindow, int32_t codecMode) {
  return Guard<PK_HVIDEO>(nullptr, [&]() -> PK_HVIDEO {
    auto held = HoldLogin(login);
    if (!held) return nullptr;
    CEquipSession* s = Session(login);
    CConnectAgent* agent = nullptr;
    // Guard would also turn the exception into null; this inner catch exists to log which step
    // failed.
    try {
      // Only the low byte of codecMode is used: 0x102 arrives as 2.
      agent = new CConnectAgent(channel, videoWindow, s, static_cast<uint8_t>(codecMode & 0xFF));
    } catch (...) {
      NETDEV_LOGD("new CConnectAgent exception");
      return nullptr;
    }
    // Listed before its threads start: a hook they call may already disconnect it or log out,
    // and neither reads the session after that.
    agent->SetDeviceName(s->Name());
    s->AddAgent(agent);
    agent->Start();
    // Returns the address without reading the agent, which a hook may already have disconnected.
    // In that case the caller gets a handle that later lookups simply do not find.
    return agent;
  });
}

PK_API int32_t PK_DisconnectVideo(PK_HVIDEO video) {
  if (!video) return 0;
  return Guard<int32_t>(0, [&] {
    // Found by address in the live sessions' lists, so a handle already disconnected is never read.
    CConnectAgent* agent = Agent(video);
    // The caller need not name the session that owns the connection, as all live sessions are
    // searched. Of two disconnects for one handle, the one that removes it goes on to delete it.
    if (!CSdkContext::Instance().RemoveAgentFromAnySession(agent)) return 0;
    DeleteAgent(agent);
    return 1;
  });
}

// Written out instead of using VIDEO_CALL so that an exception leaves a log line. An unknown
// handle and an exception both read as 0.
PK_API int32_t PK_GetConnectState(PK_HVIDEO video) {
  try {
    auto held = HoldVideo(video);
    if (!held) return 0;
    return Agent(video)->GetConnectState();
  } catch (...) {
    NETDEV_LOGD("GetConnectState exception");
    return 0;
  }
}

// A macro, so that expr is evaluated only after the hold is found and while it lasts. It contains
// the return, so nothing after it in a function runs. Commas in expr must sit inside parentheses;
// braces do not protect them, so a lambda body passed here declares one variable per statement.
#define VIDEO_CALL(video, expr)                  \
  return Guard<int32_t>(0, [&]() -> int32_t {    \
    auto held = HoldVideo(video);                \
    return held ? (expr) : 0;                    \
  })
// The same for login handles. The hold lives until the inner lambda returns, so it also covers
// whole multi-step bodies passed as an immediately called lambda.
#define LOGIN_CALL(login, expr)                  \
  return Guard<int32_t>(0, [&]() -> int32_t {    \
    auto held = HoldLogin(login);                \
    return held ? (expr) : 0;                    \
  })

// hook and user are passed on as given and nothing here frees them, so they remain the caller's.
PK_API int32_t PK_SetStreamHook(PK_HVIDEO v, PFN_PK_STREAM_HOOK hook, void* user) {
  VIDEO_CALL(v, Agent(v)->SetStreamHook(hook, user));
}
PK_API int32_t PK_CleanStreamHook(PK_HVIDEO v) { VIDEO_CALL(v, Agent(v)->ClearStreamHook()); }
PK_API int32_t PK_SetPicHook(PK_HVIDEO v, PFN_PK_PIC_HOOK hook, void* user) {
  VIDEO_CALL(v, Agent(v)->SetPicHook(hook, user));
}
PK_API int32_t PK_CleanPicHook(PK_HVIDEO v) { VIDEO_CALL(v, Agent(v)->ClearPicHook()); }
PK_API int32_t PK_SetOSDHook(PK_HVIDEO v, PFN_PK_OSD_HOOK hook, void* user) {
  VIDEO_CALL(v, Agent(v)->SetOsdHook(hook, user));
}
PK_API int32_t PK_CleanOSDHook(PK_HVIDEO v) { VIDEO_CALL(v, Agent(v)->ClearOsdHook()); }
PK_API int32_t PK_SetVideoWnd(PK_HVIDEO v, HWND window) { VIDEO_CALL(v, Agent(v)->SetVideoWnd(window)); }
PK_API int32_t PK_ShowVideoII(PK_HVIDEO v, HWND window, int32_t on) {
  VIDEO_CALL(v, Agent(v)->ShowSecondWindow(window, on));
}
PK_API int32_t PK_DisplayVideoInfo(PK_HVIDEO v, const char* text, int32_t on) {
  VIDEO_CALL(v, Agent(v)->SetInfoText(text, on));
}
PK_API int32_t PK_StartRecord(PK_HVIDEO v, const char* path) { VIDEO_CALL(v, Agent(v)->StartRecord(path)); }
PK_API int32_t PK_StopRecord(PK_HVIDEO v) { VIDEO_CALL(v, Agent(v)->StopRecord()); }
// The record has to be released by the library's own delete, not by the caller's allocator. Null
// does nothing; a record may be passed once only.
PK_API void PK_FreeRecordFileInfo(PK_RecordFileInfo* info) { delete info; }
PK_API int32_t PK_Snapshot(PK_HVIDEO v, const char* path) { VIDEO_CALL(v, Agent(v)->Snapshot(path)); }
// Despite the function's name, a nonzero argument turns the sound on and zero mutes it. Any
// nonzero value, such as 5 or -1, is passed on as 1.
PK_API int32_t PK_SetMute(PK_HVIDEO v, int32_t soundOn) { VIDEO_CALL(v, Agent(v)->SetAudioOn(soundOn != 0 ? 1 : 0)); }
// Spelled out because VIDEO_CALL is fixed to int32_t. An unknown handle gives 0, which a caller
// cannot tell from a volume of 0.
PK_API uint32_t PK_GetVolume(PK_HVIDEO v) {
  return Guard<uint32_t>(0, [&] {
    auto held = HoldVideo(v);
    return held ? Agent(v)->GetVolume() : 0;
  });
}
PK_API int32_t PK_SetVolume(PK_HVIDEO v, uint16_t volume) { VIDEO_CALL(v, Agent(v)->SetVolume(volume)); }
// Talk belongs to the login, not to a video connection, so it takes the login handle and works
// without any open video.
PK_API int32_t PK_StartDualSpeak(PK_HLOGIN l) { LOGIN_CALL(l, Session(l)->Transfers().talk.Start()); }
PK_API int32_t PK_StopDualSpeak(PK_HLOGIN l) { LOGIN_CALL(l, Session(l)->Transfers().talk.Stop()); }

// Users.
PK_API int32_t PK_QueryUser(PK_HLOGIN l, PK_UserRecord* users) {
  // Does its own exchange instead of using RunCommand, because the reply is a list of records with
  // a buffer size of its own.
  LOGIN_CALL(l, [&]() -> int32_t {
    const CommandRow& row = Row(Cmd::QueryUser);
    Packet276 request = MakeCommand(row.code, row.length);
    uint8_t reply[kUserListReplySize];
    int n = Session(l)->SendCommand(request.data(), static_cast<int>(request.size()), reply, sizeof reply,
                                    kCommandReplyWaitSeconds, true);
    if (n <= 0) return 0;
    int32_t count = static_cast<int32_t>(GetU32(reply, 8));
    // The copy is capped at kUserListMax records while the returned count stays the recorder's own
    // figure, so callers must size their array for kUserListMax and not index it by the result
    // alone. A zero or negative count copies nothing, and a null array just yields the count.
    size_t copy = count <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(count), kUserListMax);
    if (users)
      for (size_t i = 0; i < copy; ++i) std::memcpy(&users[i], reply + kHeaderSize + i * kUserRecordSize, kUserRecordSize);
    return count;
  }());
}
// The record is both input and output: name, password and rights go out, and nUserId is the slot
// filled from the reply.
PK_API int32_t PK_AddUser(PK_HLOGIN l, PK_UserRecord* u) {
  if (!u) return 0;
  LOGIN_CALL(l, Run(Session(l), Cmd::AddUser, {Value(u->szUserName), Value(u->szPassword), Value(u->nRights)},
                    {static_cast<void*>(&u->nUserId)}));
}
PK_API int32_t PK_DeleteUser(PK_HLOGIN l, int32_t id) { LOGIN_CALL(l, RunIn(Session(l), Cmd::DeleteUser, {Value(id)})); }

// Parameters of one media connection.
PK_API int32_t PK_SetFrameParameter(PK_HVIDEO v, int32_t a, int32_t b) {
  // The setting travels as a command of the session, not over the media connection, so the channel
  // goes along as the last value to say which one is meant.
  VIDEO_CALL(v, RunIn(SessionOf(v), Cmd::SetFrameParameter, {Value(a), Value(b), Value(Channel(v))}));
}
PK_API int32_t PK_GetFrameParameterII(PK_HVIDEO v, int32_t* a, int32_t* b, int32_t* c) {
  VIDEO_CALL(v, RunOut(SessionOf(v), Cmd::GetFrameParameter, {static_cast<void*>(a), b, c}));
}
// Null keeps the third slot in its place, so both variants pass the same three-entry list for the
// one command.
PK_API int32_t PK_GetFrameParameter(PK_HVIDEO v, int32_t* a, int32_t* b) {
  VIDEO_CALL(v, RunOut(SessionOf(v), Cmd::GetFrameParameter, {static_cast<void*>(a), b, nullptr}));
}
PK_API int32_t PK_SetRateControl(PK_HVIDEO v, int32_t a, int32_t b) {
  VIDEO_CALL(v, RunIn(SessionOf(v), Cmd::SetRateControl, {Value(a), Value(b), Value(Channel(v))}));
}
PK_API int32_t PK_GetRateControl(PK_HVIDEO v, int32_t* a, int32_t* b) {
  VIDEO_CALL(v, RunOut(SessionOf(v), Cmd::GetRateControl, {static_cast<void*>(a), b}));
}
PK_API int32_t PK_SetImageParameterII(PK_HVIDEO v, int32_t a, int32_t b, int32_t c, int32_t d) {
  VIDEO_CALL(v, RunIn(SessionOf(v), Cmd::SetImageParameter, {Value(a), Value(b), Value(c), Value(d), Value(Channel(v))}));
}
// The fourth value is sent as 0, not left out, so this is not a way to change three values and
// leave the fourth alone.
PK_API int32_t PK_SetImageParameter(PK_HVIDEO v, int32_t a, int32_t b, int32_t c) {
  return PK_SetImageParameterII(v, a, b, c, 0);
}
PK_API int32_t PK_GetImageParameterII(PK_HVIDEO v, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  VIDEO_CALL(v, RunOut(SessionOf(v), Cmd::GetImageParameter, {static_cast<void*>(a), b, c, d}));
}
PK_API int32_t PK_GetImageParameter(PK_HVIDEO v, int32_t* a, int32_t* b, int32_t* c) {
  return PK_GetImageParameterII(v, a, b, c, nullptr);
}
PK_API int32_t PK_SetImageFlip(PK_HVIDEO v, int32_t a, int32_t b, int32_t c) {
  VIDEO_CALL(v, RunIn(SessionOf(v), Cmd::SetImageFlip, {Value(a), Value(b), Value(c)}));
}
PK_API int32_t PK_GetImageFlip(PK_HVIDEO v, int32_t* a, int32_t* b, int32_t* c) {
  VIDEO_CALL(v, RunOut(SessionOf(v), Cmd::GetImageFlip, {static_cast<void*>(a), b, c}));
}
// The mask is a fixed block of 16 bytes with no length argument, so the caller's buffer must hold
// all of them.
PK_API int32_t PK_SetMotionDetect(PK_HVIDEO v, const uint8_t* mask, int32_t value) {
  VIDEO_CALL(v, RunIn(SessionOf(v), Cmd::SetMotionDetect, {Value(mask, 16), Value(value), Value(Channel(v))}));
}
PK_API int32_t PK_GetMotionDetect(PK_HVIDEO v, uint8_t* mask, int32_t* value) {
  VIDEO_CALL(v, Run(SessionOf(v), Cmd::GetMotionDetect, {Value(Channel(v))}, {static_cast<void*>(mask), value}));
}
PK_API int32_t PK_SetMotionDetectEnable(PK_HVIDEO v, int32_t enable) {
  VIDEO_CALL(v, RunIn(SessionOf(v), Cmd::SetMotionDetectEnable, {Value(enable), Value(Channel(v))}));
}
PK_API int32_t PK_GetMotionDetectEnable(PK_HVIDEO v) { VIDEO_CALL(v, Run(SessionOf(v), Cmd::GetMotionDetectEnable)); }
PK_API int32_t PK_SetDisplayText(PK_HVIDEO v, const char* text, int32_t length, int32_t a, int32_t b) {
  // At most 63 bytes go out: a length of 63 stays 63, while 64 or 100 become 63, and a negative
  // length becomes 0. The text needs no terminator, but length must not run past its end.
  size_t n = length <= 0 ? 0 : (length < 64 ? static_cast<size_t>(length) : 63);
  VIDEO_CALL(v, RunIn(SessionOf(v), Cmd::SetDisplayText, {Value(text, text ? n : 0), Value(a), Value(b)}));
}

// PTZ and the serial port relay.
PK_API int32_t PK_SetPtzParameterII(PK_HLOGIN l, int32_t protocol, int32_t a, int32_t b, int32_t speed) {
  LOGIN_CALL(l, [&] {
    CPtzEncoder* e = Session(l)->SelectEncoder(protocol);
    e->GetSerialSettings();
    return RunIn(Session(l), Cmd::SetPtzParameter,
                 {Value(protocol), Value(a), Value(b), Value(e->DataBits()), Value(e->StopBits()), Value(e->Parity()),
                  Value(speed)});
  }());
}
// 63 is also what NormalisedSpeed substitutes for a speed of 0.
PK_API int32_t PK_SetPtzParameter(PK_HLOGIN l, int32_t protocol, int32_t a, int32_t b) {
  return PK_SetPtzParameterII(l, protocol, a, b, 63);
}
PK_API int32_t PK_GetPtzParameterII(PK_HLOGIN l, int32_t* protocol, int32_t* a, int32_t* b, int32_t* speed) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetPtzParameter, {static_cast<void*>(protocol), a, b, speed}));
}
PK_API int32_t PK_GetPtzParameter(PK_HLOGIN l, int32_t* protocol, int32_t* a, int32_t* b) {
  return PK_GetPtzParameterII(l, protocol, a, b, nullptr);
}
// Two routes: the recorder's own protocol sends the action number as a command, and the others
// have an encoder build a packet that is relayed through the serial port. The 1 means the login
// was found; what the recorder answered is dropped on both routes.
PK_API int32_t PK_SetPtzControl(PK_HLOGIN l, int32_t protocol, int32_t address, int32_t action, int32_t speed) {
  LOGIN_CALL(l, [&] {
    CEquipSession* s = Session(l);
    CPtzEncoder* e = s->SelectEncoder(protocol);
    // On this route address and speed are not sent at all, and the action goes out unchanged.
    if (protocol == kPtzProtocolRecorder) {
      PtzCommand(s, action);
      return 1;
    }
    // With no encoder for the protocol nothing is sent, yet the call still returns 1.
    if (!e) return 1;
    // DoAction comes first because it builds the bytes that Packet and Length then hand to
    // SerialWrite.
    e->DoAction(address, action, NormalisedSpeed(action, speed));
    SerialWrite(s, e->Packet(), e->Length());
    return 1;
  }());
}
// The unnamed fourth argument is accepted and ignored.
PK_API int32_t PK_SetPtzControlII(PK_HLOGIN l, int32_t protocol, int32_t address, int32_t, int32_t action,
                                  int32_t speed) {
  return PK_SetPtzControl(l, protocol, address, action, speed);
}
PK_API int32_t PK_SetPtzParameterA(PK_HLOGIN l, const char* name, int32_t a, char b, char c, char d, char e, char f,
                                   char g) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetPtzParameterA,
                      {Value(name), Value(a), Value(b), Value(c), Value(d), Value(e), Value(f), Value(g)}));
}
PK_API int32_t PK_GetPtzParameterA(PK_HLOGIN l, char* text48, char* name5, int32_t* a, char* b, char* c, char* d,
                                   char* e, char* f, char* g) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetPtzParameterA, {static_cast<void*>(text48), name5, a, b, c, d, e, f, g}));
}
PK_API int32_t PK_PTZcommand(PK_HLOGIN l, int32_t command, int32_t) { LOGIN_CALL(l, PtzCommand(Session(l), command)); }
PK_API int32_t SerailPortDataWrite(PK_HLOGIN l, const uint8_t* data, int32_t length, int32_t) {
  LOGIN_CALL(l, SerialWrite(Session(l), data, length));
}
PK_API int32_t SerailPortDataRead(PK_HLOGIN l, uint8_t* buffer, int32_t length, int32_t) {
  // Runs the exchange by hand because the caller needs to know how many bytes arrived, and a copy
  // through RunCommand has no way to be told the buffer's size.
  LOGIN_CALL(l, [&]() -> int32_t {
    const CommandRow& row = Row(Cmd::SerialRead);
    Packet276 request{};
    const Value values[] = {Value(length)};
    BuildRequest(row, values, 0, request);
    uint8_t reply[kCommandPacketSize];
    int n = Session(l)->SendCommand(request.data(), static_cast<int>(request.size()), reply, sizeof reply,
                                    kCommandReplyWaitSeconds);
    // No reply, a failed exchange and a refused reply all return 0, just like a read that found no
    // data.
    if (n <= 0 || !ReplyAccepted({reply, static_cast<size_t>(n)}, row.reply)) return 0;
    // The count sits at byte 28 and the data starts at 32. The recorder's figure is capped at 128
    // and then at the caller's length: 200 reported for a 10-byte buffer becomes 128, then 10.
    uint32_t count = std::min<uint32_t>(GetU32(reply, 28), 128);
    // Never more than the caller's buffer holds.
    count = std::min<uint32_t>(count, length <= 0 ? 0 : static_cast<uint32_t>(length));
    if (buffer) std::memcpy(buffer, reply + 32, count);
    return static_cast<int32_t>(count);
  }());
}

// Network, reset and reboot.
PK_API int32_t PK_SetNetParameter(PK_HLOGIN l, const PK_NetParameter* p) {
  if (!p) return 0;
  // The two 16-bit fields are widened to 32 bits for the request, whereas PK_GetNetParameter has
  // them written straight into the struct's own fields.
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetNetParameter,
                      {Value(p->nValueA), Value(uint32_t{p->wValueB}), Value(p->szAddress1), Value(p->szAddress2),
                       Value(p->szAddress3), Value(p->szAddress4), Value(p->szAddress5), Value(uint32_t{p->wValueC})}));
}
PK_API int32_t PK_GetNetParameter(PK_HLOGIN l, PK_NetParameter* p) {
  if (!p) return 0;
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetNetParameter,
                       {static_cast<void*>(&p->nValueA), &p->wValueB, p->szAddress1, p->szAddress2, p->szAddress3,
                        p->szAddress4, p->szAddress5, &p->wValueC}));
}
PK_API int32_t PK_SetWiFiParameter(PK_HLOGIN l, const PK_WiFiParameter* p) {
  if (!p) return 0;
  // Thirteen values go out but PK_GetWiFiParameter takes twelve outputs: the constant 0 after the
  // fifth address has no field in the struct. Leaving it out would shift every value behind it.
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetWiFiParameter,
                      {Value(p->nValueA), Value(p->szAddress1), Value(p->szAddress2), Value(p->szAddress3),
                       Value(p->szAddress4), Value(p->szAddress5), Value(0u), Value(uint32_t{p->byValueD}),
                       Value(p->szText6), Value(uint32_t{p->byValueE}), Value(p->szText7),
                       Value(uint32_t{p->byValueF}), Value(uint32_t{p->byValueG})}));
}
PK_API int32_t PK_GetWiFiParameter(PK_HLOGIN l, PK_WiFiParameter* p) {
  if (!p) return 0;
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetWiFiParameter,
                       {static_cast<void*>(&p->nValueA), p->szAddress1, p->szAddress2, p->szAddress3, p->szAddress4,
                        p->szAddress5, &p->byValueD, p->szText6, &p->byValueE, p->szText7, &p->byValueF,
                        &p->byValueG}));
}
PK_API int32_t PK_ResetAll(PK_HLOGIN l) { LOGIN_CALL(l, Run(Session(l), Cmd::ResetAll)); }
PK_API int32_t PK_RebootHost(PK_HLOGIN l) { LOGIN_CALL(l, Run(Session(l), Cmd::RebootHost)); }
PK_API int32_t SaveConfig2Flash(PK_HLOGIN l) { LOGIN_CALL(l, RunIn(Session(l), Cmd::SaveConfig, {Value(0u), Value(1u)})); }

// Needs no login: it opens its own connection, sends the credentials with the command and waits
// for one reply, so it touches no session.
PK_API int32_t PK_Reboot(const char* address, const char* user, const char* password) {
  if (!address) return 0;
  return Guard<int32_t>(0, [&] {
    KlepSocket socket;
    if (!socket.Connect(address, 40016, kConnectLimitMs)) return 0;
    Packet276 request = MakeCommand(0xF0001, 36);
    // The user name starts at byte 20 and the password at byte 36, which leaves 16 bytes for the
    // name.
    PutText(request, 20, user, kCredentialMax);
    PutText(request, 36, password, kCredentialMax);
    if (socket.SendAll(request.data(), request.size()) != static_cast<int>(request.size())) return 0;
    uint8_t reply[kCommandPacketSize] = {};
    // The callback tells RecvUntil how much to collect, here a full command packet whatever has
    // come in so far.
    int n = socket.RecvUntil(reply, sizeof reply, 5000, [](size_t) { return kCommandPacketSize; });
    // Success needs the matching reply code, 0xF0002 for the request 0xF0001; a timeout or any
    // other answer gives 0.
    return n > 0 && ReplyAccepted({reply, static_cast<size_t>(n)}, 0xF0002) ? 1 : 0;
  });
}

// Date, time and device information.
PK_API int32_t PK_SetSystemTime(PK_HLOGIN l, int32_t) {
  // The unnamed argument is ignored: the time set is this computer's own. It goes out twice, as
  // text in the value list and as seconds in the command's parameter.
  LOGIN_CALL(l, [&] {
    char text[32];
    uint32_t now;
    LocalTimeText(text, now);
    return RunIn(Session(l), Cmd::SetSystemTime, {Value(text)}, now);
  }());
}
PK_API int32_t PK_GetSystemTime(PK_HLOGIN l) { LOGIN_CALL(l, Run(Session(l), Cmd::GetSystemTime)); }
PK_API int32_t PK_SetSystemTimeII(PK_HLOGIN l, int32_t, int32_t a, const char* text, int32_t b, int32_t c) {
  // The text argument is an extra value of the command, not the time to set; that again comes from
  // the local clock and goes first.
  LOGIN_CALL(l, [&] {
    char now[32];
    uint32_t seconds;
    LocalTimeText(now, seconds);
    return RunIn(Session(l), Cmd::SetSystemTimeII, {Value(now), Value(a), Value(text), Value(b), Value(c)}, seconds);
  }());
}
PK_API int32_t PK_GetSystemTimeII(PK_HLOGIN l, int32_t* a, char* text98, int16_t* b, int16_t* c) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetSystemTimeII, {static_cast<void*>(a), text98, b, c}));
}
PK_API int32_t PK_GetSoftwareVer(PK_HLOGIN l, int32_t* a, int32_t* b) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetSoftwareVer, {static_cast<void*>(a), b}));
}
PK_API int32_t PK_SetDevRecordInfo(PK_HLOGIN l, char a, char b, char c, char d, char e, char f, char g,
                                   const uint8_t* block60) {
  if (!l) return 0;
  // The block is read for the log before the handle is looked up, so a non-null pointer must be
  // readable even if the login proves unknown. The casts print bytes as signed: 200 shows as -56.
  if (block60)
    NETDEV_LOGD("%d,%d,%d,%d", static_cast<int8_t>(block60[0]), static_cast<int8_t>(block60[12]),
                static_cast<int8_t>(block60[24]), static_cast<int8_t>(block60[36]));
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetDevRecordInfo,
                      {Value(a), Value(b), Value(c), Value(d), Value(e), Value(f), Value(g), Value(block60, 60)}));
}
PK_API int32_t PK_GetDevRecordInfo(PK_HLOGIN l, char* a, char* b, char* c, char* d, char* e, char* f, char* g,
                                   uint8_t* block48) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetDevRecordInfo, {static_cast<void*>(a), b, c, d, e, f, g, block48}));
}
PK_API int32_t PK_SetPPPOEInfo(PK_HLOGIN l, char a, const char* user, const char* password) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetPPPOEInfo, {Value(a), Value(user), Value(password)}));
}
PK_API int32_t PK_GetPPPOEInfo(PK_HLOGIN l, char* a, char* user50, char* password20) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetPPPOEInfo, {static_cast<void*>(a), user50, password20}));
}
PK_API int32_t PK_SetDDNSInfo(PK_HLOGIN l, char a, char b, const char* host, const char* user, const char* password) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetDDNSInfo, {Value(a), Value(b), Value(host), Value(user), Value(password)}));
}
PK_API int32_t PK_GetDDNSInfo(PK_HLOGIN l, char* a, char* b, char* host100, char* user20, char* password20) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetDDNSInfo, {static_cast<void*>(a), b, host100, user20, password20}));
}
PK_API int32_t SetAudioConfig(PK_HLOGIN l, char a, char b, char c, char d, char e) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetAudioConfig, {Value(a), Value(b), Value(c), Value(d), Value(e)}));
}
PK_API int32_t GetAudioConfig(PK_HLOGIN l, char* a, char* b, char* c, char* d, char* e) {
  LOGIN_CALL(l, RunOut(Session(l), Cmd::GetAudioConfig, {static_cast<void*>(a), b, c, d, e}));
}
// port is a signed 16-bit number, so a port above 32767 arrives as a negative with the same bits:
// 40000 is -25536.
PK_API int32_t SetPushServer(PK_HLOGIN l, char a, const char* host, int16_t port) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetPushServer, {Value(a), Value(host), Value(port)}));
}
PK_API int32_t GetPushServer(PK_HLOGIN l, const char* selector, char* host98, int16_t* port) {
  // Only the selector's first character is sent, widened to 32 bits; the rest of the string is not
  // looked at.
  LOGIN_CALL(l, Run(Session(l), Cmd::GetPushServer, {Value(uint32_t{Selector(selector)})},
                    {static_cast<void*>(host98), port}));
}
PK_API int32_t SetMAILServer(PK_HLOGIN l, char a, const char* host, int16_t port, const char* user,
                             const char* password) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetMAILServer, {Value(a), Value(host), Value(port), Value(user), Value(password)}));
}
PK_API int32_t GetMAILServer(PK_HLOGIN l, const char* selector, char* host98, int16_t* port, char* user20,
                             char* password20) {
  LOGIN_CALL(l, Run(Session(l), Cmd::GetMAILServer, {Value(uint32_t{Selector(selector)})},
                    {static_cast<void*>(host98), port, user20, password20}));
}
PK_API int32_t SetFTPServer(PK_HLOGIN l, char a, const char* host, int16_t port, const char* user,
                            const char* password) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetFTPServer, {Value(a), Value(host), Value(port), Value(user), Value(password)}));
}
PK_API int32_t GetFTPServer(PK_HLOGIN l, const char* selector, char* host98, int16_t* port, char* user20,
                            char* password20) {
  LOGIN_CALL(l, Run(Session(l), Cmd::GetFTPServer, {Value(uint32_t{Selector(selector)})},
                    {static_cast<void*>(host98), port, user20, password20}));
}
PK_API int32_t SetCellPhoneStreamServer(PK_HLOGIN l, char a, const char* host, int16_t port, const char* user,
                                        const char* password, char x, char y, char z) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetCellPhoneStreamServer,
                      {Value(a), Value(host), Value(port), Value(user), Value(password), Value(x), Value(y), Value(z)}));
}
PK_API int32_t GetCellPhoneStreamServer(PK_HLOGIN l, const char* selector, char* host98, int16_t* port, char* user20,
                                        char* password20, char* x, char* y) {
  LOGIN_CALL(l, Run(Session(l), Cmd::GetCellPhoneStreamServer, {Value(uint32_t{Selector(selector)})},
                    {static_cast<void*>(host98), port, user20, password20, x, y}));
}
// Each bit goes out as a value of its own and keeps its weight: flags 5 sends 1, 0 and 4, not 1, 0
// and 1. Bits above the third are ignored.
PK_API int32_t FactorySet(PK_HLOGIN l, int32_t flags) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::FactorySet,
                      {Value(static_cast<uint32_t>(flags & 1)), Value(static_cast<uint32_t>(flags & 2)),
                       Value(static_cast<uint32_t>(flags & 4))}));
}
PK_API int32_t FactoryGet(PK_HLOGIN l, int32_t* value) {
  LOGIN_CALL(l, [&] {
    int32_t r = Run(Session(l), Cmd::FactoryGet);
    if (r && value) *value = 0;  // the recorder's reply carries no value the SDK reads
    return r;
  }());
}

// Alarms and session events.
PK_API int32_t PK_SetAlarmLink(PK_HLOGIN l, int32_t channel, const uint8_t* block32) {
  LOGIN_CALL(l, RunIn(Session(l), Cmd::SetAlarmLink, {Value(channel), Value(block32, 32)}));
}
PK_API int32_t PK_GetAlarmLink(PK_HLOGIN l, int32_t channel, uint8_t* block32) {
  LOGIN_CALL(l, Run(Session(l), Cmd::GetAlarmLink, {Value(channel)}, {static_cast<void*>(block32)}));
}
PK_API int32_t PK_SetSessionHook(PK_HLOGIN l, PFN_PK_SESSION_HOOK hook, void* user) {
  // The comma expression supplies the result 1, and the outer parentheses stop the macro from
  // taking that comma as an argument separator.
  LOGIN_CALL(l, (Session(l)->SetSessionHook(hook, user), 1));
}
PK_API int32_t PK_CleanSessionHook(PK_HLOGIN l) { LOGIN_CALL(l, (Session(l)->SetSessionHook(nullptr, nullptr), 1)); }

// Recorder files, firmware and stream senders.
PK_API int32_t PK_DVRFileListBegin(PK_HLOGIN l, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // The listing's state lives in the session, so begin, next and stop need only the login handle,
  // and two callers on one login work on the same listing.
  LOGIN_CALL(l, Files(l).ListBegin(a, b, c, d));
}
PK_API int32_t PK_DVRFileListGetNext(PK_HLOGIN l, void* entry) { LOGIN_CALL(l, Files(l).ListNext(entry)); }
PK_API int32_t PK_DVRFileListStop(PK_HLOGIN l) { LOGIN_CALL(l, Files(l).ListStop()); }
PK_API int32_t PK_DVRFileDownLoadStart(PK_HLOGIN l, uint32_t param, const char* remote, const char* local) {
  LOGIN_CALL(l, Files(l).DownloadStart(param, remote, local));
}
PK_API int32_t PK_DVRFileDownLoadStop(PK_HLOGIN l) { LOGIN_CALL(l, Files(l).DownloadStop()); }
PK_API int32_t PK_DVRFileDownLoadPos(PK_HLOGIN l) { LOGIN_CALL(l, Files(l).DownloadPos()); }
PK_API int32_t DeviceUpate(PK_HLOGIN l, uint32_t param, const char* image, PFN_PK_UPDATE_PROGRESS progress,
                           void* user) {
  LOGIN_CALL(l, [&] {
    // The update waits up to two minutes and calls back: it keeps copies of what it needs, so a
    // logout meanwhile (from the callback, say) cuts it without it reading the session again.
    const PK_LoginInfo info = Session(l)->Info();
    // The shared pointer keeps the cutter alive if the session is deleted during the update, so
    // the raw pointer passed below stays valid until UpdateFirmware returns.
    std::shared_ptr<TransferCutter> cutter = Session(l)->Transfers().cutter;
    return UpdateFirmware(info, ReadFirmwareCredentials(SdkIniPath()), param, image, progress, user, cutter.get());
  }());
}
// Returns once sending has begun. The message is posted to the window when the sender can read no
// further record, which includes the normal end of the file.
PK_API int32_t PK_StartFileDecoder(PK_HLOGIN l, const char* path, uint32_t message, HWND window) {
  LOGIN_CALL(l, Session(l)->Transfers().fileSender.Start(path, message, window));
}
PK_API int32_t PK_StopFileDecoder(PK_HLOGIN l) { LOGIN_CALL(l, Session(l)->Transfers().fileSender.Stop()); }
PK_API int32_t PK_StartNetDecoder(PK_HLOGIN l, const char* name) {
  LOGIN_CALL(l, NetDecoderCommand(*Session(l), true, name));
}
PK_API int32_t PK_StopNetDecoder(PK_HLOGIN l) { LOGIN_CALL(l, NetDecoderCommand(*Session(l), false, nullptr)); }

// Exports that do nothing.
PK_API int32_t PK_SearchVideoDevice(uint32_t, uint32_t, uint32_t) { return 0; }
PK_API int32_t MailServerTest(PK_HLOGIN, uint32_t) { return 0; }
PK_API int32_t FTPServerTest(PK_HLOGIN, uint32_t) { return 0; }
// These two never read their handle.
PK_API int32_t PK_StartUpdateFile(PK_HLOGIN l, uint32_t, uint32_t) { return l ? 1 : 0; }
PK_API int32_t PK_StopUpdateFile(PK_HLOGIN l) { return l ? 1 : 0; }
// The stubs from here on take no login handle, and their fixed results differ, so a 1 from them is
// no sign that anything was done.
PK_API int32_t PK_DVRFileDelete(uint32_t, uint32_t) { return 1; }
PK_API int32_t PK_SetDecoderMode(uint32_t, uint32_t) { return 1; }
PK_API int32_t PK_GetDecoderMode(uint32_t, uint32_t) { return 1; }
PK_API int32_t PK_SetDualVolume(uint32_t, uint32_t) { return 0; }
PK_API int32_t PK_StartRecordDual(uint32_t, uint32_t) { return 0; }
PK_API int32_t PK_StopRecordDual(uint32_t) { return 0; }
PK_API uint16_t PK_GetDualVolume(uint32_t) { return 0; }
PK_API int32_t PK_DVRFilePlayStart() { return 0; }
PK_API int32_t PK_DVRFilePlayPause() { return 0; }
PK_API int32_t PK_DVRFilePlayStop() { return 0; }
PK_API int32_t PK_SetFrameParameterII() { return 0; }
PK_API int32_t PK_GetMulticastInfo() { return 1; }
PK_API int32_t PK_SetMultiUDPAddr() { return 1; }
PK_API int32_t PK_SetMulticastEnable() { return 1; }
