// messoa-sim: the simulated MESSOA camera as a program, for the demo and for people.
//   messoa-sim [--port N] [--user U] [--password P] [--model-type N] [--mjpeg FILE] [--h264 FILE]
//              [--width W] [--height H] [--fps N]
// Prints "ready <port>" once it listens on 127.0.0.1; runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messoa_camera.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr const char* kUsage =
    "usage: messoa-sim [--port N] [--user U] [--password P] [--model-type N] [--mjpeg FILE] [--h264 FILE]\n"
    "                  [--width W] [--height H] [--fps N]\n"
    "Prints \"ready <port>\" once it listens on 127.0.0.1; runs until SIGINT or SIGTERM.\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  fakes::MessoaCameraConfig cfg;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--port") port = std::atoi(v);
    else if (k == "--user") cfg.user = v;
    else if (k == "--password") cfg.password = v;
    else if (k == "--model-type") cfg.modelType = std::atoi(v);
    else if (k == "--mjpeg") cfg.jpegFrames = fakes::SplitJpegStream(fakes::ReadFile(v));
    else if (k == "--h264") cfg.h264Frames = fakes::SplitH264AccessUnits(fakes::ReadFile(v));
    else if (k == "--width") cfg.width = std::atoi(v);
    else if (k == "--height") cfg.height = std::atoi(v);
    else if (k == "--fps") cfg.fps = std::atoi(v);
    else {
      std::fprintf(stderr, "messoa-sim: unknown option %s\n%s", k.c_str(), kUsage);
      return 2;
    }
  }
  if (cfg.jpegFrames.empty() && cfg.h264Frames.empty()) {
    std::fprintf(stderr, "messoa-sim: give --mjpeg or --h264 frames\n");
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  fakes::MessoaCamera cam(cfg);
  if (!cam.Start(port)) {
    std::fprintf(stderr, "messoa-sim: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("ready %d\n", cam.Port());
  std::fflush(stdout);
  while (!g_stop) pause();
  cam.Stop();
  return 0;
}
