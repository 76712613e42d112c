#!/bin/bash
# start-plasma.sh [--desktops N] [--locked] [-- CMD...]
# The real KDE Plasma shell (plasmashell from plasma-workspace + plasma-desktop), software-rendered,
# on $DISPLAY and the session bus in $DBUS_SESSION_BUS_ADDRESS, with its own HOME and config in a
# temp folder. Waits until org.kde.PlasmaShell.evaluateScript answers and N desktop containments
# exist (default 1). plasmashell makes one desktop per X output: use start-x-dummy.sh for several;
# under Xvfb it sees one screen even with RandR 1.5 monitors.
# --locked: the widgets locked by the system (a kiosk restriction, as administrators lock them):
# every script is refused with "Widgets are locked"; waits for that refusal instead.
# Prints: export PLASMA_APPLETSRC=... (the file where the wallpaper settings land), then runs CMD or waits.
source "$(dirname "$(readlink -f "$0")")/lib.sh"

desktops=1 locked=0
while (($#)); do
  case $1 in
    --desktops) desktops=$2; shift 2 ;;
    --locked) locked=1; shift ;;
    --) shift; break ;;
    *) h_die "usage: $H_NAME [--desktops N] [--locked] [-- CMD...]" ;;
  esac
done
[[ -n ${DISPLAY:-} ]] || h_die "DISPLAY is not set (start-x-dummy.sh first)"
[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || h_die "no session bus (start-buses.sh first)"
command -v plasmashell >/dev/null || h_die "plasmashell missing (apt-get install plasma-workspace plasma-desktop)"
h_init

home=$H_DIR/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
config_dirs=${XDG_CONFIG_DIRS:-/etc/xdg}
if ((locked)); then
  mkdir "$H_DIR/kiosk"
  printf '[KDE Action Restrictions][$i]\nplasma/plasmashell/unlockedDesktop=false\n' >"$H_DIR/kiosk/kdeglobals"
  config_dirs=$H_DIR/kiosk:$config_dirs
fi
h_spawn plasmashell env HOME="$home" XDG_CONFIG_DIRS="$config_dirs" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" QT_QUICK_BACKEND=software QT_XCB_GL_INTEGRATION=none \
  plasmashell --no-respawn
js() {
  dbus-send --session --print-reply=literal --dest=org.kde.plasmashell /PlasmaShell \
    org.kde.PlasmaShell.evaluateScript "string:$1"
}
enough_desktops() { (($(js 'print(desktops().length)') >= desktops)); }
refusing() { local out; out=$(js 'print(1)' 2>&1 || true); [[ $out == *"Widgets are locked"* ]]; }
h_export PLASMA_APPLETSRC "$home/.config/plasma-org.kde.plasma.desktop-appletsrc"
if ((locked)); then
  h_wait 60 "plasmashell with its widgets locked" refusing
  h_ready_then_run "$@"
fi
h_wait 60 "plasmashell with $desktops desktop(s)" enough_desktops
js 'var ds = desktops(); for (var i = 0; i < ds.length; i++) { var g = screenGeometry(ds[i].screen);
  print("# desktop " + i + " screen " + ds[i].screen + " " + g.width + "x" + g.height + "+" + g.x + "+" + g.y + "\n"); }' |
  sed 's/^ *//'
h_ready_then_run "$@"
