// The crash report of devhost: on a fatal signal, the signal and a backtrace go to
// "<working folder>/<appName>.crash" (mode 0600), then the signal ends the process. Nothing of the
// process's memory is written: it holds the camera's credentials.
#pragma once

namespace devhost {

void InstallCrashReport(const char* appName);

}  // namespace devhost
