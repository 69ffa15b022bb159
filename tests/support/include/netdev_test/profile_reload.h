// A host that reloads an object's stream profiles on one thread while another of its threads reads
// them (every getter of each profile) and, when given a settings text, changes one: a driver that
// empties and refills its list without the lock its getters take hands the reader a profile freed
// under it (a crash under AddressSanitizer, a report under ThreadSanitizer) or a list counted half
// refilled.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "devbase/netdev_interfaces.h"

namespace netdev_test {

struct ProfileReloadRun {
  int reloads = 0;     // LoadProfiles calls that answered S_OK
  int readRounds = 0;  // rounds the reader made while the reloads ran
  int changes = 0;     // SetProfileSettings calls that answered S_OK
  int minCount = -1;   // the smallest count the reader saw
  int maxCount = 0;    // the largest
};

// rounds reloads, and beside them rounds of reads of profiles 0 .. readCount - 1 until the last
// reload has returned, each round with a change of profile changeIndex to settings first when
// settings is given. Returns when both threads are done.
inline ProfileReloadRun ReloadBesideReads(IQVNetDevStreamProfile* profiles, int rounds, int readCount,
                                          const char* settings = nullptr, int changeIndex = 0) {
  ProfileReloadRun run;
  std::atomic<int> reloads{0};
  std::atomic<bool> done{false};
  std::thread reloading([&] {
    for (int i = 0; i < rounds; ++i)
      if (profiles->LoadProfiles() == S_OK) ++reloads;
    done = true;
  });
  do {
    ++run.readRounds;
    if (settings) {
      char text[512];
      std::snprintf(text, sizeof text, "%s", settings);
      if (profiles->SetProfileSettings(changeIndex, text) == S_OK) ++run.changes;
    }
    int count = 0, size = 0;
    profiles->GetCountOfProfiles(&count);
    run.minCount = run.minCount < 0 ? count : std::min(run.minCount, count);
    run.maxCount = std::max(run.maxCount, count);
    for (int k = 0; k < readCount; ++k) {
      char text[1024];
      profiles->GetProfileNameSize(k, &size);
      profiles->GetProfileName(k, text, sizeof text);
      profiles->GetProfileSettingsSize(k, &size);
      profiles->GetProfileSettings(k, text, sizeof text);
      profiles->GetProfileCodecCap(k, text, sizeof text);
      profiles->GetProfileCap(k, "H264", text, sizeof text);
    }
  } while (!done);
  reloading.join();
  run.reloads = reloads.load();
  return run;
}

}  // namespace netdev_test
