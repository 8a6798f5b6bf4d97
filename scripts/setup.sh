#!/usr/bin/env bash
# Installs everything the console and its tests need on Debian bookworm.
# Quick when it has already run: packages are checked first, pjproject and libssh are cached.
set -euo pipefail

PJ_VERSION=2.12.1
PJ_CACHE=${PJ_CACHE:-/var/cache/tz83-dispatcher/pjproject-$PJ_VERSION-v1}
# libssh 0.11 (Debian ships 0.10): its SFTP rename replaces a file in one step. Built static from
# ../shared/libssh/ beside the checkout (read-only there; the build runs in a temporary folder).
SSH_VERSION=0.11.5
SSH_CACHE=${SSH_CACHE:-/var/cache/tz83-dispatcher/libssh-$SSH_VERSION-v1}
SSH_SHARED=${SSH_SHARED:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/../shared/libssh}

BUILD_PACKAGES=(
  build-essential pkg-config cmake dpkg-dev ccache
  libasound2-dev libssl-dev zlib1g-dev libsrtp2-dev libgsm1-dev libspeex-dev libspeexdsp-dev libopus-dev uuid-dev
  qtbase5-dev qtmultimedia5-dev libqt5multimedia5-plugins libqt5svg5-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  default-libmysqlclient-dev libcrypt-dev
)
TEST_PACKAGES=(
  mariadb-server openssh-server kamailio kamailio-tls-modules sip-tester
  xvfb xauth pulseaudio pulseaudio-utils libasound2-plugins sox libsox-fmt-all fonts-dejavu-core
  iproute2 procps psmisc openssl openssh-client passwd mount socat xdotool libx11-dev clang-format
)
# What the prebuilt FreeSWITCH of ../shared/freeswitch/ needs at run time.
FREESWITCH_PACKAGES=(
  libcurl4 libedit2 libjpeg62-turbo libsndfile1 libspeex1 libspeexdsp1 libsqlite3-0 libssl3 libtiff6 libopus0
  libpcre2-8-0 libuuid1 zlib1g
)
# The real server of the tests: an install named by TZ83_FREESWITCH, else this one, made from
# ../shared/freeswitch/ beside the checkout when that folder is there.
FS_PREFIX=/var/cache/tz83-dispatcher/freeswitch-1.11
FS_SHARED=${FS_SHARED:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/../shared/freeswitch}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"
  done
}

apt_updated=0
apt_update_once() {
  [ "$apt_updated" -eq 1 ] && return
  as_root apt-get update -q
  apt_updated=1
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return
  apt_update_once
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends $missing
}

enable_deb_src() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ] && ! grep -q '^Types:.*deb-src' "$f"; then
    as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    apt_updated=0
  fi
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "deb-src http://deb.debian.org/debian bookworm main" | as_root tee /etc/apt/sources.list.d/tz83-src.list >/dev/null
    apt_updated=0
  fi
}

build_pjproject() {
  [ -f "$PJ_CACHE/lib/pkgconfig/libpjproject.pc" ] && return
  echo "Building pjproject $PJ_VERSION into $PJ_CACHE"
  enable_deb_src
  apt_update_once
  local work
  work=$(mktemp -d)
  (
    cd "$work"
    apt-get source --download-only ring >/dev/null
    local orig
    orig=$(ls ring_*.orig.tar.* | head -n 1)
    tar -xf "$orig" --wildcards '*/daemon/contrib/tarballs-unpacked/pjproject-*' 2>/dev/null \
      || tar -xf "$orig"
    local src
    src=$(find . -path '*daemon/contrib/tarballs-unpacked/pjproject-*' -maxdepth 6 -type d -name 'pjproject-*' \
            -exec test -f '{}/aconfigure' ';' -print | head -n 1)
    if [ -z "$src" ]; then
      # The unpacked folder may hold the tree one level deeper.
      src=$(find . -type f -name aconfigure -path '*pjproject*' -printf '%h\n' | head -n 1)
    fi
    [ -n "$src" ] || { echo "pjproject source not found in $orig" >&2; exit 1; }
    cd "$src"
    cat > user.mak <<'MAK'
export CFLAGS += -fPIC
export CXXFLAGS += -fPIC
MAK
    cat > pjlib/include/pj/config_site.h <<'CFG'
#define PJ_HAS_IPV6 1
CFG
    ./aconfigure --prefix="$PJ_CACHE" --disable-video --disable-libwebrtc --disable-v4l2 \
      --disable-ffmpeg --disable-sdl --disable-openh264 --disable-libyuv --disable-opencore-amr \
      --disable-silk --disable-bcg729 --disable-ilbc-codec --disable-g7221-codec \
      --with-external-srtp --with-external-gsm --with-external-speex --disable-shared >configure.log
    make -j"$(nproc)" lib >build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
    as_root mkdir -p "$PJ_CACHE"
    as_root make install >install.log 2>&1
  )
  rm -rf "$work"
}

