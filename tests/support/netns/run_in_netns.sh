#!/bin/sh
# Runs a command in a network namespace of its own: only "lo", brought up with multicast on and a
# route for 224.0.0.0/4, so multicast and broadcast searches use their real group addresses and
# ports without anything leaving the namespace. The namespace also has its own process-id space:
# when the command ends, every helper it started (a peer daemon, say) ends with it.
# With --links the namespace also has two links of its own, link1 (10.77.1.1/24) and link2
# (10.77.2.1/24), each a veth pair whose other end stays unaddressed: a machine on two networks,
# where a search must go out of every interface (netdev_test/netns_links.h names them).
# Usage: run_in_netns.sh [--links] <program> [arguments...]; exits with the program's status.
# Inside, NETDEV_NETNS_IFACES names the interfaces the namespace was made with: the namespace
# test programs refuse to run without it or beside any other interface.
# Needs root.
set -eu
links=0
if [ "${1:-}" = "--links" ]; then
  links=1
  shift
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [--links] <program> [arguments...]" >&2
  exit 2
fi
# A test program asked only for its list of cases runs none and sends nothing: CTest lists the
# cases of a program whose every case runs in a namespace (netdev_test's NETNS_EACH_CASE) this way.
if [ "${2:-}" = "--gtest_list_tests" ]; then
  exec "$@"
fi
NETNS_LINKS=$links exec unshare --net --pid --fork --kill-child -- /bin/sh -ec '
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
# A lone lo has no route for the limited broadcast address; searches by broadcast need one.
ip route add 255.255.255.255 dev lo
if [ "$NETNS_LINKS" = 1 ]; then
  for i in 1 2; do
    ip link add link$i type veth peer name peer$i
    ip addr add 10.77.$i.1/24 dev link$i
    ip link set link$i up
    ip link set peer$i up
  done
fi
# The mark the namespace test programs look for before they run (tests/support/netns/netns_guard.cc):
# every interface of the namespace as made here (lo, the links, and any a kernel puts in each new one).
NETDEV_NETNS_IFACES=$(ip -o link show | sed "s/^[0-9]*: \([^:@]*\).*/\1/" | tr "\n" " ")
export NETDEV_NETNS_IFACES
"$@"
' run_in_netns "$@"
