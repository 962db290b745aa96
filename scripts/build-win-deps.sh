#!/usr/bin/env bash
# Cross-builds the third-party libraries for the Windows builds from Debian
# bookworm's own source packages (with Debian's patches applied), statically,
# for x86_64-w64-mingw32 and i686-w64-mingw32.
#
# Result: $QUORVEX_DEPS_CACHE/<key>/<triplet>/{include,lib,lib/pkgconfig}
# where <key> hashes this script and the pinned versions, so a second run on the
# same machine only checks that the stamp files exist.
#
# A new machine starts from the prebuilt libraries in ../shared/win-deps beside
# the checkout when that seed's PINS equals what this script would build from
# (the pins, the googletest version, RECIPE), and builds from source otherwise.
#
# Usage: build-win-deps.sh [triplet ...]   (default: both)
# Prints the prefix of each triplet on its last lines: "<triplet>=<prefix>".
set -euo pipefail

CACHE_ROOT=${QUORVEX_DEPS_CACHE:-/var/cache/quorvex-deps}
JOBS=${JOBS:-$(nproc)}

# Pinned source versions (Debian bookworm / bookworm-security).
declare -A PIN=(
  [openssl]=3.0.17-1~deb12u2
  [x264]=2:0.164.3095+gitbaee400-3
  [openh264]=2.3.1+dfsg-3+deb12u2
  [lame]=3.100-6
  [zlib]=1:1.2.13.dfsg-1
  [minizip]=1.1-8+deb12u1
  [libyuv]=0.0~git20230123.b2528b0-1
)
# googletest is built from the source that Debian's googletest package installs.
GTEST_SRC=/usr/src/googletest
# Raise whenever a change to how a library is built would change the libraries:
# a seed made by an older recipe then no longer applies.
RECIPE=1

here=$(cd "$(dirname "$0")" && pwd)
key=$( { cat "$0"; for k in $(printf '%s\n' "${!PIN[@]}" | sort); do echo "$k=${PIN[$k]}"; done;
         dpkg-query -W -f='${Version}' googletest 2>/dev/null; } | sha256sum | cut -c1-16)
KEYDIR=$CACHE_ROOT/$key
SRCDIR=$CACHE_ROOT/src
mkdir -p "$KEYDIR" "$SRCDIR"

log() { echo "[win-deps] $*" >&2; }

# What the libraries are built from, in the seed's PINS format.
pins_text() {
  local k
  for k in $(printf '%s\n' "${!PIN[@]}" | LC_ALL=C sort); do echo "$k=${PIN[$k]}"; done
  echo "googletest=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null)"
  echo "recipe=$RECIPE"
}
SEED=$(cd "$here/../.." && pwd)/shared/win-deps

seed_matches() {
  [ -f "$SEED/PINS" ] && [ -f "$SEED/win-deps.tar.xz" ] && cmp -s "$SEED/PINS" <(pins_text)
}

# seed_triplet <triplet>: unpacks the seed's build of it into the cache, with the
# install prefix written in; fails, leaving no finished build, when anything does.
seed_triplet() {
  local t=$1 tmp=$KEYDIR/.seed-$1 dst=$KEYDIR/$1 f
  rm -rf "$tmp" && mkdir -p "$tmp" || return 1
  tar -xJf "$SEED/win-deps.tar.xz" -C "$tmp" "$t/" || { rm -rf "$tmp"; return 1; }
  [ -f "$tmp/$t/.done" ] || { rm -rf "$tmp"; return 1; }
  local esc; esc=$(printf '%s' "$dst" | sed 's/[\\|&]/\\&/g')
  while IFS= read -r f; do
    sed -i "s|@PREFIX@|$esc|g" "$f" || { rm -rf "$tmp"; return 1; }
  done < <(grep -rlIF '@PREFIX@' "$tmp/$t")
  rm -rf "$dst" && mv "$tmp/$t" "$dst" && rm -rf "$tmp"
}

ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    log "adding deb-src entries for the suites already in use"
    cat > /etc/apt/sources.list.d/quorvex-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
  fi
}