build_libssh() {
  [ -f "$SSH_CACHE/lib/pkgconfig/libssh.pc" ] && return
  local archive="$SSH_SHARED/libssh-$SSH_VERSION.tar.xz"
  [ -f "$archive" ] || { echo "libssh source $archive not found (SSH_SHARED names its folder)" >&2; exit 1; }
  echo "Building libssh $SSH_VERSION into $SSH_CACHE"
  local work
  work=$(mktemp -d)
  (
    cd "$work"
    tar -xJf "$archive"
    cd "libssh-$SSH_VERSION"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SSH_CACHE" -DCMAKE_INSTALL_LIBDIR=lib \
      -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF \
      -DWITH_GSSAPI=OFF -DWITH_SERVER=OFF -DWITH_PCAP=OFF >configure.log 2>&1 || { tail -n 40 configure.log >&2; exit 1; }
    cmake --build build -j"$(nproc)" >build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
    as_root cmake --install build >install.log 2>&1
  )
  rm -rf "$work"
}

freeswitch_runs() {
  [ -x "$FS_PREFIX/bin/freeswitch" ] || return 1
  ! LD_LIBRARY_PATH="$FS_PREFIX/lib" ldd "$FS_PREFIX/bin/freeswitch" "$FS_PREFIX"/lib/freeswitch/mod/*.so 2>/dev/null \
    | grep -q 'not found'
}

install_freeswitch() {
  if [ -n "${TZ83_FREESWITCH:-}" ]; then
    [ -x "$TZ83_FREESWITCH/bin/freeswitch" ] || echo "TZ83_FREESWITCH=$TZ83_FREESWITCH has no bin/freeswitch: the real-server tests will skip" >&2
    return
  fi
  freeswitch_runs && return
  local archive="$FS_SHARED/freeswitch-1.11-bookworm-amd64.tar.xz"
  if [ ! -f "$archive" ]; then
    echo "No FreeSWITCH: $FS_SHARED is missing, so the real-server tests will skip (TZ83_FREESWITCH names an install of your own)" >&2
    return
  fi
  install_packages "${FREESWITCH_PACKAGES[@]}"
  if [ ! -x "$FS_PREFIX/bin/freeswitch" ]; then
    echo "Unpacking FreeSWITCH into $FS_PREFIX"
    local work
    work=$(mktemp -d)
    tar -C "$work" -xJf "$archive"
    as_root mkdir -p "$(dirname "$FS_PREFIX")"
    as_root rm -rf "$FS_PREFIX"
    as_root mv "$work/fsreal" "$FS_PREFIX"
    rm -rf "$work"
  fi
  if ! freeswitch_runs; then
    echo "The prebuilt FreeSWITCH does not run here; building it from $FS_SHARED (about 12 minutes)"
    as_root rm -rf "$FS_PREFIX"
    as_root bash "$FS_SHARED/build.sh" "$FS_PREFIX"
  fi
}

main() {
  case "${1:-all}" in
    build) install_packages "${BUILD_PACKAGES[@]}" ;;
    all) install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" ;;
    *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
  esac
  build_pjproject
  build_libssh
  [ "${1:-all}" = all ] && install_freeswitch
  return 0
}

main "$@"
