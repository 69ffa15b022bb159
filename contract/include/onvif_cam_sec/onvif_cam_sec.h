// The WS-Security add-on of the ONVIF drivers (onvif_cam_sec.so beside the driver): inserts a
// UsernameToken with a password digest into a SOAP request.
#pragma once

#include "platform/system_time.h"

#define ONVIF_SEC_EXPORT __attribute__((visibility("default")))

extern "C" {
// The request with a wsse:Security header holding a UsernameToken: Username, Password of type
// PasswordDigest = Base64(SHA-1(nonce + created + password)), Nonce (16 random bytes, Base64) and
// Created (deviceTime as xsd:dateTime in UTC). A SOAP Header is created as the envelope's first
// child when the request has none. The result is a new text the caller frees with FreeSec; NULL
// means "send the request unchanged" (no user name, a request that is not a SOAP envelope, a
// DOCTYPE, no random bytes). Safe to call from several threads at once.
ONVIF_SEC_EXPORT char* InsertSec(const char* user, const char* password, const SYSTEMTIME* deviceTime,
                                 const char* request);
// Frees a text InsertSec returned; NULL is ignored.
ONVIF_SEC_EXPORT void FreeSec(char* text);
}

using PFN_InsertSec = char* (*)(const char* user, const char* password, const SYSTEMTIME* deviceTime,
                                const char* request);
using PFN_FreeSec = void (*)(char* text);

inline constexpr const char* kNsWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kNsWsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* kWssPasswordDigest =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
inline constexpr const char* kWssBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
