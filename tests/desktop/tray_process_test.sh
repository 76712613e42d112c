#!/bin/bash
# tray_process_test.sh PROGRAM MAPS_FOLDER ICONS_FOLDER CASE SET_GENERAL_PREFS
# The real orbiscape program's tray icon under Xvfb with private buses, run inside
#   start-xvfb.sh -- start-buses.sh -- start-gsettings.sh --only -- start-tray.sh --sni|--xembed -- THIS ...
#   sni       a StatusNotifierItem: it registers, its ToolTip carries the rendering line, its
#             menu (dbusmenu) has the items, texts and enabled states, and clicks run commands
#   sni-icon  the icon's picture changes with a picture's progress (NewIcon signals)
#   xembed    no watcher: an XEmbed icon inside trayer's panel, its menu on a right click and
#             the preferences on a double click
# Screenshots of the menu and the About box go to screenshots/ of the working folder.
set -uo pipefail
program_built=$1 maps=$2 icons=$3 case=$4 set_prefs=$5
here=$(dirname "$(readlink -f "$0")")

work=$(mktemp -d "${TMPDIR:-/tmp}/orbiscape-tray.XXXXXX")
first= monitor=
cleanup() {
  [[ -n $monitor ]] && kill "$monitor" 2>/dev/null
  if [[ -n $first ]] && kill -0 "$first" 2>/dev/null; then kill -KILL "$first" 2>/dev/null; wait "$first" 2>/dev/null; fi
  [[ ${KEEP:-0} == 1 ]] || rm -rf "$work"
}
trap cleanup EXIT


# The program in the installed layout: bin/ with Maps/ beside it, share/orbiscape/icons/.
mkdir -p "$work/bin" "$work/home" "$work/share/orbiscape"
ln "$program_built" "$work/bin/orbiscape" 2>/dev/null || cp "$program_built" "$work/bin/orbiscape"
ln -s "$maps/Maps" "$work/bin/Maps"
ln -s "$icons" "$work/share/orbiscape/icons"
program=$work/bin/orbiscape
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache XDG_CURRENT_DESKTOP=GNOME
unset ORBISCAPEDATA
mkdir -p "$XDG_CONFIG_HOME"
log=$XDG_CONFIG_HOME/Quillfern/Orbiscape/5.1/Orbiscape.log
source "$here/process-lib.sh"
sni() { /usr/bin/python3 "$here/sni.py" "$@"; }

shot() { mkdir -p screenshots && import -window root "screenshots/tray-$case-$1.png" >/dev/null 2>&1 || true; }
registered() { sni list | grep -q .; }
tooltip_renders() { sni tooltip | grep -qE '^Rendering: [0-9]+%$'; }
menu_line() {  # LABEL: the menu entry's "type state label" (without its id)
  sni menu | sed -E 's/^ *[0-9]+ //' | grep -E " $1\$" | head -n1
}
about_window() { xdotool search --onlyvisible --name '^Orbiscape$'; }

case $case in
sni)
  "$set_prefs" MapDistribute=1 FirstRun=0 EnableCloudImage=0 || fail "could not write the settings"
  start_first
  wait_for 30 registered || fail "no StatusNotifierItem registered"
  wait_for 60 installed || fail "no picture installed"
  # The next picture is drawn over the interval: the tooltip carries its progress.
  wait_for 60 tooltip_renders || fail "the tooltip shows no rendering line: '$(sni tooltip)'"
  text=$(sni tooltip | tr '\n' '|')
  [[ $text =~ ^Orbiscape\|Rendering:\ [0-9]+%\|$ ]] || fail "tooltip '$text'"
  prop Status | grep -q "Rendering: " || fail "the bus object's Status is $(prop Status)"

  menu=$(sni menu | sed -E 's/^ *[0-9]+ //')
  expected="standard enabled Force Desktop Update
standard disabled Force Cloud Update
separator enabled 
standard enabled Orbiscape Help
standard enabled About Orbiscape 5.1
separator enabled 
standard enabled Preferences...
separator enabled 
standard enabled Quit Orbiscape"
  [[ $menu == "$expected" ]] || fail "the menu reads:
