#!/bin/bash
# orbiscape_process_test.sh PROGRAM MAPS_FOLDER CASE [SET_GENERAL_PREFS]
# The real orbiscape program, started as a process under Xvfb with private session and system
# buses (fake logind, fake screen savers) and GSettings on its keyfile back end; run it inside
#   start-xvfb.sh -- start-buses.sh --logind --screensaver -- start-gsettings.sh -- THIS ...
# MAPS_FOLDER holds Maps/ (make_test_maps.py); SET_GENERAL_PREFS writes general settings.
# One CASE per call; exit 0 when it passes.
set -uo pipefail
program_built=$1 maps=$2 case=$3 set_prefs=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/orbiscape-process.XXXXXX")
first=
cleanup() {
  if [[ -n $first ]] && kill -0 "$first" 2>/dev/null; then kill -KILL "$first" 2>/dev/null; wait "$first" 2>/dev/null; fi
  [[ ${KEEP:-0} == 1 ]] || rm -rf "$work"
}
trap cleanup EXIT


# The program in a folder of its own with the test maps beside it: it finds Maps/ there.
mkdir -p "$work/bin" "$work/home"
ln "$program_built" "$work/bin/orbiscape" 2>/dev/null || cp "$program_built" "$work/bin/orbiscape"
ln -s "$maps/Maps" "$work/bin/Maps"
program=$work/bin/orbiscape
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
unset ORBISCAPEDATA
# A GNOME session: the wallpaper goes to GSettings, which these tests read back.
export XDG_CURRENT_DESKTOP=GNOME
mkdir -p "$XDG_CONFIG_HOME"
log=$XDG_CONFIG_HOME/Quillfern/Orbiscape/5.1/Orbiscape.log
source "$(dirname "$(readlink -f "$0")")/process-lib.sh"

has_owner() { gdbus call --session -d org.freedesktop.DBus -o / -m org.freedesktop.DBus.NameHasOwner com.quillfern.orbiscape | grep -q true; }
mine='file:///usr/share/backgrounds/mine.jpg'
set_user_wallpaper() { gsettings set org.gnome.desktop.background picture-uri "$mine"; }
user_wallpaper_back() { [[ $(gsettings get org.gnome.desktop.background picture-uri) == "'$mine'" ]]; }
# SIGTERM to the first instance: it ends with 0 and the user's wallpaper back; term_ms is how
# long it took.
term_first() {
  local t0 status
  t0=$(date +%s%N)
  kill -TERM "$first"
  wait_first 10; status=$?
  term_ms=$((($(date +%s%N) - t0) / 1000000))
  [[ $status == 0 ]] || fail "SIGTERM: exit status $status"
  user_wallpaper_back || fail "the user's wallpaper is not back after SIGTERM"
}

# Screenshots go to screenshots/ of the test's working folder (the build tree), to look at.
shot() { mkdir -p screenshots && import -window root "screenshots/$case-$1.png" >/dev/null 2>&1 || true; }
running_started() {  # the first instance runs and has installed its first picture
  wait_for 60 installed || fail "no picture installed within 60 s"
}
quit_first() {
  "$program" --quit || fail "--quit answered $?"
  wait_first 30; local status=$?
  [[ $status == 0 ]] || fail "the first instance ended with $status after --quit"
}

case $case in
second-start)
  start_first
  running_started
  # The first run opens the preferences; closed, a second start opens them again.
  wait_for 10 window '^Orbiscape Preferences$' || fail "the first run did not open the preferences"
  shot preferences
  close_preferences
  "$program"; status=$?
  [[ $status == 0 ]] || fail "the second start ended with $status"
  wait_for 10 window '^Orbiscape Preferences$' || fail "the second start did not open the preferences"
  kill -0 "$first" || fail "the first instance is gone"
  # The tray's commands are grey while the preferences are open, so a quit is refused.
  out=$("$program" --quit 2>&1) && fail "--quit was taken while the preferences were open"
  [[ $out == *"not enabled"* ]] || fail "--quit while the preferences were open: '$out'"
  close_preferences
  quit_first
  pass "a second start opens the preferences of the first and exits 0"
  ;;

first-run-ends)
  # Closing the preferences opened by the first run ends it at once: a start after the program
  # was killed (no orderly quit to save the flag) opens them no more.
  start_first
  running_started
  close_preferences
  kill -KILL "$first"; wait "$first" 2>/dev/null; first=
  start_first
  running_started
  ! wait_for 3 window '^Orbiscape Preferences$' || fail "the preferences opened again after the first run"
  quit_first
  pass "the first run ends when its preferences window closes"
  ;;

