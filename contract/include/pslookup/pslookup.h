// The camera lookup library pslookup.so that panasonic_cam_v3 loads from its own folder: an
// object that searches the LAN for the maker's cameras and reports each one to a listener.
#pragma once

#define PSLOOKUP_EXPORT __attribute__((visibility("default")))

// What the lookup reports to; written by the driver. Calls come on the thread that started the
// search, between the start and the end of that search.
class IPSLookupListener {
 public:
  // address: the camera's IPv4 address text; httpPort: its HTTP port; model: its model name. The
  // other arguments (MAC address text, subnet mask text, flags) are informational.
  virtual void OnDeviceFound(const char* mac, const char* address, const char* netmask, int httpPort,
                             const char* model, int flags) = 0;
  // 1 while a search runs, 0 once it ended.
  virtual void OnSearchState(int state) = 0;
  virtual ~IPSLookupListener() = default;
};

class IPSLookup {
 public:
  // 1 while a search runs.
  virtual int GetSearchState() = 0;
  // A listener starts a search that reports to it (and was registered); NULL ends a running search.
  virtual int Search(IPSLookupListener* listener) = 0;
  // Makes listener one the lookup may report to. 1 registered.
  virtual int RegisterListener(IPSLookupListener* listener) = 0;

 protected:
  ~IPSLookup() = default;  // freed only through DeleteIPSLookup
};

extern "C" {
// A new lookup object, or NULL when the lookup cannot run.
PSLOOKUP_EXPORT IPSLookup* GetIPSLookup();
// Frees an object of GetIPSLookup (ends its search first); NULL is ignored.
PSLOOKUP_EXPORT void DeleteIPSLookup(IPSLookup* lookup);
}

using PFN_GetIPSLookup = IPSLookup* (*)();
using PFN_DeleteIPSLookup = void (*)(IPSLookup*);

// The stand-in of this library reads the cameras it "finds" from the file this environment
// variable names: one camera a line, "<address> <http port> <model>" (the model may hold blanks),
// '#' starts a comment; a line "no-object" makes GetIPSLookup answer NULL. Without the variable
// or the file it finds nothing.
inline constexpr const char* kPSLookupConfigEnv = "PSLOOKUP_CONFIG";
