# Sourced by the Wine harness scripts: the environment of one private prefix.
# Usage: . wine-env.sh <wine-dir>
QV_WINE_DIR=$(mkdir -p "$1" && cd "$1" && pwd)
# The run's prefix has desktops beside its own (wine-setup.sh makes them in
# desktop-N): a test that ctest gave desktop N (resource "desktops") runs
# there, with that desktop's display, wineserver and network, whichever
# harness script it passes through.
qv_desktop=${CTEST_RESOURCE_GROUP_0_DESKTOPS:-}
qv_desktop=${qv_desktop#id:}
qv_desktop=${qv_desktop%%,*}
if [ -n "$qv_desktop" ] && [ "$qv_desktop" != 0 ] && [ -d "$QV_WINE_DIR/desktop-$qv_desktop" ]; then
  QV_WINE_DIR=$QV_WINE_DIR/desktop-$qv_desktop
fi
unset qv_desktop
QV_WINE64=${QV_WINE64:-/usr/lib/wine/wine64}
QV_WINESERVER=${QV_WINESERVER:-/usr/lib/wine/wineserver}
export WINEPREFIX=$QV_WINE_DIR/prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No crash debugger (a crash would hang for a minute), no Mono/Gecko prompts.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
# The ANSI code page and LoadString's language follow LC_ALL.
export LC_ALL=${QV_WINE_LC_ALL:-C.UTF-8}
if [ -f "$QV_WINE_DIR/display" ]; then export DISPLAY=$(cat "$QV_WINE_DIR/display"); fi

# The network namespace wine-setup.sh made for this prefix's wineserver (the
# Windows programs' sockets are the wineserver's): QV_WINE_NET is the command
# prefix that enters it, empty when there is none or this shell is inside.
qv_wine_net_update() {
  QV_WINE_NET=()
  local name ns
  name=$(cat "$QV_WINE_DIR/netns" 2>/dev/null) || return 0
  ns=/run/netns/$name
  [ -e "$ns" ] || return 0
  [ "$(stat -L -c %i "$ns")" = "$(stat -L -c %i /proc/self/ns/net)" ] && return 0
  QV_WINE_NET=(nsenter "--net=$ns" --)
}
qv_wine_net_update

# qv_copy_prefix SOURCE DEST: a copy of a prefix that its Wine server and
# other tests may be using meanwhile, so files come and go in it (the tests'
# temp folders, the registry's saves); cp -a failed on the first that went.
# tar goes on past them: its status 1 says only that something changed or
# went while it read, and what changed is nothing a copy needs. A file it
# cannot read (no --ignore-failed-read) is still status 2, and a failure.
qv_copy_prefix() {
  mkdir -p "$2"
  { tar -C "$1" -cf - --warning=no-file-changed --warning=no-file-removed --warning=no-file-ignored . || [ $? -eq 1 ]; } |
    tar -C "$2" -xf -
}

# Prints the stack of every thread of the running Windows programs started
# from PROGRAM (a .exe) in this prefix, through Wine's debugger attached to
# each in turn (the harness turns it off for crashes only). Wine cannot read
# the program's own debug information, so gdb names its frames.
qv_wine_stacks() {
  local exe=$1 script
  script=$(mktemp)
  # "info thread" lists each process (id, name) and below it its threads.
  qv_winedbg --command "info thread" | awk -v want="$(basename "$exe")" '
    /^[0-9a-fA-F]+ / { if (open) print "detach"; open = tolower($2) == tolower(want); if (open) print "attach 0x" $1; next }
    /^\t[0-9a-fA-F]+/ { if (open) print "bt 0x" $1 }
    END { if (open) print "detach"; print "quit" }' >"$script"
  if grep -q '^attach' "$script"; then
    qv_winedbg --file "Z:$script" | qv_name_frames "$exe"
  else
    echo "(no process started from $(basename "$exe"))"
  fi
  rm -f "$script"
}
# The Unix side of a Wine process and of what it started: each thread's state,
# the kernel wait and system call it sits in, and gdb's stack of the Unix
# frames. It names a wait that Wine's debugger cannot see: a program that
# Wine already counts as ended (gone from its list) but whose process lives
# on, or one that never became a Windows process.
qv_unix_stacks() {
  local root=$1 p t
  local pids=$root
  for p in $(pgrep -P "$root" 2>/dev/null); do pids+=" $p $(pgrep -P "$p" 2>/dev/null | tr '\n' ' ')"; done
  for p in $pids; do
    [ -d "/proc/$p" ] || continue
    echo "Unix process $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-200)"
    for t in /proc/"$p"/task/*; do
      echo "  thread ${t##*/} $(awk '{print $3}' "$t/stat" 2>/dev/null) wchan=$(cat "$t/wchan" 2>/dev/null) syscall=$(cut -d' ' -f1 "$t/syscall" 2>/dev/null)"
    done
    if command -v gdb >/dev/null; then
      timeout 60 gdb -p "$p" -batch -ex "thread apply all bt 25" </dev/null 2>/dev/null |
        grep -E '^(Thread|#)' | head -150
    fi
  done
}

# The Unix processes of this prefix whose command line holds NAME (a path's
# last part): a Windows program, or wineserver.
qv_unix_pids() {
  local name p
  name=$(basename "$1")
  for p in $(pgrep -f -- "$name" 2>/dev/null); do
    # grep reads the file itself: behind a pipe, under pipefail, a match
    # found before the end would be lost to the writer's SIGPIPE.
    grep -qzxF -- "WINEPREFIX=$WINEPREFIX" "/proc/$p/environ" 2>/dev/null && echo "$p"
  done
  return 0
}

qv_winedbg() {
  WINEDLLOVERRIDES="mscoree=d;mshtml=d" WINEDEBUG=-all timeout 50 \
    "${QV_WINE_NET[@]}" "$QV_WINE64" winedbg "$@" </dev/null 2>&1 9>&- | tr -d '\r'
}

# Adds the function to each frame "in PROGRAM (+0xOFFSET)" of a stack read
# on stdin.
qv_name_frames() {
  local exe=$1 module base stacks offsets o args=()
  # Wine's debugger writes module names in lower case.
  module=$(basename "$exe" .exe | tr '[:upper:]' '[:lower:]')
  stacks=$(cat)
  base=$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null | awk '$1 == "ImageBase" { print $2 }')
  offsets=$(grep -io "in $module (+0x[0-9a-f]*)" <<<"$stacks" | grep -o '0x[0-9a-f]*' | sort -u || true)
  if [ -z "$base" ] || [ -z "$offsets" ] || ! command -v gdb >/dev/null; then
    printf '%s\n' "$stacks"
    return
  fi
  for o in $offsets; do
    args+=(-ex "printf \"$o \"" -ex "info symbol $(printf '0x%x' $((0x$base + o)))")
  done
  gdb -batch "${args[@]}" "$exe" 2>/dev/null | awk -v module="$module" '
    NR == FNR { o = $1; $1 = ""; sub(/ in section .*/, ""); name[o] = $0; next }
    { if (match(tolower($0), "in " module " \\(\\+0x[0-9a-f]+\\)")) {
        o = substr($0, RSTART + length(module) + 6, RLENGTH - length(module) - 7)
        if (o in name) $0 = $0 " " name[o]
      }
      print }' - <(printf '%s\n' "$stacks")
}
