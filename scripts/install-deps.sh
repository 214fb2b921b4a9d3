#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine. Idempotent: only missing packages are fetched.
#   --fuzz  also the compiler and runtime of the fuzz targets (`make fuzz`)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates lld
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev libzip-dev zipcmp zipmerge ziptool unzip libarchive-dev libre2-dev libyaml-cpp-dev
  libbrotli-dev libcpp-httplib-dev libsimdjson-dev libpng-dev libjpeg-dev libwebp-dev libtag1-dev libicu-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libx11-dev
  gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-gl fonts-wqy-microhei fonts-noto-color-emoji libayatana-appindicator3-1
  xvfb xauth xdotool x11-utils dbus-daemon libglib2.0-bin ffmpeg strace valgrind
  clang-format
  python3-cryptography
  minisign openssl xz-utils iproute2
  chromium
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end and test packages from npm, wherever a lock file is committed.
for dir in "$here/frontend" "$here/tests/e2e" "$here/tests/mcp"; do
  if [ -f "$dir/package-lock.json" ] && [ ! -d "$dir/node_modules" -o "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "install-deps: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
