#!/usr/bin/env bash
# Runs a command in its own network and IPC namespaces (private loopback, private SysV IPC),
# so several developers can run the same tests at once without clashing on fixed addresses.
exec unshare --net --ipc bash -c 'ip link set lo up && exec "$@"' isolated "$@"
