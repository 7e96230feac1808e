#!/bin/sh
# Runs the keychain tests of the given test binary against the real Secret
# Service, headless: "keyring" starts a private session bus with an unlocked
# gnome-keyring under a temporary home; "no-bus" runs them with no session bus
# at all; "locked" seeds the keyring, locks the login collection, launches
# again, unlocks and launches once more; "app-locked" starts the application
# over a keyring locked with its unlock prompt open on a virtual screen;
# "app-keyring" starts it over an unlocked keyring with local agents running.
# Nothing touches the user's own keyring.
set -eu

binary="$1"
mode="${2:-keyring}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT INT TERM
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

case "$mode" in
no-bus)
    NEMBA_TEST_NO_SESSION_BUS=1 "$binary" --gtest_filter='KeychainLive.*'
    ;;
keyring)
    for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is missing (scripts/deps installs it)" >&2
            exit 1
        fi
    done
    # The daemon leaves when the private bus ends.
    dbus-run-session -- sh -c '
        printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
        NEMBA_TEST_KEYRING=1 "$0" --gtest_filter="KeychainLive.*"
    ' "$binary"
    ;;
locked)
    mkdir -p "$scratch/state"
    dbus-run-session -- sh -c '
        set -e
        printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
        export NEMBA_TEST_STATE_DIR="$1"
        run() { NEMBA_TEST_KEYRING_PHASE="$1" "$0" --gtest_filter="KeychainLive.ALockedCollection*"; }
        locked() {
            dbus-send --session --print-reply --dest=org.freedesktop.secrets \
                /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
                string:org.freedesktop.Secret.Collection string:Locked | grep -q "boolean $1"
        }
        run seed
        dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
            org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null
        locked true
        run locked
        # A daemon started with the password unlocks the login collection again.
        printf pw | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1
        tries=0
        until locked false 2>/dev/null; do
            tries=$((tries + 1))
            [ "$tries" -lt 50 ] || { echo "the keyring did not unlock" >&2; exit 1; }
            sleep 0.2
        done
        run unlocked
    ' "$binary" "$scratch/state"
    ;;
app-locked)
    # The prompter the keyring starts needs a screen: it stays open, unanswered.
    : >"$scratch/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
    xvfb=$!
    trap 'kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT INT TERM
    tries=0
    until [ -s "$scratch/display" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { echo "Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
        sleep 0.2
    done
    export DISPLAY=":$(head -n 1 "$scratch/display")"
    dbus-run-session -- sh -c '
        printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
        NEMBA_TEST_KEYRING_APP=1 "$0" --gtest_filter="KeyringLockedStart.*"
    ' "$binary"
    ;;
app-keyring)
    dbus-run-session -- sh -c '
        printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
        NEMBA_TEST_KEYRING_APP=1 "$0" --gtest_filter="AgentsQuit.*"
    ' "$binary"
    ;;
*)
    echo "usage: $0 <test binary> [keyring|no-bus|locked|app-locked|app-keyring]" >&2
    exit 2
    ;;
esac
