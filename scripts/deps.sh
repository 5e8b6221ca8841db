#!/usr/bin/env bash
# Installs the Debian packages Wardex needs to build, run and test (skips what is present).
set -euo pipefail
PKGS=(build-essential cmake pkg-config ccache
      qt6-base-dev qt6-base-dev-tools libgl-dev
      libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev
      libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-tools
      libopencv-objdetect-dev opencv-data libsqlite3-dev
      libgstrtspserver-1.0-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
      libcurl4-openssl-dev libasound2-dev libcpp-httplib-dev libssl-dev
      libgtest-dev libgmock-dev googletest
      ffmpeg xvfb xauth x11-utils imagemagick
      librsvg2-bin desktop-file-utils appstream dpkg-dev file lintian
      qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
      fonts-wqy-microhei ca-certificates)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
