#!/usr/bin/env bash
# Installs every Debian and npm dependency of the build and the tests on Debian 12.
# Idempotent: packages already present are skipped; safe to run as root or through sudo.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

packages=(
  clang-19 lld-19 libclang-rt-19-dev llvm-19 clang-format-19 cmake ninja-build ccache pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  libsqlite3-dev sqlite3 libopus-dev libogg-dev opus-tools ffmpeg
  libssl-dev openssl libbrotli-dev brotli libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth dbus-x11 x11-utils imagemagick xdg-utils
  chromium minisign
  # The desktop services behind the platform layers, and what their tests start headless.
  pulseaudio pulseaudio-utils libpulse-dev libsoxr-dev sox libmpg123-dev
  libwebrtc-audio-processing-dev libopusfile-dev
  libatspi2.0-dev at-spi2-core python3-gi gir1.2-atspi-2.0
  libxtst-dev libxi-dev libxres-dev matchbox-window-manager xdotool xclip
  # A reparenting window manager over which the unmanaged windows are checked, and xrandr/xset.
  xfwm4 x11-xserver-utils libxext-dev
  xserver-xorg-video-dummy  # Xorg with outputs xrandr makes into displays: the two-display tests
  libtesseract-dev tesseract-ocr-eng tesseract-ocr libxcb-shm0-dev libxcb-res0-dev libarchive-dev
)

# Node 20 with npm: an existing install (which may bundle npm) is kept; otherwise Debian's.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# One query for the whole list. Packages dpkg has never heard of are reported on standard error
# and make it exit non-zero; they are simply absent from the installed set.
declare -A installed=()
while read -r name want ok state; do
  if [ "$want $ok $state" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end dependencies, pinned by the lockfile.
if [ -f "$top/web/package.json" ]; then
  if [ ! -d "$top/web/node_modules" ] || [ "$top/web/package-lock.json" -nt "$top/web/node_modules/.package-lock.json" ]; then
    (cd "$top/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
