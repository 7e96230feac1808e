# Shared by the OpenClaw steps files (sourced): starts the fake OpenClaw gateway
# on a free loopback port with a token, seeds the bot "Claw" at it (its token in
# the keyring), and stops the fake when the run ends. Its log, one line per
# request, is "$out/fake-openclaw.log".
bin="$root/build/test/tests/fakes/openclaw"
token="try-claw-token"
"$bin/nemba_fake_openclaw_gateway" 0 "$token" >"$out/fake-openclaw.log" 2>&1 &
fake_pid=$!
trap '[ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null; finish' EXIT
for ((i = 0; i < 100; i++)); do
  endpoint="$(head -n 1 "$out/fake-openclaw.log")"
  case "$endpoint" in ws://*) break ;; esac
  sleep 0.1
done
case "$endpoint" in ws://*) echo "fake gateway: $endpoint" ;; *) echo "the fake gateway did not start" >&2; exit 1 ;; esac
"$bin/nemba_seed_openclaw_bot" "$endpoint" "$token"

# The app's first window; a first run may offer setup, skipped.
open_app() {
  start
  waitfor mainWindow
  if waitfor sheetTitle 6; then
    click sheetCancel
    sleep 0.5
    click sheetConfirm
    sleep 0.5
    close settingsWindow || true
  fi
  waitfor botName 30
  sleep 2
}

# What reached the fake, one request a line, inline files cut to their length.
fake_requests() {
  grep -a "^request: " "$out/fake-openclaw.log" | sed 's/^request: /   /' | cut -c1-220
}
