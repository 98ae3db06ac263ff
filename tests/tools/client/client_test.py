"""The command-line client (veltramonic) against the emulated phone, each in its own process
on loopback: output, --json, exit codes, failures reported in one line, the progress bar on a
terminal only. CLIENT and PHONE name the programs (tests/tools/client/CMakeLists.txt)."""

import json
import os
import pty
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

CLIENT = os.environ["CLIENT"]
PHONE = os.environ["PHONE"]
ADDRESS = "00:11:22:33:44:55"
# Bounds of waits, far above what a loaded sanitizer build needs.
PATIENCE = 120

EXIT_OK, EXIT_REQUEST_FAILED, EXIT_USAGE, EXIT_NO_ANSWER, EXIT_NO_CONNECTION = 0, 1, 2, 3, 4


def parse_phone_line(text):
    """A phone line: a kind, then key=value fields escaped as %XX."""
    words = text.split(" ")
    fields = {}
    for word in words[1:]:
        key, _, value = word.partition("=")
        fields[key] = urllib.parse.unquote(value)
    return words[0], fields


class PhoneLines:
    """The lines a phone process writes, read on a thread; waits are bounded."""

    def __init__(self, stream):
        self.lines = []
        self.taken = set()
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def skip_all(self):
        """Later waits look only at lines written from now on."""
        with self.changed:
            self.taken.update(range(len(self.lines)))

    def wait_for(self, kind, match=lambda fields: True):
        """The first untaken line of this kind that `match` accepts."""
        def find():
            for i, line in enumerate(self.lines):
                got_kind, fields = parse_phone_line(line)
                if i not in self.taken and got_kind == kind and match(fields):
                    self.taken.add(i)
                    return fields
            return None
        with self.changed:
            found = self.changed.wait_for(find, PATIENCE)
            if found is None:
                raise AssertionError("no '%s' line from the phone; it wrote:\n%s" %
                                     (kind, "\n".join(self.lines)))
            return found


class ClientTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="client_test.")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.env = dict(os.environ, TMPDIR=self.folder)
        self.env.pop("VELTRAMONIC_DEBUG_OUTPUT", None)

    def client(self, *args, env=None):
        return subprocess.run([CLIENT, *args], env=env or self.env, capture_output=True,
                              text=True, timeout=PATIENCE)

    def assertOneErrorLine(self, result, code, *words):
        """Exit status `code`, nothing on stdout, one line on stderr holding `words`."""
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("veltramonic: "), lines[0])
        for word in words:
            self.assertIn(word, lines[0])


