#!/usr/bin/env bash
# Runs the Secret Service tests against a real keyring: a private session bus and an unlocked
# gnome-keyring-daemon, both with a throw-away home folder, so no user's keyring is touched.
#   secret_service.sh PREFS_TEST_BINARY
set -euo pipefail
binary="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/keyrings" && chmod 700 "$XDG_RUNTIME_DIR"
# The unlocked "login" keyring made below is the default collection, so nothing prompts.
printf login > "$XDG_DATA_HOME/keyrings/default"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  eval "$(printf "orbiscape-test" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  ORB_TEST_SECRET_SERVICE=1 "$0" --gtest_filter="SecretServiceTest.*" 2>&1 | tee "$HOME/out"
  status=${PIPESTATUS[0]}
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  if grep -q "SKIPPED" "$HOME/out" || ! grep -q "\[  PASSED  \] [1-9]" "$HOME/out"; then
    echo "the keyring tests did not all run and pass"; exit 1
  fi
  exit "$status"
' "$binary"