$menu"

  # Preferences... opens the preferences window.
  sni click 'Preferences...' || fail "no Preferences... entry"
  wait_for 10 window '^Orbiscape Preferences$' || fail "Preferences... opened no window"
  close_preferences

  # About: its box opens and the entry is greyed until it closes.
  sni click 'About Orbiscape 5.1' || fail "no About entry"
  wait_for 10 about_window || fail "About opened no window"
  sleep 0.5
  shot about
  wait_for 5 eval '[[ $(menu_line "About Orbiscape 5.1") == "standard disabled About Orbiscape 5.1" ]]' ||
    fail "About is not greyed while its box is open: $(menu_line 'About Orbiscape 5.1')"
  xdotool windowfocus --sync "$(about_window | head -n1)" key Escape
  wait_for 10 eval '[[ $(menu_line "About Orbiscape 5.1") == "standard enabled About Orbiscape 5.1" ]]' ||
    fail "About is still greyed after its box closed"

  # Force Desktop Update draws a new picture at once.
  p1=$(wallpaper_path)
  sni click 'Force Desktop Update' || fail "no Force Desktop Update entry"
  wait_for 60 path_differs "$p1" || fail "no new picture after Force Desktop Update"

  sni click 'Quit Orbiscape' || fail "no Quit entry"
  wait_first 30; status=$?
  [[ $status == 0 ]] || fail "Quit Orbiscape ended the program with $status"
  pass "the item registers, shows the rendering progress, and its menu reads and works as the tray's"
  ;;

sni-icon)
  "$set_prefs" MapDistribute=0 FirstRun=0 EnableCloudImage=0 || fail "could not write the settings"
  start_first
  wait_for 30 registered || fail "no StatusNotifierItem registered"
  wait_for 60 installed || fail "no picture installed"
  item=$(sni list | head -n1 | cut -d' ' -f1)
  dbus-monitor --session "type='signal',sender='$item',interface='org.kde.StatusNotifierItem',member='NewIcon'" \
    >"$work/signals" 2>&1 &
  monitor=$!
  sleep 0.5
  p1=$(wallpaper_path)
  sni click 'Force Desktop Update' || fail "no Force Desktop Update entry"
  wait_for 60 path_differs "$p1" || fail "no new picture after Force Desktop Update"
  sleep 0.5
  changes=$(grep -c 'member=NewIcon' "$work/signals")
  ((changes >= 2)) || fail "the icon changed $changes times during a picture (progress, then normal)"
  prop Icon | grep -q '<143>' || fail "Icon after the picture: $(prop Icon)"
  "$program" --quit || fail "--quit answered $?"
  wait_first 30 || fail "the program did not end in order"
  pass "the icon's picture follows the progress of a picture ($changes changes)"
  ;;

xembed)
  "$set_prefs" FirstRun=0 EnableCloudImage=0 || fail "could not write the settings"
  start_first
  wait_for 60 installed || fail "no picture installed"
  panel=$(xdotool search --name '^panel$' | head -n1)
  [[ -n $panel ]] || fail "no trayer panel"
  # Qt's icon window (class "orbiscape") inside the socket trayer made for it.
  icon_window() { xwininfo -id "$panel" -tree | grep -F '("orbiscape" ' | grep -oE '0x[0-9a-f]+' | head -n1; }
  wait_for 20 icon_window || fail "no icon inside trayer's panel: $(xwininfo -id "$panel" -tree)"
  [[ -z $(sni list 2>/dev/null) ]] || fail "a StatusNotifierItem was registered without a watcher"
  eval "$(xdotool getwindowgeometry --shell "$(icon_window)")"
  cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
  xdotool mousemove "$cx" "$cy" click 3
  sleep 1
  shot menu
  # Qt's menu: an override-redirect window of the program's own, shown, other than the icon.
  icon=$(($(icon_window)))
  menu_shown() {
    local w info
    for w in $(xdotool search --onlyvisible --class orbiscape); do
      info=$(xwininfo -id "$w")
      [[ $w != "$icon" && $info == *'Override Redirect State: yes'* ]] && return 0
    done
    return 1
  }
  wait_for 5 menu_shown || fail "a right click showed no menu"
  xdotool key Escape
  sleep 0.3
  xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 80 1
  wait_for 10 window '^Orbiscape Preferences$' || fail "a double click opened no preferences"
  close_preferences  # it greys the commands, quit included
  "$program" --quit || fail "--quit answered $?"
  wait_first 30; status=$?
  [[ $status == 0 ]] || fail "the program ended with $status"
  pass "with no watcher the icon sits in the XEmbed tray; right click shows the menu, double click the preferences"
  ;;

*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
