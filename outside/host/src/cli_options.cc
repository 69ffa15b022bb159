/*
 * Turns the arguments of run, profiles and search into option structs, using tables that tie each
 * option name to a struct member. The parse functions walk the arguments and pass them to
 * TakeOption, which finds the name, checks and stores the value and moves the index past it. Rules
 * about required or combined options are checked after the walk, when the order of the arguments
 * no longer matters. The first refusal ends the parse with nullopt and its text in *error. Nothing
 * is kept between calls.
 */
#include "cli_options.h"

#include <charconv>
#include <climits>
#include <span>

namespace host {

// The defaults in brackets are plain text: a changed initializer in RunOptions or SearchOptions,
// or a new table entry, has to be repeated here by hand.
const char kUsage[] =
    "usage: netdev-host info <driver.so>\n"
    "       netdev-host search <driver.so> [--seconds S]\n"
    "       netdev-host run --driver <driver.so> --address <host> [options]\n"
    "       netdev-host profiles --driver <driver.so> --address <host> [--port N] [--user U --password P]\n"
    "                            [--camera-id N] [--model TEXT] [--host-dir DIR]\n"
    "search:\n"
    "  --seconds S           the search time the host gives the driver (3)\n"
    "profiles: the names of the camera's stream profiles, as the driver reads them (the names\n"
    "  --rtsp-command takes with the ONVIF drivers); the options as for run\n"
    "run options:\n"
    "  --port N              the camera's port (80)\n"
    "  --user U              the login; without it the driver logs in with its factory login\n"
    "  --password P          (needs --user)\n"
    "  --model TEXT          the model text given to Connect\n"
    "  --camera-id N         the channel (0)\n"
    "  --stream N            the stream number (1)\n"
    "  --codec N             the preferred codec (a CODEC_TYPE; 0, the driver's choice)\n"
    "  --rtsp-client LIB     the host's RTSP client library (rtsp_client.so beside the program)\n"
    "  --rtsp-command TEXT   given to SetRTSPCommand: rtsp_cam takes it as the stream's URL,\n"
    "                        the ONVIF drivers as the name of the profile to stream\n"
    "  --transport 0|1|2     given to SetRTSPTransport: UDP, RTSP over TCP, HTTP tunnel\n"
    "  --audio               asks for audio as well (counted; the file holds the video)\n"
    "  --duration S          seconds of streaming (10)\n"
    "  --first-frame-wait S  seconds more while no frame has come (0)\n"
    "  --out NAME            the video frames into NAME, with the extension of their codec\n"
    "  --host-dir DIR        the host folder (the host's INI files, the drivers' logs), kept;\n"
    "                        without it a new folder, kept only when the run fails\n"
    "environment:\n"
    "  NETDEV_LOG=error|warn|info|debug  the drivers' lines on standard error (warn)\n"
    "  NETDEV_LOG_FILE=FILE  the drivers' lines from info up (the host folder's netdev.log)\n";

namespace {

// Doubles as the mark for a number without a stated limit: RefuseNumber prints "any" in its place.
constexpr int kMaxNumber = INT_MAX / 2;
// A day: long enough for any run, short enough that the sums of seconds cannot overflow.
constexpr int kMaxSeconds = 86400;

// The whole text must be consumed, so "80x" is refused, as are " 80" and "+80", which from_chars
// does not accept. "-1" does parse and is then stopped by min. A number too large for int gives an
// error code, not a wrapped value.
std::optional<int> WholeNumber(const std::string& text, int min, int max) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || at != end || v < min || v > max) return std::nullopt;
  return v;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The result is false in every case, so TakeOption can return the call directly. Port 70000 gives:
// --port "70000": not a number from 1 to 65535.
bool RefuseNumber(const char* name, const std::string& value, int min, int max, std::string* error) {
  *error = std::string(name) + " " + Quoted(value) + ": not a number from " + std::to_string(min) + " to " +
           (max == kMaxNumber ? std::string("any") : std::to_string(max));
  return false;
}

// The pointer to member lets one TakeOption fill either options struct. Both bounds are inclusive.
template <class Options>
struct NumberOption {
  const char* name;
  int Options::*field;
  int min, max;
};

// Text has no check of its own, so an empty value is stored like any other.
template <class Options>
struct TextOption {
  const char* name;
  std::string Options::*field;
};

// The default transport of -1 lies outside the range accepted here, so after parsing it still
// means that the option was not given.
constexpr NumberOption<RunOptions> kRunNumbers[] = {
    {"--port", &RunOptions::port, 1, 65535},
    {"--camera-id", &RunOptions::cameraId, 0, kMaxNumber},
    {"--stream", &RunOptions::stream, 0, kMaxNumber},
    {"--codec", &RunOptions::codec, 0, kMaxNumber},
    {"--transport", &RunOptions::transport, 0, 2},
    {"--duration", &RunOptions::duration, 1, kMaxSeconds},
    {"--first-frame-wait", &RunOptions::firstFrameWait, 0, kMaxSeconds},
};

// --audio is absent because it takes no value; ParseConnectOptions handles it before the tables
// are searched.
constexpr TextOption<RunOptions> kRunTexts[] = {
    {"--driver", &RunOptions::driver},         {"--address", &RunOptions::address},
    {"--user", &RunOptions::user},             {"--password", &RunOptions::password},
    {"--model", &RunOptions::model},           {"--rtsp-client", &RunOptions::rtspClient},
    {"--rtsp-command", &RunOptions::rtspCommand}, {"--out", &RunOptions::out},
    {"--host-dir", &RunOptions::hostDir},
};

// Only what profiles uses is listed, so an option of run such as --duration is refused there as
// unknown.
constexpr NumberOption<RunOptions> kProfilesNumbers[] = {
    {"--port", &RunOptions::port, 1, 65535},
    {"--camera-id", &RunOptions::cameraId, 0, kMaxNumber},
};

constexpr TextOption<RunOptions> kProfilesTexts[] = {
    {"--driver", &RunOptions::driver}, {"--address", &RunOptions::address}, {"--user", &RunOptions::user},
    {"--password", &RunOptions::password}, {"--model", &RunOptions::model}, {"--host-dir", &RunOptions::hostDir},
};

// The search command multiplies this by 1000; the largest value gives 86400000 ms, which still
// fits an int.
constexpr NumberOption<SearchOptions> kSearchNumbers[] = {
    {"--seconds", &SearchOptions::seconds, 0, kMaxSeconds},
};

// One option and its value at args[*i] (moved past the value). False with *error for an option
// neither table knows, a missing value or a number that does not read.
template <class Options>
bool TakeOption(Options& o, const std::vector<std::string>& args, size_t* i, std::span<const NumberOption<Options>> numbers,
                std::span<const TextOption<Options>> texts, std::string* error) {
  const std::string& name = args[*i];
  // Called only once a name has matched, so an unknown option is reported as unknown and not as
  // lacking a value. The next argument is taken whatever it looks like: "--user --audio" sets the
  // user name to "--audio".
  auto value = [&]() -> const std::string* {
    if (*i + 1 >= args.size()) {
      *error = name + " needs a value";
      return nullptr;
    }
    return &args[++*i];
  };
  for (const auto& n : numbers) {
    if (name != n.name) continue;
    const std::string* v = value();
    if (!v) return false;
    const std::optional<int> number = WholeNumber(*v, n.min, n.max);
    if (!number) return RefuseNumber(n.name, *v, n.min, n.max, error);
    // Reached only with a number in range. A repeated option overwrites the earlier value, so the
    // last one counts.
    o.*n.field = *number;
    return true;
  }
  for (const auto& t : texts) {
    if (name != t.name) continue;
    const std::string* v = value();
    if (!v) return false;
    o.*t.field = *v;
    return true;
  }
  *error = name.rfind("--", 0) == 0 ? "unknown option " + Quoted(name) : "unexpected argument " + Quoted(name);
  return false;
}

}  // namespace

