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

# Brotli for the Windows build: Debian ships it only for Linux, so cmake/mingw/brotli.cmake
# compiles its decoder from Debian's source package. The package lists for that come from a
# private apt configuration in build-deps/apt, which leaves the system's own lists untouched.
brotli_version=1.0.9-2
if [ ! -f "build-deps/brotli/brotli-${brotli_version%-*}/c/dec/decode.c" ]; then
  apt_dir=$PWD/build-deps/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  # The Debian mirror this machine already uses.
  mirror=$(sed -n 's|^URIs:[[:space:]]*\([^[:space:]]*/debian\)/\?[[:space:]]*$|\1|p' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  [ -n "$mirror" ] || mirror=$(sed -n 's|^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*/debian\)/\?[[:space:]].*|\2|p' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror:-http://deb.debian.org/debian} bookworm main" \
    >"$apt_dir/sources.list"
  apt_private=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User="$(id -un)")
  apt-get -qq "${apt_private[@]}" update
  rm -rf build-deps/brotli.partial
  mkdir -p build-deps/brotli.partial
  (cd build-deps/brotli.partial && apt-get -qq "${apt_private[@]}" source "brotli=$brotli_version" >/dev/null)
  rm -rf build-deps/brotli "$apt_dir"
  mv build-deps/brotli.partial build-deps/brotli
fi

if [ -f page/package-lock.json ]; then
  (cd page && npm ci --no-audit --no-fund --loglevel=error)
fi
