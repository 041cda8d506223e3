#!/usr/bin/env bash
# Installs everything the build and the tests need: Debian packages, then the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxss-dev libx11-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth xdotool x11-utils dbus dbus-x11 webkit2gtk-driver chromium
  librsvg2-bin icoutils icnsutils clang libclang-rt-14-dev curl nodejs
  clang-16 libclang-rt-16-dev
  g++-mingw-w64-x86-64-posix wine wine64 googletest
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The WebView2 SDK for the Windows build (NuGet), only where the dotnet client exists; the Linux
# build never needs it. cmake/webview2.cmake finds it in build-deps/nuget.
if command -v dotnet >/dev/null; then
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore tools/webview2-sdk/webview2-sdk.csproj \
    --packages "$PWD/build-deps/nuget" --verbosity quiet \
    -p:BaseIntermediateOutputPath="$PWD/build-deps/webview2-sdk/obj/" \
    -p:MSBuildProjectExtensionsPath="$PWD/build-deps/webview2-sdk/obj/"
fi

if [ -f page/package-lock.json ]; then
  (cd page && npm ci --no-audit --no-fund --loglevel=error)
fi