preferences-a11y)
  # The first run's preferences window as a screen reader reads it (start-a11y.sh runs first).
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP [$case]: no python3-pyatspi"; exit 77; }
  a11y() { /usr/bin/python3 "$(dirname "$(readlink -f "$0")")/a11y.py" "$@"; }
  start_first
  running_started
  wait_for 10 window '^Orbiscape Preferences$' || fail "the first run did not open the preferences"
  tabs=$(a11y tabs | paste -sd '|')
  [[ $tabs == 'General|Locations|Display 1|Miscellaneous' ]] || fail "the tabs read '$tabs'"
  for box in "Start Orbiscape with Windows" "Restore original desktop picture when quitting" "Show system tray icon" \
             "Enable distributed rendering" "Enable satellite cloud image" "Enlarge image over all monitors" \
             "Use proxy server" "Proxy server requires authentication" "Remember password"; do
    a11y find "check box" "$box" || fail "no check box '$box'"
  done
  for button in "Test Connection" "Orbiscape Application Folder..." "Orbiscape Preferences Folder..." \
                "Delete Temporary Files..."; do
    a11y find "push button" "$button" || fail "no button '$button'"
  done
  for edit in Address Port "User name" Password; do
    a11y find "text" "$edit" || a11y find "password text" "$edit" || fail "no edit box named '$edit'"
  done
  a11y press Miscellaneous || fail "the Miscellaneous tab cannot be pressed"
  close_preferences
  quit_first
  pass "the preferences window's tabs, boxes, buttons and edit boxes are named on the accessibility bus"
  ;;

second-start-during-start-up)
  # The name is taken before the application object is made; the object is published once
  # the map caches are built, a second or so later. A second start that came too late (it
  # found the object and opened the preferences) is tried again with a new first instance.
  noticed=0
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  for attempt in 1 2 3; do
    start_first
    wait_for 30 has_owner || fail "the first instance did not take its name"
    "$program"; status=$?
    [[ $status == 0 ]] || fail "the second start ended with $status"
    running_started
    # A second start that came late opened the preferences, which grey the quit command.
    if wait_for 1 window '^Orbiscape Preferences$'; then close_preferences; fi
    quit_first
    noticed=$(grep -c 'winMain:[0-9]*: orbiscapeWindow==NULL' "$log")
    ((noticed > 0)) && break
  done
  ((noticed > 0)) || fail "no orbiscapeWindow==NULL notice in the log in three starts"
  pass "a second start during start-up logs the notice and exits 0"
  ;;

quit-restores)
  set_user_wallpaper
  gsettings set org.gnome.desktop.background picture-uri-dark 'file:///usr/share/backgrounds/mine-dark.jpg'
  gsettings set org.gnome.desktop.background picture-options 'zoom'
  out=$("$program" --quit 2>&1); status=$?
  [[ $status == 1 && $(wc -l <<<"$out") == 1 ]] || fail "--quit with no instance: status $status, '$out'"
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  start_first
  running_started
  path=$(wallpaper_path)
  [[ -f $path ]] || fail "WallpaperPath '$path' is no file"
  [[ $(gsettings get org.gnome.desktop.background picture-uri) == "'file://$path'" ]] ||
    fail "the desktop shows $(gsettings get org.gnome.desktop.background picture-uri), not $path"
  [[ $(gsettings get org.gnome.desktop.background picture-uri-dark) == "'file://$path'" ]] || fail "picture-uri-dark not set"
  grep -q 'Starting Orbiscape 5.1.$' "$log" || fail "no start line in the log"
  # --quit returns once the desktop is put back.
  "$program" --quit || fail "--quit answered $?"
  user_wallpaper_back || fail "--quit returned before the user's wallpaper was back"
  wait_first 30; status=$?
  [[ $status == 0 ]] || fail "the first instance ended with $status after --quit"
  user_wallpaper_back || fail "the user's wallpaper is not back: $(gsettings get org.gnome.desktop.background picture-uri)"
  [[ $(gsettings get org.gnome.desktop.background picture-uri-dark) == "'file:///usr/share/backgrounds/mine-dark.jpg'" ]] ||
    fail "the user's dark wallpaper is not back"
  [[ $(gsettings get org.gnome.desktop.background picture-options) == "'zoom'" ]] || fail "the user's placement is not back"
  pass "--quit ends the first with 0 and the user's wallpaper back"
  ;;

