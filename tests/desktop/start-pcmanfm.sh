#!/bin/bash
# start-pcmanfm.sh [--wallpaper FILE --mode MODE] [-- CMD...]
# The LXQt desktop: pcmanfm-qt --desktop --profile=lxqt on $DISPLAY and the session bus in
# $DBUS_SESSION_BUS_ADDRESS, with its own HOME and config in a temp folder. Waits until it owns
# org.pcmanfm.PCManFM. --wallpaper/--mode seed the profile's settings.conf before the start
# (FILE need not exist yet; the picture shows once it does and is set again; an empty FILE with
# --mode none is a desktop without a picture).
# Prints: export XDG_CONFIG_HOME=... PCMANFM_SETTINGS=... (the profile's settings.conf) and,
# when seeded, PCMANFM_USER_WALLPAPER=FILE; then runs CMD or waits.
source "$(dirname "$(readlink -f "$0")")/lib.sh"

wallpaper= mode= seed=0
while (($#)); do
  case $1 in
    --wallpaper) wallpaper=$2; seed=1; shift 2 ;;
    --mode) mode=$2; seed=1; shift 2 ;;
    --) shift; break ;;
    *) h_die "usage: $H_NAME [--wallpaper FILE --mode MODE] [-- CMD...]" ;;
  esac
done
[[ -n ${DISPLAY:-} ]] || h_die "DISPLAY is not set (start-x-dummy.sh first)"
[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || h_die "no session bus (start-buses.sh first)"
command -v pcmanfm-qt >/dev/null || h_die "pcmanfm-qt missing (apt-get install pcmanfm-qt)"
h_init

home=$H_DIR/home
mkdir -p "$home/.config/pcmanfm-qt/lxqt" "$home/.local/share" "$home/.cache"
settings=$home/.config/pcmanfm-qt/lxqt/settings.conf
if ((seed)); then
  printf '[Desktop]\nWallpaper=%s\nWallpaperMode=%s\n' "$wallpaper" "${mode:-stretch}" >"$settings"
fi
h_export XDG_CONFIG_HOME "$home/.config"
h_export PCMANFM_SETTINGS "$settings"
((seed)) && h_export PCMANFM_USER_WALLPAPER "$wallpaper"
h_spawn pcmanfm-qt env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  pcmanfm-qt --desktop --profile=lxqt
has_owner() {
  gdbus call --session -d org.freedesktop.DBus -o / -m org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
h_wait 30 "pcmanfm-qt's desktop" has_owner org.pcmanfm.PCManFM
h_ready_then_run "$@"
