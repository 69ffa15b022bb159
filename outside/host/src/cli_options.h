// The options of netdev-host's commands, read strictly: a number is all digits and in its range,
// every option is known, every value is there, so a typing error is refused, naming the option
// and the value, before anything starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct RunOptions {
  std::string driver, address, user, password, model, rtspClient, rtspCommand, out, hostDir;
  int port = 80, cameraId = 0, stream = 1, codec = 0, transport = -1, duration = 10, firstFrameWait = 0;
  bool audio = false;
  bool rtspCommandGiven = false;  // an empty --rtsp-command is passed too
};

struct SearchOptions {
  std::string driver;
  int seconds = 3;
};

// The arguments after "run" and after "search". nullopt with *error saying what is refused.
std::optional<RunOptions> ParseRunOptions(const std::vector<std::string>& args, std::string* error);
// The arguments after "profiles": the camera's address, login, channel and model text of run's.
std::optional<RunOptions> ParseProfilesOptions(const std::vector<std::string>& args, std::string* error);
std::optional<SearchOptions> ParseSearchOptions(const std::vector<std::string>& args, std::string* error);

// What `netdev-host --help` prints.
extern const char kUsage[];

}  // namespace host