lock-pauses)
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  start_first
  running_started
  session=/org/freedesktop/login1/session/_31
  # Locked: a desktop update asked for meanwhile draws nothing until the unlock.
  p1=$(wallpaper_path)
  gdbus call --system -d org.freedesktop.login1 -o $session -m org.freedesktop.login1.Session.SetLockedHint true >/dev/null
  sleep 0.5
  "$program" --update-desktop || fail "--update-desktop answered $?"
  sleep 3
  [[ $(wallpaper_path) == "$p1" ]] || fail "a picture was made while the session was locked"
  gdbus call --system -d org.freedesktop.login1 -o $session -m org.freedesktop.login1.Session.SetLockedHint true >/dev/null
  gdbus call --system -d org.freedesktop.login1 -o $session -m org.freedesktop.login1.Session.SetLockedHint false >/dev/null
  wait_for 30 path_differs "$p1" || fail "no new picture after the unlock"
  # The screen saver does the same; the Lock signal without LockedHint too.
  for source in saver lock-signal; do
    p2=$(wallpaper_path)
    if [[ $source == saver ]]; then
      gdbus call --session -d org.gnome.ScreenSaver -o /org/gnome/ScreenSaver -m org.gnome.ScreenSaver.SetActive true >/dev/null
    else
      gdbus call --system -d org.freedesktop.login1 -o $session -m org.freedesktop.login1.Session.Lock >/dev/null
    fi
    sleep 0.5
    "$program" --update-desktop || fail "--update-desktop answered $?"
    sleep 3
    [[ $(wallpaper_path) == "$p2" ]] || fail "a picture was made while paused by the $source"
    if [[ $source == saver ]]; then
      gdbus call --session -d org.gnome.ScreenSaver -o /org/gnome/ScreenSaver -m org.gnome.ScreenSaver.SetActive false >/dev/null
    else
      gdbus call --system -d org.freedesktop.login1 -o $session -m org.freedesktop.login1.Session.Unlock >/dev/null
    fi
    wait_for 30 path_differs "$p2" || fail "no new picture after the $source ended"
  done
  quit_first
  pass "locking and the screen saver pause; a new picture follows the unlock"
  ;;

sigterm)
  set_user_wallpaper
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  start_first
  running_started
  "$program" --update-desktop || fail "--update-desktop answered $?"
  sleep 0.2
  term_first
  pass "SIGTERM during a rendering quits in order (${term_ms} ms) with the desktop put back"
  ;;

cancel-cache)
  # The window stands while the caches are built, a second or so. A start whose window came
  # and went before the Cancel reached it runs on: it is quit and tried again (no first run,
  # whose preferences window would grey the quit).
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  cancelled=
  for attempt in 1 2 3; do
    start_first
    w=
    for _ in $(seq 200); do
      w=$(xdotool search --onlyvisible --name '^Preparing Map Cache:$' 2>/dev/null | head -n1) && [[ -n $w ]] && break
      sleep 0.02
    done
    if [[ -n $w ]]; then
      [[ $attempt == 1 ]] && shot cache-window
      if xdotool windowfocus --sync "$w" key Escape 2>/dev/null; then
        wait_first 30; status=$?
        [[ $status == 128 ]] && { cancelled=1; break; }
        [[ $status == 255 ]] || fail "exit status $status after Cancel, not 128"
      fi
    fi
    running_started
    quit_first
  done
  [[ -n $cancelled ]] || fail "the cache window was not cancelled in three starts"
  pass "Cancel in the cache window exits with -128 and no box"
  ;;

failing-step)
  # No configuration home: the preferences folder cannot be formed (step 523); the data
  # folder is given, so the log opens.
  mkdir -p "$work/data"
  log=$work/data/Orbiscape.log
  (unset HOME XDG_CONFIG_HOME; ORBISCAPEDATA=$work/data/ exec "$program") >"$work/first.out" 2>&1 &
  first=$!
  wait_for 30 window '^Orbiscape$' || fail "no alert"
  shot alert
  press '^Orbiscape$' Return
  sleep 0.5
  kill -0 "$first" 2>/dev/null || fail "the program ended without its final box"
  wait_for 30 window '^Orbiscape$' || fail "no final box"
  shot final-box
  press '^Orbiscape$' Return
  wait_first 30; status=$?
  [[ $status == $((-108 & 255)) ]] || fail "exit status $status, not the step's code -108"
  pass "a failing start-up step shows its alert, then the final box, and exits with its code"
  ;;

distributed-sigterm)
  # The first picture comes at once; the next one is drawn slowly over the interval, at idle
  # priority, and a SIGTERM meanwhile ends it.
  "$set_prefs" MapDistribute=1 FirstRun=0 || fail "could not write the settings"
  set_user_wallpaper
  start_first
  running_started
  sleep 1
  term_first
  pass "SIGTERM during a distributed rendering quits in ${term_ms} ms with the desktop put back"
  ;;

keep-last-picture)
  # "Restore original desktop picture when quitting" off: the last picture stays, copied
  # out of the data folder.
  "$set_prefs" MapRestore=0 FirstRun=0 || fail "could not write the settings"
  start_first
  running_started
  quit_first
  kept=$(gsettings get org.gnome.desktop.background picture-uri)
  [[ $kept == "'file://$HOME/Pictures/Orbiscape%20Wallpaper.jpg'" ]] || fail "the desktop shows $kept"
  [[ -f "$HOME/Pictures/Orbiscape Wallpaper.jpg" ]] || fail "no kept picture"
  pass "with MapRestore off the last picture stays on the desktop"
  ;;

