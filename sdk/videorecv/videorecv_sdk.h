// videorecv_sdk: the exported C interface for the recorders that speak KLEP over TCP. Every
// function returns 1 for success and 0 for failure unless its comment says otherwise; a NULL handle
// gives 0 (NULL) and does nothing. Handles are pointers, tested against NULL only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/msg_target.h"

#define PK_API extern "C" __attribute__((visibility("default")))

using platform::HWND;

typedef void* PK_HLOGIN;  // a login session
typedef void* PK_HVIDEO;  // a media connection of a session

// Message numbers that callers rely on.
enum : uint32_t {
  WM_PK_AUDIO_LOST = 2027,  // wParam 10, lParam 0: to the parent of a connection's video window
  WM_PK_SESSION = 2029,     // wParam the notification code, lParam a code-specific value
  WM_PK_FILELIST = 2030,    // wParam 2, lParam 0: the file list failed; to the session window and hook
};

// Notification codes of WM_PK_SESSION and the session hook.
enum : uint32_t {
  PK_NOTIFY_LOGIN_FAILED = 1,  // window only
  PK_NOTIFY_VIDEO_CONNECTED = 2,
  PK_NOTIFY_VIDEO_LOST = 3,
  PK_NOTIFY_AUDIO_CONNECTED = 4,
  PK_NOTIFY_AUDIO_LOST = 5,
  PK_NOTIFY_SESSION_CONNECTED = 6,  // window only
  PK_NOTIFY_VIDEO_CONNECTING = 7,
  PK_NOTIFY_AUDIO_CONNECTING = 8,
  PK_NOTIFY_RECORD_FILE_CLOSED = 9,
};

// The login record (140 bytes); text fields are NUL-terminated, ports 16-bit with 2 bytes unused.
struct PK_LoginInfo {
  char szMediaAddr[16];
  uint16_t wMediaPort;
  uint16_t reserved0;
  int32_t bUseMediaAddr;  // media connections use the media address when this, the port and the option are nonzero
  char szCommandAddr[16];
  uint16_t wCommandPort;
  uint16_t reserved1;
  int32_t bUseCommandAddr;  // the command channel uses the alternate address and port
  char szAlarmAddr[16];
  uint16_t wAlarmPort;
  uint16_t reserved2;
  int32_t bUseAlarmAddr;
  int32_t bAlarmConnect;  // the login also opens the alarm connection and watches it
  char szDeviceAddr[16];
  uint16_t wDevicePort;
  uint16_t reserved3;
  char szUserName[16];
  char szPassword[16];
  int32_t nLoginOption;  // passed through in the command and alarm logins
  int32_t nLanguage;     // nonzero: Chinese display texts
  int32_t reserved4;
};
static_assert(sizeof(PK_LoginInfo) == 140);
static_assert(offsetof(PK_LoginInfo, szCommandAddr) == 24);
static_assert(offsetof(PK_LoginInfo, szAlarmAddr) == 48);
static_assert(offsetof(PK_LoginInfo, bAlarmConnect) == 72);
static_assert(offsetof(PK_LoginInfo, szDeviceAddr) == 76);
static_assert(offsetof(PK_LoginInfo, szUserName) == 96);
static_assert(offsetof(PK_LoginInfo, nLoginOption) == 128);

// One account of the recorder's user list (44 bytes).
struct PK_UserRecord {
  int32_t nUserId;
  char szUserName[16];
  char szPassword[16];
  int32_t nRights;
  int32_t nReserved;
};
static_assert(sizeof(PK_UserRecord) == 44);

struct PK_NetParameter {
  uint32_t nValueA;
  uint16_t wValueB;
  uint16_t wValueC;
  char szAddress1[24];
  char szAddress2[24];
  char szAddress3[16];
  char szAddress4[16];
  char szAddress5[16];
};

struct PK_WiFiParameter {
  uint32_t nValueA;
  char szAddress1[24];
  char szAddress2[24];
  char szAddress3[16];
  char szAddress4[16];
  char szAddress5[16];
  uint8_t byValueD;
  char szText6[16];
  uint8_t byValueE;
  char szText7[16];
  uint8_t byValueF;
  uint8_t byValueG;
};

// Every complete video frame (type 0 key frame, other values as the recorder sends them) and every
// audio block (type 3), on the connection's receive thread; data is valid during the call only.
typedef void (*PFN_PK_STREAM_HOOK)(const uint8_t* data, uint32_t length, uint32_t frameType, uint32_t seconds,
                                   uint32_t microseconds, uint32_t frameNumber, void* user);
