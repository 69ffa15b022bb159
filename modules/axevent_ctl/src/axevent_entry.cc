// The exported entry of axevent_ctl.so.
#include <new>

#include "stw_event.h"

AXEVENT_API axevent::ISTWEvent* CreateSTWEvent(axevent::ISTWEventEvents* sink) {
  auto* control = new (std::nothrow) axevent::STWEvent(sink);
  // Nothrow new yields null when memory runs out, so that case skips this check and also returns
  // NULL.
  if (control && !control->Started()) {
    delete control;
    return nullptr;
  }
  return control;
}
