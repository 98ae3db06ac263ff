#!/usr/bin/env bash
# The main job: set up, build, and take a short tour of the command-line client against the
# emulated phone: contacts, a search, missed calls, conversations, a conversation's messages,
# sending one, an incoming message seen by watch (injected through the phone's control
# channel), and text typed on the phone over HID.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j2 --target veltramonic-client
client=build/tools/client/veltramonic

tour=$(mktemp -d)
export TMPDIR=$tour VELTRAMONIC_PEER_MAP=$tour/peers.map
address=00:11:22:33:44:55

# One emulated phone for the whole tour (so that what is sent stays sent): its control
# channel on a pipe, what it reports in a file.
coproc PHONE { exec "$client" phone --peer-map "$VELTRAMONIC_PEER_MAP" >"$tour/phone.log" 2>&1; }
phone_pid=$PHONE_PID
phone_in=${PHONE[1]}
stop_phone() {
  exec {phone_in}>&- 2>/dev/null || true
  wait "$phone_pid" 2>/dev/null || true
  rm -rf "$tour"
}
trap stop_phone EXIT

# wait_for_line <pattern> <from line>: waits (20 s at most) for a phone line past <from line>.
wait_for_line() {
  for _ in $(seq 200); do
    if tail -n "+$(($2 + 1))" "$tour/phone.log" | grep -q "$1"; then
      return 0
    fi
    sleep 0.1
  done
  echo "the emulated phone did not report '$1'; it wrote:" >&2
  cat "$tour/phone.log" >&2
  exit 1
}

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() {
  printf '$ veltramonic'
  printf ' %q' "$@"
  printf '\n'
  "$client" --phone "$address" "$@"
}

wait_for_line "^$address " 0
step "The emulated phone runs on loopback; its peer-map entry:"
head -1 "$tour/phone.log" | cut -c1-100
echo "(the client finds it through VELTRAMONIC_PEER_MAP=$VELTRAMONIC_PEER_MAP)"

step "Contacts: how many, and the first five"
show contacts --limit 5

name=$("$client" --phone "$address" --json contacts --limit 3 |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["contacts"][-1]["name"])')
step "A search by name"
show search "$name"

step "The latest missed calls, and how many are new"
show calls --missed --limit 5

step "Conversations, newest first"
show conversations

conversation=$("$client" --phone "$address" --json conversations --limit 1 |
  python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["id"])')
step "The newest three messages of the first conversation"
show messages "$conversation" --limit 3

step "Sending a message to two numbers (JSON, for scripts)"
show --json send --text "Running late, see you at 8" +15550001111 +15550002222

step "An incoming message, seen by watch"
seen=$(wc -l <"$tour/phone.log")
show watch --count 1 --for 30 &
watch_pid=$!
# Once the phone has called the watching session back, it hears of new messages.
wait_for_line "^mns event=connected" "$seen"
echo "event new-message from=+15550003333 name=Ann%20Lee text=Are%20you%20coming%3F" >&"$phone_in"
wait "$watch_pid"

step "Typing on the phone as its Bluetooth keyboard (HID); what the phone received:"
seen=$(wc -l <"$tour/phone.log")
show type "Hello from the PC!"
# Each key is a line of the phone's; the last one typed ends the text.
wait_for_line "^hid-key .*text=!" "$seen"
tail -n "+$((seen + 1))" "$tour/phone.log" | python3 -c '
import sys, urllib.parse
keys = [dict(w.split("=", 1) for w in line.split()[1:]) for line in sys.stdin
        if line.startswith("hid-key ")]
print("the phone typed: " + "".join(urllib.parse.unquote(k.get("text", "")) for k in keys))'

step "Done. Try: $client --help"
