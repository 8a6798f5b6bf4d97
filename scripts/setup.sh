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
# QtCore built with ThreadSanitizer for the TSAN tests (cmake/Dependencies.cmake names it too).
QT_TSAN_CACHE=${QT_TSAN_CACHE:-/var/cache/tz83-dispatcher/qtcore-tsan-v1}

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
# What building QtCore from Debian's source needs beyond BUILD_PACKAGES.
QT_TSAN_PACKAGES=(libdouble-conversion-dev libzstd-dev libicu-dev libpcre2-dev libglib2.0-dev zlib1g-dev)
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

# libQt5Core built with ThreadSanitizer from Debian's source of the installed Qt, once, into
# QT_TSAN_CACHE/lib; the TSAN tests run against it (their rpath). Only QtCore: the mutexes, wait
# conditions, event queue, timers and containers the threads hand data over through are in it.
# It keeps Debian's folders (plugins, translations), so the installed QtGui, QtNetwork and plugins
# load beside it. Rebuilt when the installed Qt's Debian version changes.
build_qtcore_tsan() {
  local version
  version=$(dpkg-query -W -f='${Version}' libqt5core5a)
  [ -f "$QT_TSAN_CACHE/lib/libQt5Core.so.5" ] && [ "$(cat "$QT_TSAN_CACHE/debian-version" 2>/dev/null)" = "$version" ] \
    && return
  echo "Building QtCore $version with ThreadSanitizer into $QT_TSAN_CACHE (about 40 minutes)"
  install_packages "${QT_TSAN_PACKAGES[@]}"
  enable_deb_src
  apt_update_once
  local multiarch work
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  # QT_TSAN_WORK keeps the source and build tree in a folder of one's choice.
  work=${QT_TSAN_WORK:-$(mktemp -d)}
  mkdir -p "$work"
  (
    cd "$work"
    apt-get source --download-only "qtbase-opensource-src=$version" >download.log 2>&1 \
      || { cat download.log >&2; exit 1; }
    rm -rf src
    dpkg-source -x qtbase-opensource-src_*.dsc src >unpack.log 2>&1 || { cat unpack.log >&2; exit 1; }
    cd src
    # Debian's folders and its QtCore features (ICU, GLib, system PCRE2, zlib, zstd and
    # double-conversion); the GUI and D-Bus modules are not built.
    MAKEFLAGS=-j"$(nproc)" ./configure -confirm-license -opensource -release -force-debug-info -sanitize thread \
      -prefix /usr -bindir /usr/lib/qt5/bin -libdir "/usr/lib/$multiarch" \
      -headerdir "/usr/include/$multiarch/qt5" -datadir /usr/share/qt5 \
      -archdatadir "/usr/lib/$multiarch/qt5" -plugindir "/usr/lib/$multiarch/qt5/plugins" \
      -importdir "/usr/lib/$multiarch/qt5/imports" -translationdir /usr/share/qt5/translations \
      -hostdatadir "/usr/lib/$multiarch/qt5" -sysconfdir /etc/xdg \
      -examplesdir "/usr/lib/$multiarch/qt5/examples" -docdir /usr/share/qt5/doc \
      -platform linux-g++ -system-zlib -system-doubleconversion -system-pcre -zstd -glib -icu \
      -no-rpath -no-strip -no-feature-relocatable -no-mimetype-database -no-use-gold-linker \
      -no-gui -no-widgets -no-dbus -no-openssl -nomake examples -nomake tests \
      >configure.log 2>&1 || { tail -n 40 configure.log >&2; exit 1; }
    make -j"$(nproc)" sub-src-qmake_all >qmake.log 2>&1 || { tail -n 40 qmake.log >&2; exit 1; }
    make -C src -j"$(nproc)" sub-corelib >build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
    as_root rm -rf "$QT_TSAN_CACHE"
    as_root mkdir -p "$QT_TSAN_CACHE/lib"
    as_root cp -a lib/libQt5Core.so.5* "$QT_TSAN_CACHE/lib/"
    echo "$version" | as_root tee "$QT_TSAN_CACHE/debian-version" >/dev/null
  )
  [ -n "${QT_TSAN_WORK:-}" ] || rm -rf "$work"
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
    # The ThreadSanitizer set's own QtCore, after "all" (scripts/test.sh with TZ83_TSAN=1).
    tsan) install_packages "${BUILD_PACKAGES[@]}"; build_qtcore_tsan; return 0 ;;
    *) echo "usage: $0 [build|all|tsan]" >&2; exit 2 ;;
  esac
  build_pjproject
  build_libssh
  [ "${1:-all}" = all ] && install_freeswitch
  return 0
}

main "$@"
