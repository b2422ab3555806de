#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (only what is missing); the
# window tests run on Xvfb under openbox too.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev zlib1g-dev libminizip-dev libpugixml-dev libpcre2-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcpp-httplib-dev libssl-dev curl openssl iso-codes sqlite3
  libpq-dev postgresql
  systemd passwd util-linux python3
  php-cli
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  qt6-webengine-dev
  xvfb openbox
  locales
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Operators run a Greek desktop; the tests run under its locale too.
locale -a | grep -qix 'el_GR\.utf-\?8' || $([ "$(id -u)" -eq 0 ] || echo sudo) localedef -i el_GR -f UTF-8 el_GR.UTF-8
