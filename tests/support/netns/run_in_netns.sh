#!/bin/sh
# Runs a command in a network namespace of its own: only "lo", brought up with multicast on and a
# route for 224.0.0.0/4, so multicast and broadcast searches use their real group addresses and
# ports without anything leaving the namespace. The namespace also has its own process-id space:
# when the command ends, every helper it started (a peer daemon, say) ends with it.
# Usage: run_in_netns.sh <program> [arguments...]; exits with the program's status. Needs root.
set -eu
if [ "$#" -eq 0 ]; then
  echo "usage: $0 <program> [arguments...]" >&2
  exit 2
fi
exec unshare --net --pid --fork --kill-child -- /bin/sh -ec '
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
# A lone lo has no route for the limited broadcast address; searches by broadcast need one.
ip route add 255.255.255.255 dev lo
"$@"
' run_in_netns "$@"
