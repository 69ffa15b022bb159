#!/usr/bin/env bash
# netdev-host with onvif_cam against the simulated ONVIF camera (onvif-sim: SOAP on its HTTP port,
# GStreamer's RTSP server on a port of its own): the profile names `profiles` lists, a profile name
# the camera does not have said as such with the one that streams instead, the HTTP tunnel (the
# driver's default transport) refused at the camera's HTTP port said with the transport that
# streams (also by a port that answers 404, through rtsp_cam), a wrong password named as the
# refused login, and a lost UDP stream left to the driver, which goes on over TCP.
source "$(dirname "${BASH_SOURCE[0]}")/host_test_lib.sh"
# A simulated ONVIF camera behind the login admin/secret, with the options given; its HTTP port in
# $sim_port.
start_onvif_sim() {
  local word
  start_helper "$bin/onvif-sim" --user admin --password secret "$@"
  read -r word sim_port _ <<<"$ready"
  [ "$word" = ready ] || { echo "the simulated ONVIF camera did not start"; exit 1; }
}
start_onvif_sim
port=$sim_port
# ... one whose datagrams never arrive (SETUP and PLAY answered, nothing over UDP)
start_onvif_sim --udp-lost
lossy_port=$sim_port
# ... and one that asks for HTTP Digest, answering 401 without it.
start_onvif_sim --digest
digest_port=$sim_port
onvif=(--driver "$bin/onvif_cam.so" --address 127.0.0.1 --user admin)

case="the camera's profiles"
host_run profiles "${onvif[@]}" --port "$port" --password secret
expect_rc 0
expect_line '^  MainStream$'
expect_line '^  SubStream$'

case="a profile name the camera does not have"
host_run run "${onvif[@]}" --port "$port" --password secret --transport 1 --rtsp-command Nosuch --duration 1 --first-frame-wait 20
expect_rc 0
expect_line '^RTSP command "Nosuch": the camera has no profile of that name \(its profiles: MainStream, SubStream\)'
expect_line 'no profile named "Nosuch" \(the camera.s: MainStream, SubStream\): streaming SubStream'
case="a profile name the camera has"
host_run run "${onvif[@]}" --port "$port" --password secret --transport 1 --rtsp-command MainStream --duration 1 --first-frame-wait 20
expect_rc 0
expect_no_line 'no profile'

# UDP that nothing reaches: the driver's lost stream before any frame does not end the run, and
# the driver's next transport streams.
case="UDP that nothing reaches"
host_run run "${onvif[@]}" --port "$lossy_port" --password secret --transport 0 --duration 12
expect_rc 0
expect_line '^  status codes: 82 \(connection failed\)'
expect_no_line 'the stream cannot come'

# Transport, password, and the line that says why the run failed.
while IFS='|' read -r case camera password transport said; do
  host_run run "${onvif[@]}" --port "$camera" --password "$password" ${transport:+--transport "$transport"} --duration 1
  expect_rc 1
  expect_line '^connect: failed'
  expect_line "$said"
  expect_no_line 'no usable URL'
done <<TABLE
the HTTP tunnel, the driver's default|$port|secret||the HTTP tunnel \(transport 2\) was refused at the camera's HTTP port: RTSP over TCP \(transport 1, netdev-host --transport 1\)
a wrong password|$port|wrong|1|no stream URI: the camera refused the login \(Get[A-Za-z]+ answered HTTP 400 NotAuthorized\)
a wrong password, HTTP Digest|$digest_port|wrong|1|no stream URI: the camera refused the login \(Get[A-Za-z]+ answered HTTP 401\)
TABLE
case="the right password, HTTP Digest"
host_run run "${onvif[@]}" --port "$digest_port" --password secret --transport 1 --duration 1 --first-frame-wait 20
expect_rc 0

# A camera whose HTTP port answers 404 to the tunnel's request (rtsp_cam given the tunnel): the
# same words, at once.
start_helper /usr/bin/python3 -c '
import http.server, os, socketserver, tempfile
os.chdir(tempfile.mkdtemp())
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
server = socketserver.TCPServer(("127.0.0.1", 0), Quiet)
print(server.server_address[1], flush=True)
server.serve_forever()
'
case="a tunnel answered 404"
host_run run --driver "$bin/rtsp_cam.so" --address 127.0.0.1 --port "$ready" \
  --rtsp-command "rtsp://127.0.0.1:$ready/h264" --transport 2 --duration 10
expect_rc 1
expect_line 'the HTTP tunnel \(transport 2\) was refused at the camera.s HTTP port: RTSP over TCP \(transport 1, netdev-host --transport 1\)'
expect_line '^status [0-9]+ \([a-z ]+\) after [0-9.]+ s, before any frame: the stream cannot come$'
echo "ok"