// Connection events of a session (message WM_PK_SESSION, codes 2 to 5, 7 to 9), on the thread that
// raised them; must not block for long.
typedef void (*PFN_PK_SESSION_HOOK)(uint32_t message, uint32_t code, intptr_t lParam, void* user);
// Stored and cleared only; never called.
typedef void (*PFN_PK_PIC_HOOK)(void* user);
// What the OSD hook's deviceContext points to: the display's back surface, into which the hook
// draws; valid during the call only. format: 1 RGB 5-5-5, 2 RGB 5-6-5, 3 24-bit (blue, green, red),
// 4 32-bit (blue, green, red, 0); rows top first, pitch bytes apart.
struct PK_OsdSurface {
  uint8_t* pixels;
  int32_t pitch;
  int32_t width;
  int32_t height;
  int32_t format;
};
// Called by the video display, on the connection's play thread, for every picture rendered in the
// main window (a PK_OsdSurface in deviceContext); the display then draws none of its own texts.
typedef void (*PFN_PK_OSD_HOOK)(HWND window, void* deviceContext, int32_t width, int32_t height, void* user);
// Firmware update progress (stage, percent, user value).
typedef void (*PFN_PK_UPDATE_PROGRESS)(int32_t stage, int32_t percent, void* user);

// The alarm record sent to the alarm window (wParam = its address, valid during the call only):
// the recorder's 276-byte alarm packet with the description and the video handle filled in.
struct PK_AlarmRecord {
  uint8_t header[20];
  uint32_t reserved;
  uint32_t nAlarmType;  // 1 motion, 2 digital input change
  char szText[32];      // GBK description of the alarm, not NUL-terminated when it fills the field
  uint8_t reserved2[24];
  char szName[64];
  uint8_t hVideo[sizeof(void*)];  // the session's first video handle or NULL (read with memcpy)
  uint8_t rest[276 - 148 - sizeof(void*)];
};
static_assert(sizeof(PK_AlarmRecord) == 276);
static_assert(offsetof(PK_AlarmRecord, nAlarmType) == 24);
static_assert(offsetof(PK_AlarmRecord, szText) == 28);
static_assert(offsetof(PK_AlarmRecord, szName) == 84);
static_assert(offsetof(PK_AlarmRecord, hVideo) == 148);

// The record of a closed recording file (notification 9). The session hook's lParam points to
// the SDK's record, valid during the call only; the session window's lParam is a copy of its own
// that the window's owner frees with PK_FreeRecordFileInfo.
struct PK_RecordFileInfo {
  uint32_t reserved;
  uint32_t nStartTime;  // seconds since 1970
  uint32_t nEndTime;
  uint32_t nBytesWritten;
  char szFileName[256];  // NUL-terminated
};
static_assert(sizeof(PK_RecordFileInfo) == 272);
static_assert(offsetof(PK_RecordFileInfo, szFileName) == 16);

// Library and sessions.
PK_API int32_t PK_Initialize(uint32_t alarmMessage, HWND alarmWindow);
PK_API int32_t PK_Destroy();
// NULL when the recorder cannot be reached, refuses the credentials or does not answer in time.
PK_API PK_HLOGIN PK_Login(const PK_LoginInfo* info);
PK_API PK_HLOGIN PK_LoginII(const PK_LoginInfo* info, HWND notifyWindow);
// *loginResult (when not NULL) receives the recorder's login result value, -1 when none was accepted.
PK_API PK_HLOGIN PK_LoginIII(const PK_LoginInfo* info, HWND notifyWindow, int32_t* loginResult);
PK_API int32_t PK_LoginOut(PK_HLOGIN login);
PK_API int32_t PK_LoginClose(PK_HLOGIN login);