# fetch <package>: prints the unpacked, patched source tree (shared by both triplets).
fetch() {
  local pkg=$1 ver=${PIN[$1]}
  local plain=${ver#*:}
  local tree=$SRCDIR/$pkg-$plain
  if [ ! -f "$tree/.unpacked" ]; then
    ensure_deb_src
    local dl=$SRCDIR/dl-$pkg
    rm -rf "$dl" "$tree"; mkdir -p "$dl"
    ( cd "$dl" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1 ) || {
      log "pinned $pkg=$ver is not on the mirror; update PIN in $0"; exit 1; }
    local dsc; dsc=$(ls "$dl"/*.dsc | head -n1)
    dpkg-source --no-check -x "$dsc" "$tree" >/dev/null
    touch "$tree/.unpacked"
  fi
  echo "$tree"
}

# copy_tree <src> <dst>: a private copy for builds that write into their source.
copy_tree() { rm -rf "$2"; mkdir -p "$2"; cp -a "$1"/. "$2"/; }

build_zlib() {
  local t=$1 p=$2 b=$3 src; src=$(fetch zlib)
  copy_tree "$src" "$b/zlib"; cd "$b/zlib"
  CHOST=$t CC=$t-gcc AR=$t-ar RANLIB=$t-ranlib ./configure --static --prefix="$p" >/dev/null
  make -j"$JOBS" libz.a >/dev/null
  make install-libs install-incs >/dev/null 2>&1 || { install -m644 libz.a "$p/lib/"; install -m644 zlib.h zconf.h "$p/include/"; }
  mkdir -p "$p/lib/pkgconfig"
  cat > "$p/lib/pkgconfig/zlib.pc" <<PC
prefix=$p
Name: zlib
Description: zlib compression library
Version: 1.2.13
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
PC
}

build_minizip() {
  local t=$1 p=$2 b=$3 src; src=$(fetch minizip)
  mkdir -p "$b/minizip"; cd "$b/minizip"
  local mz=$src
  [ -f "$mz/unzip.c" ] || mz=$(dirname "$(find "$src" -name unzip.c | head -n1)")
  local objs=()
  for f in ioapi.c unzip.c zip.c iowin32.c; do
    $t-gcc -O2 -I"$p/include" -c "$mz/$f" -o "${f%.c}.o"
    objs+=("${f%.c}.o")
  done
  $t-ar rcs "$p/lib/libminizip.a" "${objs[@]}"
  mkdir -p "$p/include/minizip"
  cp "$mz"/{ioapi.h,unzip.h,zip.h,iowin32.h} "$p/include/minizip/"
  cat > "$p/lib/pkgconfig/minizip.pc" <<PC
prefix=$p
Name: minizip
Description: zip archive access
Version: 1.1
Requires.private: zlib
Libs: -L\${prefix}/lib -lminizip
Cflags: -I\${prefix}/include -I\${prefix}/include/minizip
PC
}

build_openssl() {
  local t=$1 p=$2 b=$3 src; src=$(fetch openssl)
  copy_tree "$src" "$b/openssl"; cd "$b/openssl"
  # Debian's pic.patch breaks the i686 assembly for COFF.
  if [ -f debian/patches/pic.patch ] && patch -p1 -R --dry-run -s < debian/patches/pic.patch >/dev/null 2>&1; then
    patch -p1 -R -s < debian/patches/pic.patch
  fi
  local target=mingw64; [ "$t" = i686-w64-mingw32 ] && target=mingw
  # libcrypto only, with what the programs and their tests use (AES-CBC, RSA and
  # EC keys in PEM, the random source, digests) and none of the rest: a quarter
  # fewer files to build.
  ./Configure "$target" --cross-compile-prefix="$t-" --prefix="$p" --libdir=lib \
    no-shared no-module no-engine no-dso no-legacy no-tests no-autoload-config no-ui-console \
    no-sock no-ssl no-tls no-dtls no-psk no-srtp no-comp no-cms no-cmp no-ct no-ocsp no-ts no-srp \
    no-aria no-bf no-camellia no-cast no-des no-idea no-mdc2 no-rc2 no-rc4 no-seed no-sm2 no-sm3 no-sm4 \
    no-whirlpool no-rmd160 no-blake2 no-siphash no-siv no-ocb no-chacha no-poly1305 no-scrypt no-gost \
    no-dh no-dsa no-multiblock >/dev/null
  # Drive-letter paths for the run-time directories (a drive-less path would be drive-relative).
  local dirs=(OPENSSLDIR='"C:/ProgramData/Quorvex/ssl"' ENGINESDIR='"C:/ProgramData/Quorvex/ssl/engines"' MODULESDIR='"C:/ProgramData/Quorvex/ssl/modules"')
  make -j"$JOBS" build_generated >/dev/null
  make -j"$JOBS" libcrypto.a "${dirs[@]}" >/dev/null
  install -m644 libcrypto.a "$p/lib/"
  mkdir -p "$p/include/openssl"; cp include/openssl/*.h "$p/include/openssl/"
  cat > "$p/lib/pkgconfig/libcrypto.pc" <<PC
prefix=$p
Name: OpenSSL-libcrypto
Description: OpenSSL cryptography library
Version: 3.0
Libs: -L\${prefix}/lib -lcrypto
Libs.private: -lws2_32 -lgdi32 -lcrypt32 -ladvapi32 -luser32 -lbcrypt
Cflags: -I\${prefix}/include
PC
}

build_x264() {
  local t=$1 p=$2 b=$3 src; src=$(fetch x264)
  copy_tree "$src" "$b/x264"; cd "$b/x264"
  ./configure --host="$t" --cross-prefix="$t-" --prefix="$p" --enable-static --disable-cli \
    --bit-depth=8 --chroma-format=420 --disable-opencl --disable-avs --disable-swscale \
    --disable-lavf --disable-ffms --disable-gpac --disable-lsmash >/dev/null
  make -j"$JOBS" >/dev/null
  make install-lib-static >/dev/null
}

build_openh264() {
  local t=$1 p=$2 b=$3 src; src=$(fetch openh264)
  copy_tree "$src" "$b/openh264"; cd "$b/openh264"
  local arch=x86_64 only=(); [ "$t" = i686-w64-mingw32 ] && arch=i686
  # The 32-bit build links only the programs that ship, which encode: no decoder.
  [ "$t" = i686-w64-mingw32 ] && only=(DECODER_OBJS=)
  make -j"$JOBS" OS=mingw_nt ARCH=$arch CC="$t-gcc" CXX="$t-g++" AR="$t-ar" "${only[@]}" \
    libopenh264.a >/dev/null
  install -m644 libopenh264.a "$p/lib/"
  mkdir -p "$p/include/wels"; cp codec/api/wels/*.h "$p/include/wels/"
  cat > "$p/lib/pkgconfig/openh264.pc" <<PC
prefix=$p
Name: openh264
Description: OpenH264 codec
Version: 2.3.1
Libs: -L\${prefix}/lib -lopenh264
Libs.private: -lstdc++
Cflags: -I\${prefix}/include
PC
}

build_lame() {
  local t=$1 p=$2 b=$3 src; src=$(fetch lame)
  mkdir -p "$b/lame"; cd "$b/lame"
  local cflags="-O2" only=(); [ "$t" = i686-w64-mingw32 ] && { cflags="-O2 -msse"; only=(--disable-decoder); }
  CFLAGS="$cflags" "$src/configure" --host="$t" --prefix="$p" --enable-static --disable-shared \
    --disable-frontend --disable-gtktest "${only[@]}" >/dev/null
  make -j"$JOBS" >/dev/null
  make install >/dev/null
  cat > "$p/lib/pkgconfig/lame.pc" <<PC
prefix=$p
Name: lame
Description: MP3 encoder
Version: 3.100
Libs: -L\${prefix}/lib -lmp3lame
Cflags: -I\${prefix}/include
PC
}

build_libyuv() {
  local t=$1 p=$2 b=$3 src; src=$(fetch libyuv)
  mkdir -p "$b/libyuv"; cd "$b/libyuv"
  # Only the library: its CMake file also builds tools and looks for libjpeg.
  local f objs=()
  for f in "$src"/source/*.cc; do objs+=("$(basename "${f%.cc}").o"); done
  printf '%s\n' "$src"/source/*.cc | xargs -P"$JOBS" -I{} sh -c \
    'f="$1"; n=$(basename "$f" .cc); '"$t"'-g++ -O2 -I"'"$src"'/include" -c "$f" -o "$n.o"' _ {}
  $t-ar rcs "$p/lib/libyuv.a" "${objs[@]}"
  cp -r "$src/include/libyuv" "$src/include/libyuv.h" "$p/include/"
  cat > "$p/lib/pkgconfig/libyuv.pc" <<PC
prefix=$p
Name: libyuv
Description: YUV conversion and scaling
Version: 0.0.1
Libs: -L\${prefix}/lib -lyuv
Libs.private: -lstdc++
Cflags: -I\${prefix}/include
PC
}

build_gtest() {
  local t=$1 p=$2 b=$3
  mkdir -p "$b/gtest"; cd "$b/gtest"
  cmake -S "$GTEST_SRC" -B . -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$t-gcc-posix" -DCMAKE_CXX_COMPILER="$t-g++-posix" \
    -DCMAKE_RC_COMPILER="$t-windres" -DCMAKE_INSTALL_PREFIX="$p" -Dgtest_disable_pthreads=OFF \
    -DBUILD_GMOCK=ON >/dev/null
  cmake --build . -j"$JOBS" >/dev/null
  cmake --install . >/dev/null
}

build_triplet() {
  local t=$1
  local p=$KEYDIR/$t b=$KEYDIR/build-$t
  mkdir -p "$p/lib/pkgconfig" "$p/include" "$b"
  export PKG_CONFIG_LIBDIR=$p/lib/pkgconfig PKG_CONFIG_PATH=
  # The 32-bit build links only the programs that ship: no test framework.
  local libs=(zlib minizip openssl x264 openh264 lame libyuv)
  [ "$t" = x86_64-w64-mingw32 ] && libs+=(gtest)
  for lib in "${libs[@]}"; do
    if [ ! -f "$p/.done-$lib" ]; then
      log "$t: $lib"
      local s=$SECONDS
      # Not under || : that would switch off set -e inside the build function.
      set +e
      ( set -e; "build_$lib" "$t" "$p" "$b" ) > "$b/$lib.log" 2>&1
      local rc=$?
      set -e
      if [ $rc != 0 ]; then log "$t: $lib failed, see $b/$lib.log"; tail -30 "$b/$lib.log" >&2; exit 1; fi
      log "$t: $lib done in $((SECONDS - s)) s"
      touch "$p/.done-$lib"
    fi
  done
  rm -rf "$b"
  touch "$p/.done"
}

triplets=("$@")
[ ${#triplets[@]} -gt 0 ] || triplets=(x86_64-w64-mingw32 i686-w64-mingw32)

# Download and unpack every source first (serially: apt holds a lock), then
# build the triplets side by side, each with all the jobs: the configure steps
# are serial, and a triplet that ends first leaves no core idle.
build=()
for t in "${triplets[@]}"; do
  if [ -f "$KEYDIR/$t/.done" ]; then
    log "$t: cached in $KEYDIR/$t"
  elif ! seed_matches; then
    log "$t: building from source (no seed at $SEED whose PINS match)"
    build+=("$t")
  elif seed_triplet "$t"; then
    log "$t: unpacked from the seed at $SEED (PINS match)"
  else
    log "$t: building from source (unpacking the seed at $SEED failed)"
    build+=("$t")
  fi
done
if [ ${#build[@]} -gt 0 ]; then
  for pkg in "${!PIN[@]}"; do fetch "$pkg" >/dev/null; done
  pids=()
  for t in "${build[@]}"; do build_triplet "$t" & pids+=($!); done
  rc=0; for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  [ $rc = 0 ] || { log "dependency build failed"; exit 1; }
fi
for t in "${triplets[@]}"; do echo "$t=$KEYDIR/$t"; done
