#!/bin/sh
# Stand-in for the system's print command: records each call (its arguments, one a line, then the
# page file's content) in "$LP_RECORD", and fails like lp for a printer named "missing".
printf 'call\n' >>"$LP_RECORD"
for arg in "$@"; do printf '%s\n' "$arg" >>"$LP_RECORD"; done
for last in "$@"; do :; done
cat "$last" >>"$LP_RECORD"
if [ "$2" = missing ]; then
  echo "lp: The printer or class does not exist." >&2
  exit 1
fi
echo "request id is $2-1 (1 file(s))"