// Media connections.
PK_API PK_HVIDEO PK_ConnectVideo(PK_HLOGIN login, int32_t channel, HWND videoWindow, int32_t codecMode);
PK_API int32_t PK_DisconnectVideo(PK_HVIDEO video);
// 0 before start, 1 connected, -5 while the video connection is re-established.
PK_API int32_t PK_GetConnectState(PK_HVIDEO video);
PK_API int32_t PK_SetStreamHook(PK_HVIDEO video, PFN_PK_STREAM_HOOK hook, void* user);
PK_API int32_t PK_CleanStreamHook(PK_HVIDEO video);
PK_API int32_t PK_SetPicHook(PK_HVIDEO video, PFN_PK_PIC_HOOK hook, void* user);
PK_API int32_t PK_CleanPicHook(PK_HVIDEO video);
PK_API int32_t PK_SetOSDHook(PK_HVIDEO video, PFN_PK_OSD_HOOK hook, void* user);
PK_API int32_t PK_CleanOSDHook(PK_HVIDEO video);
PK_API int32_t PK_SetVideoWnd(PK_HVIDEO video, HWND window);
PK_API int32_t PK_ShowVideoII(PK_HVIDEO video, HWND window, int32_t on);
PK_API int32_t PK_DisplayVideoInfo(PK_HVIDEO video, const char* text, int32_t on);
PK_API int32_t PK_StartRecord(PK_HVIDEO video, const char* path);
PK_API int32_t PK_StopRecord(PK_HVIDEO video);
PK_API int32_t PK_Snapshot(PK_HVIDEO video, const char* path);
// Frees the copy of a closed-file record that notification 9 gave the session window; NULL is ignored.
PK_API void PK_FreeRecordFileInfo(PK_RecordFileInfo* info);
PK_API int32_t PK_SetMute(PK_HVIDEO video, int32_t soundOn);
PK_API uint32_t PK_GetVolume(PK_HVIDEO video);
PK_API int32_t PK_SetVolume(PK_HVIDEO video, uint16_t volume);
PK_API int32_t PK_StartDualSpeak(PK_HLOGIN login);
PK_API int32_t PK_StopDualSpeak(PK_HLOGIN login);

// Users. PK_QueryUser fills at most 22 records and returns the count the recorder gives.
PK_API int32_t PK_QueryUser(PK_HLOGIN login, PK_UserRecord* users);
PK_API int32_t PK_AddUser(PK_HLOGIN login, PK_UserRecord* user);
PK_API int32_t PK_DeleteUser(PK_HLOGIN login, int32_t userId);

// Parameters of one media connection (video handle).
PK_API int32_t PK_SetFrameParameter(PK_HVIDEO video, int32_t a, int32_t b);
PK_API int32_t PK_GetFrameParameter(PK_HVIDEO video, int32_t* a, int32_t* b);
PK_API int32_t PK_GetFrameParameterII(PK_HVIDEO video, int32_t* a, int32_t* b, int32_t* c);
PK_API int32_t PK_SetRateControl(PK_HVIDEO video, int32_t a, int32_t b);
PK_API int32_t PK_GetRateControl(PK_HVIDEO video, int32_t* a, int32_t* b);
PK_API int32_t PK_SetImageParameter(PK_HVIDEO video, int32_t a, int32_t b, int32_t c);
PK_API int32_t PK_SetImageParameterII(PK_HVIDEO video, int32_t a, int32_t b, int32_t c, int32_t d);
PK_API int32_t PK_GetImageParameter(PK_HVIDEO video, int32_t* a, int32_t* b, int32_t* c);
PK_API int32_t PK_GetImageParameterII(PK_HVIDEO video, int32_t* a, int32_t* b, int32_t* c, int32_t* d);
PK_API int32_t PK_SetImageFlip(PK_HVIDEO video, int32_t a, int32_t b, int32_t c);
PK_API int32_t PK_GetImageFlip(PK_HVIDEO video, int32_t* a, int32_t* b, int32_t* c);
PK_API int32_t PK_SetMotionDetect(PK_HVIDEO video, const uint8_t* mask16, int32_t value);
PK_API int32_t PK_GetMotionDetect(PK_HVIDEO video, uint8_t* mask16, int32_t* value);
PK_API int32_t PK_SetMotionDetectEnable(PK_HVIDEO video, int32_t enable);
// The recorder's value, 0 when the exchange failed.
PK_API int32_t PK_GetMotionDetectEnable(PK_HVIDEO video);
// Sends length bytes of text, at most 63.
PK_API int32_t PK_SetDisplayText(PK_HVIDEO video, const char* text, int32_t length, int32_t a, int32_t b);

