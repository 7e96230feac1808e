#!/bin/sh
# Runs the keychain tests of the given test binary against the real Secret
# Service, headless: "keyring" starts a private session bus with an unlocked
# gnome-keyring under a temporary home; "no-bus" runs them with no session bus
# at all. Nothing touches the user's own keyring.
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
*)
    echo "usage: $0 <test binary> [keyring|no-bus]" >&2
    exit 2
    ;;
esac
