// The objects of every driver of the process that an outside library's process-wide callbacks may
// reach: a library that keeps one callback for all its callers (the last caller's function) calls
// one driver's function with the context of another driver's object, and that driver passes the
// call on through this table to the driver the object belongs to.
#pragma once

#include "platform/unknown.h"

namespace netdev {

// The entry point of an object's driver for calls passed on to it: call points at the library's
// arguments in a record the drivers of that library share. Runs on the library's thread; its result
// goes back to the library.
using SharedCallbackRoute = int (*)(void* object, const void* call);

// Calls passed on for object go to route from now on.
NETDEV_EXPORT void AddSharedCallbackTarget(void* object, SharedCallbackRoute route);
// No call is passed on to object after this; returns once the calls passed on to it on other threads
// have ended (the calling thread's own, a callback that ends the object, goes on). Nothing for an
// object that was never added.
NETDEV_EXPORT void RemoveSharedCallbackTarget(void* object);
// The call to the route of object, which is held until the route returns: true with the route's
// result in *result; false, nothing called, for an object no driver of the process has added (or
// one removed: a library's thread that outlives a camera's deletion).
NETDEV_EXPORT bool PassOnSharedCallback(void* object, const void* call, int* result);

}  // namespace netdev
