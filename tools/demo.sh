#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the bundled simulated ONVIF camera on
# 127.0.0.1 and runs the stand-in host against it through onvif_cam: identification, connection,
# progress while frames arrive, the received video in a file that ffprobe reads, and a summary.
#
#   bash tools/demo.sh [--duration S] [--first-frame-wait S] [--model TEXT] [--transport 0|1|2] [--out FILE]
#   bash tools/demo.sh --camera messoa [--duration S] [--model TEXT] [--audio] [--out FILE]
#   bash tools/demo.sh --address HOST [--port N] [--user U] [--password P] [--driver NAME]
#       [--rtsp-command TEXT] [--host-dir DIR] ...
#
# --camera messoa runs the simulated MESSOA camera (messoa-sim) through messoa_cam instead. With
# --address the same run goes to a real camera (through onvif_cam, or messoa_cam with
# --camera messoa, or the --driver named); --rtsp-command and --host-dir go to the stand-in host as
# they are (the RTSP command a host gives the driver, and a host folder that is kept). A password
# given without a user goes to the simulated camera with its own user. --first-frame-wait S (20 unless given) lets the run go
# on up to S seconds past its duration while no frame has come: GStreamer's first frame can be
# that late on a loaded machine. It builds in build/release (RelWithDebInfo, tests off) unless
# NETDEV_DEMO_BUILD_DIR names another folder; there it builds only what the run loads, and a folder
# configured already keeps its settings.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then
  sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NETDEV_DEMO_BUILD_DIR:-$root/build/release}"
work="$build/demo"
driver=""
address=""
port=80
user=""
password=""
model=""
camera=onvif
transport=""
rtsp_command=()
host_dir=()
duration=10
first_frame_wait=20
audio=()
out=""
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --driver) driver="$2"; shift 2 ;;
    --address) address="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --user) user="$2"; shift 2 ;;
    --password) password="$2"; shift 2 ;;
    --model) model="$2"; shift 2 ;;
    --camera) camera="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --first-frame-wait) first_frame_wait="$2"; shift 2 ;;
    --transport) transport="$2"; shift 2 ;;
    --rtsp-command) rtsp_command=(--rtsp-command "$2"); shift 2 ;;
    --host-dir) host_dir=(--host-dir "$2"); shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --audio) audio=(--audio); shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$camera" in
  onvif) [ -n "$driver" ] || driver=onvif_cam ;;
  messoa) [ -n "$driver" ] || driver=messoa_cam ;;
  *) echo "demo: unknown camera $camera (onvif or messoa)" >&2; exit 2 ;;
esac
if [ -z "$model" ]; then
  case "$driver" in
    onvif_cam | onvif_test_cam)
      # The simulated camera's main profile; on a real camera the first profile.
      if [ -z "$address" ]; then model="ONVIF(MainStream)"; else model="ONVIF"; fi ;;
    messoa_cam) model="NCB855(MJPEG)" ;;
  esac
fi

if [ -n "${NETDEV_DEMO_BIN:-}" ]; then
  # An existing build (the test suite runs the demo this way).
  bin="$NETDEV_DEMO_BIN"
elif [ -n "${NETDEV_DEMO_NETNS:-}" ]; then
  bin="$NETDEV_DEMO_NETNS"  # built already, before this run moved into its namespace
else
  bash "$root/tools/install-deps.sh"
  # A folder configured already (another build of one's own named by NETDEV_DEMO_BUILD_DIR) keeps
  # its own settings. The build file is written only by a configure that finished, where a cache
  # is left by one that failed too: a failed configure is run again on the next try.
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNETDEV_TESTS=OFF >/dev/null
  fi
  # Only what this run loads: the host, the simulated cameras, their drivers (netdev_demo) and
  # the driver named.
  cmake --build "$build" -j "${NETDEV_JOBS:-$(nproc)}" --target netdev_demo "$driver"
  bin="$build/bin"
fi

if [ -z "$address" ] && [ "$camera" = messoa ] && [ -z "${NETDEV_DEMO_NETNS:-}" ]; then
  case "$model" in
    *MPEG4_2*)
      # The simulated camera's RTSP stream is on the camera's fixed port 8554: the run moves into
      # a network namespace of its own, where that port is free whatever else runs here.
      userns=()
      [ "$(id -u)" -ne 0 ] && userns=(--map-root-user)
      exec env NETDEV_DEMO_NETNS="$bin" unshare --net "${userns[@]}" -- \
        bash -c 'ip link set lo up && exec bash "$0" "$@"' "${BASH_SOURCE[0]}" "${args[@]}"
      ;;
  esac
fi

