#!/usr/bin/env bash
# step-time.sh LOG KIND COMMAND...: runs COMMAND and appends "KIND user-s sys-s wall-s" to LOG
# (scripts/build-times.sh sums them per kind). The exit status is COMMAND's.
log=$1 kind=$2
shift 2
exec /usr/bin/time -a -o "$log" -f "$kind %U %S %e" "$@"