// PTZ and the serial port relay. Output texts get at most their buffer's size less one
// characters and a NUL: text48 48 bytes, name 5 bytes.
PK_API int32_t PK_SetPtzParameter(PK_HLOGIN login, int32_t protocol, int32_t a, int32_t b);
PK_API int32_t PK_SetPtzParameterII(PK_HLOGIN login, int32_t protocol, int32_t a, int32_t b, int32_t speed);
PK_API int32_t PK_GetPtzParameter(PK_HLOGIN login, int32_t* protocol, int32_t* a, int32_t* b);
PK_API int32_t PK_GetPtzParameterII(PK_HLOGIN login, int32_t* protocol, int32_t* a, int32_t* b, int32_t* speed);
// Always 1.
PK_API int32_t PK_SetPtzControl(PK_HLOGIN login, int32_t protocol, int32_t address, int32_t action, int32_t speed);
PK_API int32_t PK_SetPtzControlII(PK_HLOGIN login, int32_t protocol, int32_t address, int32_t x, int32_t action,
                                  int32_t speed);
PK_API int32_t PK_SetPtzParameterA(PK_HLOGIN login, const char* name, int32_t a, char b, char c, char d, char e,
                                   char f, char g);
PK_API int32_t PK_GetPtzParameterA(PK_HLOGIN login, char* text48, char* name5, int32_t* a, char* b, char* c,
                                   char* d, char* e, char* f, char* g);
PK_API int32_t PK_PTZcommand(PK_HLOGIN login, int32_t command, int32_t timeout);
// Sends at most 128 bytes; no reply is awaited.
PK_API int32_t SerailPortDataWrite(PK_HLOGIN login, const uint8_t* data, int32_t length, int32_t timeout);
// Copies at most 128 bytes (and at most length); returns the count copied.
PK_API int32_t SerailPortDataRead(PK_HLOGIN login, uint8_t* buffer, int32_t length, int32_t timeout);

// Network, reset and reboot.
PK_API int32_t PK_SetNetParameter(PK_HLOGIN login, const PK_NetParameter* p);
PK_API int32_t PK_GetNetParameter(PK_HLOGIN login, PK_NetParameter* p);
PK_API int32_t PK_SetWiFiParameter(PK_HLOGIN login, const PK_WiFiParameter* p);
PK_API int32_t PK_GetWiFiParameter(PK_HLOGIN login, PK_WiFiParameter* p);
PK_API int32_t PK_ResetAll(PK_HLOGIN login);
PK_API int32_t PK_RebootHost(PK_HLOGIN login);
PK_API int32_t SaveConfig2Flash(PK_HLOGIN login);
// Needs no login: its own connection to port 40016 of the address.
PK_API int32_t PK_Reboot(const char* address, const char* user, const char* password);

// Date, time and device information. Output texts: at most the buffer size less one characters and
// a NUL (text98 98 bytes, user50 50, password20 20, host100 100, the server hosts 98, the server
// users and passwords 20).
PK_API int32_t PK_SetSystemTime(PK_HLOGIN login, int32_t value);
// The recorder's time (its Param word), 0 when the exchange failed.
PK_API int32_t PK_GetSystemTime(PK_HLOGIN login);
PK_API int32_t PK_SetSystemTimeII(PK_HLOGIN login, int32_t x, int32_t a, const char* text, int32_t b, int32_t c);
PK_API int32_t PK_GetSystemTimeII(PK_HLOGIN login, int32_t* a, char* text98, int16_t* b, int16_t* c);
PK_API int32_t PK_GetSoftwareVer(PK_HLOGIN login, int32_t* a, int32_t* b);
PK_API int32_t PK_SetDevRecordInfo(PK_HLOGIN login, char a, char b, char c, char d, char e, char f, char g,
                                   const uint8_t* block60);
PK_API int32_t PK_GetDevRecordInfo(PK_HLOGIN login, char* a, char* b, char* c, char* d, char* e, char* f, char* g,
                                   uint8_t* block48);
PK_API int32_t PK_SetPPPOEInfo(PK_HLOGIN login, char a, const char* user, const char* password);
PK_API int32_t PK_GetPPPOEInfo(PK_HLOGIN login, char* a, char* user50, char* password20);
PK_API int32_t PK_SetDDNSInfo(PK_HLOGIN login, char a, char b, const char* host, const char* user,
                              const char* password);
PK_API int32_t PK_GetDDNSInfo(PK_HLOGIN login, char* a, char* b, char* host100, char* user20, char* password20);
PK_API int32_t SetAudioConfig(PK_HLOGIN login, char a, char b, char c, char d, char e);
PK_API int32_t GetAudioConfig(PK_HLOGIN login, char* a, char* b, char* c, char* d, char* e);
PK_API int32_t SetPushServer(PK_HLOGIN login, char a, const char* host, int16_t port);
PK_API int32_t GetPushServer(PK_HLOGIN login, const char* selector, char* host98, int16_t* port);
PK_API int32_t SetMAILServer(PK_HLOGIN login, char a, const char* host, int16_t port, const char* user,
                             const char* password);
