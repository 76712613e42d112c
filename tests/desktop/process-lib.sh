# Helpers of the process tests, sourced by them once $case, $work, $log and $program are set:
# the verdict lines, the application object's properties on the session bus, waiting, windows,
# and the first instance started in the background ($first).

fail() {
  echo "FAIL [$case]: $*" >&2
  [[ -f $log ]] && { echo "--- Orbiscape.log" >&2; grep -v CMapLoader "$log" | tail -n 20 >&2; }
  [[ -s $work/first.out ]] && { echo "--- output" >&2; tail -n 20 "$work/first.out" >&2; }
  exit 1
}
pass() { echo "PASS [$case]: $*"; }

prop() {  # the application object's property NAME, as gdbus prints it
  gdbus call --session -d com.quillfern.orbiscape -o /com/quillfern/orbiscape \
    -m org.freedesktop.DBus.Properties.Get com.quillfern.orbiscape.Application "$1" 2>/dev/null
}
wallpaper_path() { prop WallpaperPath | sed -n "s/^(<'\(.*\)'>,)$/\1/p"; }
installed() { prop PictureInstalled | grep -q true; }
path_differs() { local p; p=$(wallpaper_path); [[ -n $p && $p != "$1" ]]; }
wait_for() {  # SECONDS CMD...: poll every 100 ms
  local tries=$(($1 * 10)); shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1)); ((tries > 0)) || return 1
    sleep 0.1
  done
}
window() { xdotool search --onlyvisible --name "$1"; }
no_window() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

start_first() {
  "$program" "$@" >"$work/first.out" 2>&1 &
  first=$!
}
wait_first() {  # SECONDS: the first instance's exit status, or 255 when it is still running
  local tries=$(($1 * 10))
  while kill -0 "$first" 2>/dev/null; do
    tries=$((tries - 1)); ((tries > 0)) || return 255
    sleep 0.1
  done
  wait "$first"; local status=$?
  first=
  return $status
}
press() {  # WINDOW-NAME KEY: focus the window and type the key
  local w
  w=$(xdotool search --onlyvisible --name "$1" | head -n1) || return 1
  xdotool windowfocus --sync "$w" key "$2"
}
close_preferences() {  # the preferences window is open (or opens within 10 s): Escape closes it
  wait_for 10 window '^Orbiscape Preferences$' || fail "the preferences did not open"
  press '^Orbiscape Preferences$' Escape
  wait_for 10 no_window '^Orbiscape Preferences$' || fail "the preferences window did not close"
}
