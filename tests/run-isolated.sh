#!/bin/sh
# Runs a test program in a network namespace of its own with only loopback up, so that
# nothing a test listens on, advertises or browses can reach or be reached from a network.
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
