// The process-wide table of the objects outside libraries' callbacks are passed on to. It lives in
// devbase.so, the one library every driver of the process shares, so all drivers meet one table; the
// holds are taken and counted here only, so the thread marks of nested holds are this library's.
#include "devbase/shared_callbacks.h"

#include <map>
#include <mutex>

#include "devbase/callback_targets.h"

namespace netdev {

namespace {

struct SharedTargets {
  CallbackTargets holds;
  std::mutex lock;  // the routes
  std::map<const void*, SharedCallbackRoute> routes;
};

// Made at the first use and gone with the library, which no driver outlives.
SharedTargets& Shared() {
  static SharedTargets shared;
  return shared;
}

}  // namespace

void AddSharedCallbackTarget(void* object, SharedCallbackRoute route) {
  SharedTargets& s = Shared();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.routes[object] = route;
  }
  s.holds.Add(object);
}

void RemoveSharedCallbackTarget(void* object) {
  SharedTargets& s = Shared();
  s.holds.Remove(object);
  std::lock_guard<std::mutex> g(s.lock);
  s.routes.erase(object);
}

bool PassOnSharedCallback(void* object, const void* call, int* result) {
  SharedTargets& s = Shared();
  CallbackTargets::Use use(s.holds, object);
  if (!use) return false;
  SharedCallbackRoute route = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.routes.find(object);
    if (it != s.routes.end()) route = it->second;
  }
  if (!route) return false;
  const int r = route(object, call);
  if (result) *result = r;
  return true;
}

}  // namespace netdev