namespace {

// The options of run, or of profiles (those of the camera's address and login only).
std::optional<RunOptions> ParseConnectOptions(const std::vector<std::string>& args, bool run, std::string* error) {
  RunOptions o;
  bool userGiven = false, passwordGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Without run this falls through to TakeOption, which refuses --audio as an unknown option.
    if (run && args[i] == "--audio") {
      o.audio = true;
      continue;
    }
    // These tests come before TakeOption moves i, so they see option names and never values: in
    // "--user --password" the second word is the user name and passwordGiven stays false. The
    // flags are needed because an empty string cannot tell an empty value from a missing option.
    userGiven |= args[i] == "--user";
    passwordGiven |= args[i] == "--password";
    o.rtspCommandGiven |= args[i] == "--rtsp-command";
    // The template argument is spelled out because deduction does not see through the conversion
    // from array to std::span.
    if (!(run ? TakeOption<RunOptions>(o, args, &i, kRunNumbers, kRunTexts, error)
              : TakeOption<RunOptions>(o, args, &i, kProfilesNumbers, kProfilesTexts, error)))
      return std::nullopt;
  }
  // An option given with an empty value, such as --driver "", is caught here as well.
  if (o.driver.empty() || o.address.empty()) {
    *error = std::string(run ? "run" : "profiles") + " needs --driver and --address";
    return std::nullopt;
  }
  // A driver given no user name logs in with its own factory user and password, so a password
  // alone would never be sent.
  if (passwordGiven && (!userGiven || o.user.empty())) {
    *error = "--password needs --user (without a user name the driver logs in with its factory login)";
    return std::nullopt;
  }
  return o;
}

}  // namespace

std::optional<RunOptions> ParseRunOptions(const std::vector<std::string>& args, std::string* error) {
  return ParseConnectOptions(args, true, error);
}

std::optional<RunOptions> ParseProfilesOptions(const std::vector<std::string>& args, std::string* error) {
  return ParseConnectOptions(args, false, error);
}

std::optional<SearchOptions> ParseSearchOptions(const std::vector<std::string>& args, std::string* error) {
  SearchOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    // The first argument without leading dashes is the driver, before or after --seconds. A second
    // one goes to TakeOption and is refused as unexpected.
    if (args[i].rfind("--", 0) != 0 && o.driver.empty()) {
      o.driver = args[i];
      continue;
    }
    // The empty braces make an empty span: search has no text options.
    if (!TakeOption<SearchOptions>(o, args, &i, kSearchNumbers, {}, error)) return std::nullopt;
  }
  if (o.driver.empty()) {
    *error = "search needs a driver library";
    return std::nullopt;
  }
  return o;
}

}  // namespace host
