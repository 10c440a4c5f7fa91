#!/usr/bin/env bash
# Installs the Debian packages Hygrolog needs to build, run and test; only what is missing.
# --ci adds what only .ci/run uses: clang with libFuzzer for the fuzz targets, clang-format.
set -euo pipefail

pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqcustomplot-dev libgl-dev
  libssl-dev zlib1g-dev
  libmosquitto-dev mosquitto mosquitto-clients nlohmann-json3-dev openssl
  googletest libgtest-dev libgmock-dev libbenchmark-dev librrd-dev
  iproute2 util-linux fonts-wqy-microhei locales poppler-utils
  xvfb xauth xdotool x11-apps netpbm python3-xlib faketime
  nodejs npm
)
if [ "${1:-}" = --ci ]; then
  pkgs+=(clang libclang-rt-dev clang-format)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${pkgs[@]}"; do
  # nodejs may come from another origin with npm bundled; accept any installed node/npm
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The number parsers are tested under a locale whose decimal point is a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale"
  if grep -q '^# *de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  else
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
