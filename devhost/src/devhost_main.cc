// devhost: runs one driver library in a process of its own for proxy_cam, which starts it with
//   devhost WindowName="<name>" PluginFile="<absolute driver path>"
// and the channel's descriptors 3 to 9 (devhost/host_channel.h).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "crash_report.h"
#include "platform/process.h"
#include "streaming_proc_wnd.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: devhost WindowName=\"<name>\" PluginFile=\"<absolute driver path>\"\n"
        "proxy_cam.so starts it with the channel's descriptors 3 to 9; it runs the driver until\n"
        "proxy_cam closes the channel.\n");
    return 0;
  }
  // Dies with the thread of proxy_cam that started it; should that already have happened, the
  // command channel has no peer any more and the check below ends devhost.
  platform::DieWithParent(SIGKILL);
  devhost::InstallCrashReport("devhost");
  // Static because the process ends with _exit: the driver is not released, the process's end
  // cleans up whatever the driver still holds.
  static devhost::CNetDevStreamingProcWnd window;
  devhost::DevhostFds fds;
  fds.spare = devhost::kFdSpare;
  if (!window.Create(argc, argv, fds) || window.ProxyGone()) _exit(1);
  int code = window.Run();
  window.Close();
  _exit(code);
}
