# Sourced by the Wine harness scripts: the environment of one private prefix.
# Usage: . wine-env.sh <wine-dir>
QV_WINE_DIR=$(mkdir -p "$1" && cd "$1" && pwd)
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