PK_API int32_t GetMAILServer(PK_HLOGIN login, const char* selector, char* host98, int16_t* port, char* user20,
                             char* password20);
PK_API int32_t SetFTPServer(PK_HLOGIN login, char a, const char* host, int16_t port, const char* user,
                            const char* password);
PK_API int32_t GetFTPServer(PK_HLOGIN login, const char* selector, char* host98, int16_t* port, char* user20,
                            char* password20);
PK_API int32_t SetCellPhoneStreamServer(PK_HLOGIN login, char a, const char* host, int16_t port, const char* user,
                                        const char* password, char x, char y, char z);
PK_API int32_t GetCellPhoneStreamServer(PK_HLOGIN login, const char* selector, char* host98, int16_t* port,
                                        char* user20, char* password20, char* x, char* y);
PK_API int32_t FactorySet(PK_HLOGIN login, int32_t flags);
PK_API int32_t FactoryGet(PK_HLOGIN login, int32_t* value);

// Alarms and session events.
PK_API int32_t PK_SetAlarmLink(PK_HLOGIN login, int32_t channel, const uint8_t* block32);
PK_API int32_t PK_GetAlarmLink(PK_HLOGIN login, int32_t channel, uint8_t* block32);
PK_API int32_t PK_SetSessionHook(PK_HLOGIN login, PFN_PK_SESSION_HOOK hook, void* user);
PK_API int32_t PK_CleanSessionHook(PK_HLOGIN login);

// Recorder files, firmware and stream senders.
PK_API int32_t PK_DVRFileListBegin(PK_HLOGIN login, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
PK_API int32_t PK_DVRFileListGetNext(PK_HLOGIN login, void* entry264);
PK_API int32_t PK_DVRFileListStop(PK_HLOGIN login);
PK_API int32_t PK_DVRFileDownLoadStart(PK_HLOGIN login, uint32_t parameter, const char* remoteName,
                                       const char* localPath);
PK_API int32_t PK_DVRFileDownLoadStop(PK_HLOGIN login);
PK_API int32_t PK_DVRFileDownLoadPos(PK_HLOGIN login);
PK_API int32_t DeviceUpate(PK_HLOGIN login, uint32_t parameter, const char* imagePath,
                           PFN_PK_UPDATE_PROGRESS progress, void* user);
PK_API int32_t PK_StartFileDecoder(PK_HLOGIN login, const char* path, uint32_t message, HWND window);
PK_API int32_t PK_StopFileDecoder(PK_HLOGIN login);
PK_API int32_t PK_StartNetDecoder(PK_HLOGIN login, const char* name);
PK_API int32_t PK_StopNetDecoder(PK_HLOGIN login);

// Exports that do nothing.
PK_API int32_t PK_SearchVideoDevice(uint32_t a, uint32_t b, uint32_t c);
PK_API int32_t MailServerTest(PK_HLOGIN login, uint32_t value);
PK_API int32_t FTPServerTest(PK_HLOGIN login, uint32_t value);
PK_API int32_t PK_StartUpdateFile(PK_HLOGIN login, uint32_t a, uint32_t b);
PK_API int32_t PK_StopUpdateFile(PK_HLOGIN login);
PK_API int32_t PK_DVRFileDelete(uint32_t a, uint32_t b);
PK_API int32_t PK_SetDecoderMode(uint32_t a, uint32_t b);
PK_API int32_t PK_GetDecoderMode(uint32_t a, uint32_t b);
PK_API int32_t PK_SetDualVolume(uint32_t a, uint32_t b);
PK_API int32_t PK_StartRecordDual(uint32_t a, uint32_t b);
PK_API int32_t PK_StopRecordDual(uint32_t a);
PK_API uint16_t PK_GetDualVolume(uint32_t a);
PK_API int32_t PK_DVRFilePlayStart();
PK_API int32_t PK_DVRFilePlayPause();
PK_API int32_t PK_DVRFilePlayStop();
PK_API int32_t PK_SetFrameParameterII();
PK_API int32_t PK_GetMulticastInfo();
PK_API int32_t PK_SetMultiUDPAddr();
PK_API int32_t PK_SetMulticastEnable();