display-change)
  # A monitor added to the screen restarts the rendering: a new picture within seconds, long
  # before the 5-minute interval would bring one.
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  start_first
  running_started
  before=$(wallpaper_path)
  xrandr --setmonitor orbiscape-test 960/254x540/143+960+540 none || fail "xrandr could not add a monitor"
  wait_for 30 path_differs "$before" || fail "no new picture after a monitor was added"
  xrandr --delmonitor orbiscape-test
  quit_first
  pass "a display change draws and installs a new picture"
  ;;

bus-object)
  # The application object on the session bus: its signal, properties and refusals.
  "$set_prefs" EnableCloudImage=0 FirstRun=0 || fail "could not write the settings"
  dbus-monitor --session "type='signal',interface='com.quillfern.orbiscape.Application'" >"$work/signals" 2>&1 &
  monitor=$!
  start_first
  running_started
  path=$(wallpaper_path)
  wait_for 10 grep -q "string \"$path\"" "$work/signals" || { kill $monitor; fail "no PictureInstalled($path) signal"; }
  kill $monitor
  prop Running | grep -q true || fail "Running is not true"
  prop Status | grep -q "'Orbiscape" || fail "Status: $(prop Status)"
  prop Icon | grep -q '<143>' || fail "Icon: $(prop Icon)"
  call() { gdbus call --session -d com.quillfern.orbiscape -o /com/quillfern/orbiscape -m com.quillfern.orbiscape.Application.Command "$1" 2>&1; }
  out=$(call 40001) && fail "Force Cloud Update was taken with the cloud image off: $out"
  [[ $out == *com.quillfern.orbiscape.Error.Disabled* ]] || fail "40001 refused with '$out'"
  out=$(call 12345) && fail "an unknown command was taken"
  [[ $out == *com.quillfern.orbiscape.Error.UnknownCommand* ]] || fail "12345 refused with '$out'"
  out=$("$program" --update-clouds 2>&1) && fail "--update-clouds answered 0 while refused"
  [[ $(wc -l <<<"$out") == 1 ]] || fail "--update-clouds said more than one line: $out"
  p1=$path
  call 40002 >/dev/null || fail "Force Desktop Update refused"
  wait_for 30 path_differs "$p1" || fail "no new picture after Force Desktop Update"
  call 40004 >/dev/null || fail "Quit refused"
  wait_first 30; status=$?
  [[ $status == 0 ]] || fail "Command(40004) ended the program with $status"
  pass "the bus object signals each picture, shows its state and refuses what is not enabled"
  ;;

silent-start)
  # "/silentstart" (compared whole) shows the cache window minimised; other spellings do not.
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  cache_state() {  # ARGUMENT: the cache window's _NET_WM_STATE while the caches are built
    local w=
    start_first "$1"
    wait_for 30 window '^Preparing Map Cache:$' || fail "no cache window with '$1'"
    w=$(xdotool search --name '^Preparing Map Cache:$' | head -n1)
    state=$(xprop -id "$w" _NET_WM_STATE 2>&1)
    running_started
    quit_first
  }
  cache_state /silentstart
  [[ $state == *_NET_WM_STATE_HIDDEN* ]] || fail "/silentstart: the cache window is not minimised ($state)"
  cache_state /SILENTSTART
  [[ $state != *_NET_WM_STATE_HIDDEN* ]] || fail "/SILENTSTART: the cache window is minimised"
  pass "/silentstart shows the cache window minimised, /SILENTSTART does not"
  ;;

runtime-folder)
  # No session bus: the lock file and the socket in $XDG_RUNTIME_DIR take its place.
  unset DBUS_SESSION_BUS_ADDRESS
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  set_user_wallpaper
  ours() { gsettings get org.gnome.desktop.background picture-uri | grep -q OrbiscapeWallpaper; }
  "$set_prefs" FirstRun=0 || fail "could not write the settings"
  start_first
  wait_for 60 ours || fail "no picture installed without a session bus"
  [[ -S $XDG_RUNTIME_DIR/orbiscape.socket ]] || fail "no socket in the runtime folder"
  "$program"; status=$?
  [[ $status == 0 ]] || fail "the second start ended with $status"
  kill -0 "$first" || fail "the first instance is gone"
  close_preferences  # the second start opened them
  quit_first
  user_wallpaper_back || fail "the user's wallpaper is not back"
  [[ ! -e $XDG_RUNTIME_DIR/orbiscape.socket ]] || fail "the socket was left behind"
  out=$("$program" --quit 2>&1); status=$?
  [[ $status == 1 ]] || fail "--quit with none running: $status '$out'"
  pass "without a session bus the runtime folder holds the single instance and takes the commands"
  ;;

*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
