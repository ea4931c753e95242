#!/bin/sh
# Runs a test program in a network namespace of its own with only loopback up, so that
# nothing a test listens on, advertises or browses can reach or be reached from a network.
# A mount namespace of its own gives it a private /run/avahi-daemon, so the avahi-daemon a
# test starts never meets the machine's own (or another test's) pid file.
inner='ip link set lo up || exit 1
if [ -d /run/avahi-daemon ]; then mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon || exit 1; fi
exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -nm --propagation private sh -c "$inner" sh "$@"
fi
exec unshare -rnm --propagation private sh -c "$inner" sh "$@"