if [ -n "${NETDEV_DEMO_BIN:-}" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
# What this run alone reads and writes (the cameras' ready lines, the host's output): demos side by
# side share the work folder, and each reads only its own.
run_dir="$(mktemp -d "$work/run.XXXXXX")"

sim_pid=""
rtsp_pid=""
# The helpers' own exit status never decides the run's: the status the run had stays.
cleanup() {
  local status=$?
  set +e
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  if [ -n "$rtsp_pid" ]; then
    # Closing its standard input asks the RTSP server to stop; it is killed only if it lingers.
    exec 7>&-
    for _ in $(seq 50); do kill -0 "$rtsp_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$rtsp_pid" 2>/dev/null
    wait "$rtsp_pid" 2>/dev/null
  fi
  rm -rf "$run_dir"
  [ -n "${NETDEV_DEMO_BIN:-}" ] && rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

if [ -z "$address" ] && [ "$camera" = onvif ]; then
  # The simulated ONVIF camera: device, media and imaging services over SOAP, GStreamer's RTSP
  # server behind its stream URI (which names another address, as many cameras' do), both behind
  # one login; the driver signs its requests with WS-Security (the camera takes HTTP Basic too).
  if [ ! -x "$bin/onvif-sim" ]; then
    echo "demo: $bin/onvif-sim is missing (the build makes it)" >&2
    exit 2
  fi
  sim_user=admin
  sim_password=onvif-demo
  fifo="$run_dir/sim.ready"
  mkfifo "$fifo"
  "$bin/onvif-sim" --user "$sim_user" --password "$sim_password" > "$fifo" &
  sim_pid=$!
  read -r word port rtsp_port < "$fifo" || true
  rm -f "$fifo"
  [ "$word" = ready ] || { echo "demo: the simulated ONVIF camera did not start" >&2; exit 1; }
  address=127.0.0.1
  [ -n "$user" ] || { user="$sim_user"; [ -n "$password" ] || password="$sim_password"; }
  # The driver's default, the HTTP tunnel, goes to the camera's HTTP port as real cameras serve
  # it; this camera serves SOAP there and RTSP only on its own port, so the stream goes over RTSP.
  [ -n "$transport" ] || transport=1
  echo "simulated ONVIF camera on $address:$port (its RTSP stream on port $rtsp_port)"
fi

if [ -z "$address" ]; then
  # The simulated camera: MJPEG frames made with ffmpeg, served with server push behind the
  # driver's factory login (messoa_cam.ini), so the host passes no user name.
  if [ ! -s "$work/sim.mjpeg" ]; then
    # Made under a name of this run's and renamed whole, so a demo beside it never reads half of it.
    ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 4 -q:v 5 -f mjpeg "$run_dir/sim.mjpeg"
    mv -f "$run_dir/sim.mjpeg" "$work/sim.mjpeg"
  fi
  login_user=$(sed -n 's/^User=//p' "$bin/messoa_cam.ini" | tr -d '\r')
  login_password=$(sed -n 's/^Password=//p' "$bin/messoa_cam.ini" | tr -d '\r')
  fifo="$run_dir/sim.ready"
  mkfifo "$fifo"
  "$bin/messoa-sim" --port 0 --user "$login_user" --password "$login_password" --mjpeg "$work/sim.mjpeg" \
    --width 640 --height 480 --fps 25 > "$fifo" &
  sim_pid=$!
  read -r word port < "$fifo"
  rm -f "$fifo"
  [ "$word" = ready ] || { echo "demo: the simulated camera did not start" >&2; exit 1; }
  address=127.0.0.1
  echo "simulated MESSOA camera on $address:$port"
  case "$model" in
    *MPEG4_2*)
      # The camera's second MPEG-4 stream is RTSP on its fixed port 8554 (free in this run's
      # network namespace): GStreamer's RTSP server stands in for it. It ends when its standard input closes (descriptor 7, closed on exit).
      mkfifo "$run_dir/rtsp.in" "$run_dir/rtsp.ready"
      /usr/bin/python3 "$root/tests/support/rtsp_server.py" --port 8554 --user "$login_user" \
        --password "$login_password" < "$run_dir/rtsp.in" > "$run_dir/rtsp.ready" &
      rtsp_pid=$!
      exec 7> "$run_dir/rtsp.in"
      read -r word _ < "$run_dir/rtsp.ready"
      [ "$word" = READY ] || { echo "demo: the RTSP server did not start" >&2; exit 1; }
      echo "simulated RTSP stream on rtsp://$address:8554/mpeg4"
      ;;
  esac
fi

# The host names the file after the codec that came (received.h264, received.mjpeg, ...).
[ -n "$out" ] || out="$work/received"
host_args=()
[ -n "$transport" ] && host_args+=(--transport "$transport")
[ -n "$user" ] && host_args+=(--user "$user")
[ -n "$password" ] && host_args+=(--password "$password")
[ -n "$model" ] && host_args+=(--model "$model")
echo "driver $driver.so${model:+, model $model}${transport:+, RTSP transport $transport}"
"$bin/netdev-host" run --driver "$bin/$driver.so" --address "$address" --port "$port" \
  --duration "$duration" --first-frame-wait "$first_frame_wait" --out "$out" \
  "${audio[@]}" "${rtsp_command[@]}" "${host_dir[@]}" "${host_args[@]}" |
  # Ctrl-C ends the host's run as its duration does; tee reads on to its summary.
  (trap '' INT; exec tee "$run_dir/host.out")
written=$(sed -n 's/^  video written to //p' "$run_dir/host.out")
if [ -z "$written" ]; then
  echo "demo: the host wrote no video, so there is nothing for ffprobe to read" >&2
  exit 1
fi
# An MPEG-4 stream without a visual object start code (the simulated camera's) fails ffprobe's
# guess of the format; the extension says what it is.
probe_format=()
case "$written" in *.m4v) probe_format=(-f m4v) ;; esac
echo "ffprobe of $written:"
ffprobe -v error "${probe_format[@]}" -show_entries stream=codec_name,width,height -of default=noprint_wrappers=1 \
  "$written"