class EmulatedPhoneByDefault(ClientTestCase):
    """Each command starts its own emulated phone (the default) with its sample data."""

    def test_conversations_in_text_and_json_agree(self):
        text = self.client("conversations")
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        lines = text.stdout.splitlines()
        self.assertEqual(lines[-1], "6 conversations")
        text_ids = [line.split()[0] for line in lines[:-1]]
        self.assertTrue(all(re.fullmatch(r"[0-9A-F]{32}", id) for id in text_ids), lines)

        listed = self.client("--json", "conversations")
        self.assertEqual(listed.returncode, EXIT_OK, listed.stderr)
        conversations = json.loads(listed.stdout)
        self.assertEqual([c["id"] for c in conversations], text_ids)
        for conversation in conversations:
            self.assertTrue(conversation["numbers"], conversation)
            self.assertTrue(conversation["summary"], conversation)

        limited = json.loads(self.client("--json", "conversations", "--limit", "2").stdout)
        self.assertEqual([c["id"] for c in limited], text_ids[:2])

    def test_messages_of_a_conversation(self):
        conversation = json.loads(self.client("--json", "conversations").stdout)[0]
        result = self.client("--json", "messages", conversation["id"])
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        messages = json.loads(result.stdout)
        self.assertEqual(len(messages), 8)
        self.assertEqual(len({m["handle"] for m in messages}), 8)
        for message in messages:
            self.assertTrue(message["text"], message)
            party = message["from"] if message["incoming"] else message["to"]
            if message["incoming"]:
                self.assertIn(party["number"], conversation["numbers"])
        # Newest first, as the phone lists them.
        stamps = [m["dateTime"] for m in messages]
        self.assertEqual(stamps, sorted(stamps, reverse=True))

        text = self.client("messages", conversation["id"], "--limit", "3")
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        lines = text.stdout.splitlines()
        self.assertEqual(lines[-1], "3 messages")
        self.assertEqual([line.split()[0] for line in lines[:-1]],
                         [m["handle"] for m in messages[:3]])

    def test_contacts_a_search_and_one_contact(self):
        listed = self.client("--json", "contacts", "--limit", "5")
        self.assertEqual(listed.returncode, EXIT_OK, listed.stderr)
        book = json.loads(listed.stdout)
        self.assertEqual(len(book["contacts"]), 5)
        self.assertGreater(book["total"], 5)
        everyone = json.loads(self.client("--json", "contacts", "--limit", "1000").stdout)
        self.assertEqual(len(everyone["contacts"]), book["total"])
        self.assertEqual(everyone["contacts"][:5], book["contacts"])

        text = self.client("contacts", "--limit", "2")
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        lines = text.stdout.splitlines()
        self.assertEqual(lines[-1], "%d contacts (2 shown)" % book["total"])
        self.assertEqual([line.split("  ")[0] for line in lines[:2]],
                         [c["handle"] for c in book["contacts"][:2]])

        person = next(c for c in everyone["contacts"] if c["name"] and c["numbers"])
        by_name = json.loads(self.client("--json", "search", person["name"]).stdout)
        self.assertIn(person["name"], [c["name"] for c in by_name])
        number = person["numbers"][0]["number"]
        by_number = json.loads(self.client("--json", "search", number).stdout)
        self.assertTrue(by_number, number)
        for found in by_number:
            self.assertIn(number, [n["number"] for n in found["numbers"]])

        one = self.client("--json", "contact", person["handle"])
        self.assertEqual(one.returncode, EXIT_OK, one.stderr)
        self.assertEqual(json.loads(one.stdout)["name"], person["name"])

    def test_call_history_and_missed_calls(self):
        result = self.client("--json", "calls")
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        history = json.loads(result.stdout)
        types = {call["type"] for call in history["calls"]}
        self.assertEqual(types, {"missed", "received", "dialed"})
        self.assertGreaterEqual(history["newMissedCalls"], 0)

        missed = json.loads(self.client("--json", "calls", "--missed").stdout)
        self.assertTrue(missed["calls"])
        self.assertEqual({call["type"] for call in missed["calls"]}, {"missed"})
        # The combined history's missed calls are among the missed history's.
        for call in history["calls"]:
            if call["type"] == "missed":
                self.assertIn(call, missed["calls"])

        self.assertEqual(missed["total"], len(missed["calls"]))

        text = self.client("calls", "--missed", "--limit", "2")
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        lines = text.stdout.splitlines()
        self.assertEqual(len(lines), 3, text.stdout)
        self.assertEqual(lines[-1], "%d calls, %d new missed (2 shown)" %
                         (missed["total"], missed["newMissedCalls"]))
        self.assertTrue(lines[0].startswith(missed["calls"][0]["time"] + "  missed  "), lines[0])

    def test_type_waits_for_the_phone_to_have_the_text(self):
        text = self.client("type", "Hi, there!")
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        self.assertEqual(text.stdout, "typed 10 keys; the phone has them\n")
        listed = self.client("--json", "type", "A")
        self.assertEqual(listed.returncode, EXIT_OK, listed.stderr)
        self.assertEqual(json.loads(listed.stdout),
                         {"typed": "A", "keys": 1, "seenByPhone": True})

    def test_bad_command_lines_fail_in_one_line(self):
        cases = [
            (["frobnicate"], "unknown command"),
            (["--phone", "00:11:22", "conversations"], "bad phone address '00:11:22'"),
            (["--phone", "00:11:22:33:44:GG", "conversations"], "bad phone address"),
            (["messages"], "needs an argument"),
            (["send", "+15550001111"], "needs --text"),
            (["send", "--text", "hi", "+1555", " "], "blank number"),
            (["watch", "--for", "soon"], "--for takes a number of seconds"),
            (["watch", "--count", "-1"], "--count takes a whole number"),
            (["conversations", "--text", "hi"], "--text does not apply to conversations"),
            (["conversations", "--bogus"], "unknown option --bogus"),
            (["read"], "needs arguments"),
            (["conversations", "--missed"], "--missed does not apply to conversations"),
            (["search"], "needs an argument"),
            (["type"], "needs an argument"),
            (["type", "caf\u00e9"], "no key types the character 0xc3 on a US layout"),
            (["type", "a", "b"], "too many arguments for type"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                self.assertOneErrorLine(self.client(*args), EXIT_USAGE, words)

    def test_help_shows_the_exit_codes_and_what_a_real_phone_cannot_do(self):
        result = self.client("--help")
        self.assertEqual(result.returncode, EXIT_OK)
        for code in range(6):
            self.assertRegex(result.stdout, r"\n  %d  \w" % code)
        words = " ".join(result.stdout.split())
        self.assertIn("are registered with BlueZ", words)
        self.assertIn("never against bluetoothd or a real phone: watch and type toward a real "
                      "phone are untried", words)
        self.assertIn("bluetoothd's input plugin disabled", words)
        # No command at all: the help, as a usage error.
        bare = self.client()
        self.assertEqual(bare.returncode, EXIT_USAGE)
        self.assertIn("Exit status:", bare.stderr)


class OnePhoneForSeveralCommands(ClientTestCase):
    """`veltramonic phone` runs one emulated phone; commands reach it through its peer map."""

    def setUp(self):
        super().setUp()
        peer_map = os.path.join(self.folder, "peers.map")
        self.phone = subprocess.Popen([CLIENT, "phone", "--peer-map", peer_map], env=self.env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_phone)
        self.entry = self.phone.stdout.readline().rstrip("\n")
        self.lines = PhoneLines(self.phone.stdout)
        self.env["VELTRAMONIC_PEER_MAP"] = peer_map

    def stop_phone(self):
        self.phone.stdin.close()
        self.assertEqual(self.phone.wait(PATIENCE), 0)
        self.lines.thread.join(PATIENCE)
        self.phone.stdout.close()
        self.phone.stderr.close()

    def real(self, *args):
        return self.client("--phone", ADDRESS, *args)

    def command(self, line):
        self.phone.stdin.write(line + "\n")
        self.phone.stdin.flush()
        return self.lines.wait_for("ok", lambda f: f["command"] == line.split()[0])

    def some_message(self):
        conversation = json.loads(self.real("--json", "conversations").stdout)[0]
        return json.loads(self.real("--json", "messages", conversation["id"], "--limit",
                                    "1").stdout)[0]

    def test_the_phone_prints_its_entry_with_a_notification_port(self):
        self.assertRegex(self.entry, r"^%s map=127\.0\.0\.1:[1-9]\d* pbap=127\.0\.0\.1:[1-9]\d* "
                                     r"mns=127\.0\.0\.1:[1-9]\d* hid=127\.0\.0\.1:[1-9]\d* "
                                     r"maprecord=[0-9a-f]+$" % ADDRESS)
        with open(self.env["VELTRAMONIC_PEER_MAP"]) as peer_map:
            self.assertIn(self.entry, peer_map.read())

    def test_send_pushes_one_message_per_number(self):
        result = self.real("--json", "send", "--text", "on my way\nsee you", "+15550001111",
                           "+15550002222")
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        sent = json.loads(result.stdout)
        self.assertEqual([s["number"] for s in sent], ["+15550001111", "+15550002222"])
        for one in sent:
            pushed = self.lines.wait_for("pushed")
            self.assertEqual(pushed["handle"], one["handle"])
            self.assertEqual(pushed["recipients"], one["number"])
            self.assertEqual(pushed["text"], "on my way\nsee you")

        text = self.real("send", "--text", "hi", "+15550003333")
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        self.assertRegex(text.stdout, r"^sent to \+15550003333: handle \w+\n$")

    def test_a_refused_number_fails_the_send_but_not_the_others(self):
        result = self.real("--json", "send", "--text", "x", "+1555\r\nEND:BMSG", "+15550004444")
        self.assertEqual(result.returncode, EXIT_REQUEST_FAILED, result.stderr)
        first, second = json.loads(result.stdout)
        self.assertIn("error", first)
        self.assertNotIn("handle", first)
        self.assertEqual(self.lines.wait_for("pushed")["handle"], second["handle"])

    def test_read_unread_and_delete_reach_the_phone(self):
        handle = self.some_message()["handle"]
        for command, field, value in [("unread", "value", "0"), ("read", "value", "1"),
                                      ("delete", "indicator", "deleted")]:
            with self.subTest(command=command):
                result = self.real("--json", command, handle)
                self.assertEqual(result.returncode, EXIT_OK, result.stderr)
                self.assertEqual(json.loads(result.stdout), [{"handle": handle,
                                                              "status": command + "d"
                                                              if command == "delete"
                                                              else command}])
                status = self.lines.wait_for("status")
                self.assertEqual(status["handle"], handle)
                self.assertEqual(status[field], value)

    def test_an_unknown_handle_is_refused_in_one_line(self):
        self.assertOneErrorLine(self.real("read", "ffffffffffffff"), EXIT_REQUEST_FAILED,
                                "marking ffffffffffffff read", "refused")

    def test_watch_prints_an_incoming_message(self):
        self.lines.skip_all()
        watch = subprocess.Popen([CLIENT, "--phone", ADDRESS, "--json", "watch", "--count", "1",
                                  "--for", str(PATIENCE)], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Once the phone has called the watching session back, the event reaches it.
        self.lines.wait_for("mns", lambda f: f["event"] == "connected")
        made = self.command("event new-message from=+15550003333 name=Ann%20Lee "
                            "text=see%20you%20at%205")
        out, err = watch.communicate(timeout=PATIENCE)
        self.assertEqual(watch.returncode, EXIT_OK, err)
        events = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(len(events), 1, out)
        self.assertEqual(events[0]["event"], "incoming")
        self.assertEqual(events[0]["handle"], made["handle"])
        self.assertEqual(events[0]["message"]["from"],
                         {"number": "+15550003333", "name": "Ann Lee"})
        self.assertEqual(events[0]["message"]["text"], "see you at 5")

    def test_watch_prints_status_events_in_text(self):
        handle = self.some_message()["handle"]
        self.lines.skip_all()  # the earlier commands' notification links
        watch = subprocess.Popen([CLIENT, "--phone", ADDRESS, "watch", "--count", "2", "--for",
                                  str(PATIENCE)], env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.lines.wait_for("mns", lambda f: f["event"] == "connected")
        self.command("event read handle=" + handle)
        self.command("event delete handle=" + handle)
        out, err = watch.communicate(timeout=PATIENCE)
        self.assertEqual(watch.returncode, EXIT_OK, err)
        self.assertEqual(out.splitlines(), ["read  " + handle, "deleted  " + handle])

    def typed_on_phone(self, count):
        """The text of the next `count` keys the phone reports."""
        keys = [self.lines.wait_for("hid-key") for _ in range(count)]
        return "".join(key.get("text", "?") for key in keys)

    def test_typed_text_reaches_the_phone_key_by_key(self):
        cases = [
            "Hello, World!",
            # Every key of the US layout, unshifted and shifted.
            "".join(chr(c) for c in range(0x20, 0x7F)) + "\t\n",
        ]
        for typed in cases:
            with self.subTest(typed=typed):
                result = self.real("type", typed)
                self.assertEqual(result.returncode, EXIT_OK, result.stderr)
                # This client does not run the phone: it cannot see the keys arrive.
                self.assertEqual(result.stdout, "typed %d keys\n" % len(typed))
                self.assertEqual(self.typed_on_phone(len(typed)), typed)
                self.lines.wait_for("hid-disconnected")

    def test_type_in_json(self):
        result = self.real("--json", "type", "Ok?")
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(json.loads(result.stdout),
                         {"typed": "Ok?", "keys": 3, "seenByPhone": False})
        self.assertEqual(self.typed_on_phone(3), "Ok?")

    def test_watch_ends_after_its_time_without_events(self):
        result = self.real("watch", "--for", "0.2")
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(result.stdout, "")


class PhonesThatFail(ClientTestCase):
    """A phone that never answers, a refused connection, a broken peer map."""

    def start_phone(self, *args):
        peer_map = os.path.join(self.folder, "peers.map")
        phone = subprocess.Popen([PHONE, "--peer-map", peer_map, *args], env=self.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (phone.stdin.close(), phone.wait(PATIENCE), phone.stdout.close()))
        self.assertTrue(phone.stdout.readline().startswith("ready"))
        self.env["VELTRAMONIC_PEER_MAP"] = peer_map
        # Far below the bound of the test's own wait: only the library's timeout ends it.
        self.env["VELTRAMONIC_OBEX_INACTIVITY_MS"] = "300"
        return peer_map

    def test_a_phone_that_never_answers_its_connect(self):
        self.start_phone("--fault", "map:silent:1")
        self.assertOneErrorLine(self.client("--phone", ADDRESS, "conversations"),
                                EXIT_NO_CONNECTION, "cannot connect to the phone " + ADDRESS,
                                "no answer")

    def test_a_phone_that_stops_answering_after_the_connect(self):
        # Its fifth packet: the listing, after CONNECT, the two SETPATHs to telecom/msg and the
        # notification registration.
        self.start_phone("--fault", "map:silent:5")
        self.assertOneErrorLine(
            self.client("--phone", ADDRESS, "messages", "C0FFEE00000000000000000000000001"),
            EXIT_NO_ANSWER, "listing messages", "did not answer")

    def test_a_phone_that_never_answers_on_hid(self):
        # It reads nothing from the first message on: the link's setup goes unanswered.
        self.start_phone("--fault", "hid:silent:1")
        self.assertOneErrorLine(self.client("--phone", ADDRESS, "type", "hi"),
                                EXIT_NO_CONNECTION,
                                "cannot connect to the HID service of the phone " + ADDRESS,
                                "no answer")

    def test_a_refused_connection(self):
        peer_map = self.start_phone()
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            port = closed.getsockname()[1]
        with open(peer_map) as f:
            entry = re.sub(r"map=127\.0\.0\.1:\d+", "map=127.0.0.1:%d" % port, f.read())
        with open(peer_map, "w") as f:
            f.write(entry)
        self.assertOneErrorLine(self.client("--phone", ADDRESS, "conversations"),
                                EXIT_NO_CONNECTION, "cannot connect", "refused")

    def test_a_malformed_peer_map(self):
        peer_map = os.path.join(self.folder, "broken.map")
        with open(peer_map, "w") as f:
            f.write("%s map=nowhere\n" % ADDRESS)
        self.env["VELTRAMONIC_PEER_MAP"] = peer_map
        self.assertOneErrorLine(self.client("--phone", ADDRESS, "conversations"),
                                EXIT_NO_CONNECTION, "check the peer map " + peer_map)


class ProgressBarOnATerminal(ClientTestCase):
    def run_on_terminal(self, *args):
        """The client with its stdout on a pseudo-terminal; everything it wrote there."""
        leader, follower = pty.openpty()
        process = subprocess.Popen([CLIENT, *args], env=self.env, stdout=follower,
                                   stderr=subprocess.PIPE)
        os.close(follower)
        output = b""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            ready, _, _ = select.select([leader], [], [], 1.0)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal is gone with its last writer
                break
            if not chunk:
                break
            output += chunk
        os.close(leader)
        self.assertEqual(process.wait(PATIENCE), EXIT_OK, process.stderr.read())
        process.stderr.close()
        return output.decode()

    def test_the_bar_shows_on_a_terminal_and_not_in_a_pipe(self):
        conversation = json.loads(self.client("--json", "conversations").stdout)[0]["id"]
        shown = self.run_on_terminal("messages", conversation)
        self.assertIn("\rfetching messages [", shown)
        self.assertIn("] 8/8", shown)
        self.assertIn("\r\x1b[K", shown)  # erased before the listing
        self.assertIn("8 messages", shown)

        piped = self.client("messages", conversation)
        self.assertEqual(piped.returncode, EXIT_OK, piped.stderr)
        self.assertNotIn("\r", piped.stdout)
        self.assertNotIn("fetching", piped.stdout)
        # JSON on a terminal stays clean JSON.
        self.assertNotIn("fetching", self.run_on_terminal("--json", "messages", conversation))


if __name__ == "__main__":
    unittest.main()
