#!/usr/bin/env bash
# Prints what a test run must leave as it found it: the accounts and groups, the modes and owners of
# /dev/null and /tmp, and of every file and folder under /etc (the account tools' backup files aside), and
# what lies in the programs' data folders under /var/lib and in the user's configuration folder (every
# test works under a root of its own, so a file that appears there is a test writing to the machine).
set -euo pipefail
echo "== accounts"
getent passwd | sort
echo "== groups"
getent group | sort
echo "== devices and /tmp"
stat -c '%A %U:%G %t:%T %n' /dev/null /tmp
echo "== /etc"
find /etc -xdev -not -name '*-' -printf '%M %u:%g %p\n' 2>/dev/null | sort -k3
echo "== data and user configuration folders"
for folder in /var/lib/Corvantis "/var/lib/Varnel Hellas" "${HOME:-/root}/.config"; do
  [ ! -e "$folder" ] || find "$folder" -xdev -printf '%M %u:%g %p\n' 2>/dev/null | sort -k3
done
