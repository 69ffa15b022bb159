#!/usr/bin/env bash
# netdev-host search and info, inside a network namespace of its own (run_in_netns.sh): onvif_cam's
# WS-Discovery probes reach a responder on the group address and the device it announces is
# listed; info names a driver's interfaces and the models the host's model list gives it.
source "$(dirname "${BASH_SOURCE[0]}")/host_test_lib.sh"

# A device that answers every probe with a ProbeMatches naming its maker and model, and its
# service address on a port where nothing answers (the search lists it all the same).
start_helper /usr/bin/python3 -c '
import re, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 3702))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("127.0.0.1")))
print("ready", flush=True)
while True:
    probe, sender = s.recvfrom(65536)
    found = re.search(rb"MessageID[^>]*>([^<]*)<", probe)
    relates = found.group(1).decode() if found else ""
    s.sendto((
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header>"
        "<a:MessageID>urn:uuid:8a1c1e2e-0000-4000-8000-000000000002</a:MessageID>"
        "<a:RelatesTo>" + relates + "</a:RelatesTo></e:Header><e:Body><d:ProbeMatches><d:ProbeMatch>"
        "<a:EndpointReference><a:Address>urn:uuid:1419d68a-1dd2-11b2-a105-000000000002</a:Address>"
        "</a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
        "<d:Scopes>onvif://www.onvif.org/name/Acme onvif://www.onvif.org/hardware/AV-100</d:Scopes>"
        "<d:XAddrs>http://127.0.0.1:9/onvif/device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>"
        "</d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>").encode(), sender)
'

case="search"
host_run search "$bin/onvif_cam.so" --seconds 2
expect_rc 0
expect_line '^searching with .*onvif_cam.so for 2 s$'
expect_line '^found 1:$'
expect_line '^  Acme - AV-100  127.0.0.1:9 '

case="search without a time"
host_run search "$bin/onvif_cam.so" --seconds 0
expect_rc 0
expect_line '^found no device'

case="info"
host_run info "$bin/messoa_cam.so"
expect_rc 0
expect_line '^interfaces: .* IDVRCreateIPCam .*IQVNetDevSrcCtrl .*IQVNetDevPTZCtrl .*IQVNetDevDioCtrl'
expect_line '^models: +[1-9]'
expect_line '^  MESSOA - NCB855\(MJPEG\)$'
echo "ok"
