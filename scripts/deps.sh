#!/usr/bin/env bash
# Installs the Debian packages Wardex needs (skips what is present). Without an argument, or with
# "program": what building and running the program needs. With "tests": those and what the test
# suite needs besides (test libraries, the RTSP test server's GStreamer parts, ffprobe, Xvfb,
# the package checkers).
set -euo pipefail
PROGRAM=(build-essential cmake pkg-config ccache
         qt6-base-dev qt6-base-dev-tools libgl-dev
         qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
         libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev
         libopencv-objdetect-dev opencv-data
         libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
         libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libsqlite3-dev
         libcurl4-openssl-dev libasound2-dev
         librsvg2-bin fonts-wqy-microhei ca-certificates)
TESTS=(gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-tools
       libgstrtspserver-1.0-dev libcpp-httplib-dev libssl-dev
       libgtest-dev libgmock-dev googletest
       ffmpeg xvfb xauth x11-utils imagemagick
       desktop-file-utils appstream dpkg-dev file lintian)
case "${1:-program}" in
  program) PKGS=("${PROGRAM[@]}") ;;
  tests) PKGS=("${PROGRAM[@]}" "${TESTS[@]}") ;;
  *) echo "usage: $0 [program|tests]" >&2; exit 2 ;;
esac
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
