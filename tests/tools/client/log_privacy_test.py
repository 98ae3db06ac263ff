"""What the library's log file holds after a full run of the client against the emulated phone
(messages, contacts, call history, an incoming message, typed text): with private logging off,
none of the run's phone numbers, names, message texts or typed keys; with it on, they appear,
and only on the lines of the private loggers (named "ALL__" + tag). While the run is up, every
TCP listener of the client and of the emulated phone is bound to loopback.

CLIENT and PHONE name the programs (tests/tools/client/CMakeLists.txt)."""

import glob
import html
import json
import os
import re
import socket
import subprocess
import unittest

from client_test import (ADDRESS, CLIENT, EXIT_OK, EXIT_USAGE, PATIENCE, ClientTestCase,
                         PhoneLines)

# One record of the log file: "[dd/mm/yy hh:mm:ss.mmm | tid:N | logger | level]: text". A text
# may hold line breaks of its own, so records are split where the next one begins.
RECORD_START = re.compile(r"\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \| tid:\d+ "
                          r"\| ([^|]*) \| (\w+)\]: ")
PRIVATE_PREFIX = "ALL__"

INCOMING_NUMBER = "+15557770123"
INCOMING_NAME = "Quentin Marlowe"
INCOMING_TEXT = "the blue heron lands at dawn"
SENT_NUMBER = "+15558880456"
SENT_TEXT = "meet me by the willow gate\nbring the lantern"
# Two texts of the same length typed in two runs: keys drawn from disjoint sets, so any key
# that reaches a public line makes the two runs' public lines differ.
TYPED_TEXTS = ("Quiz Jab Vex", "Hol! tops Wm")


def log_records(folder):
    """(logger name, text) of every record in the log files under `folder`."""
    records = []
    for path in sorted(glob.glob(os.path.join(folder, "client_tarnwell.uwp*.log"))):
        with open(path, "rb") as f:
            content = f.read().decode("utf-8", "replace")
        starts = list(RECORD_START.finditer(content))
        for i, start in enumerate(starts):
            end = starts[i + 1].start() if i + 1 < len(starts) else len(content)
            records.append((start.group(1), content[start.end():end].rstrip("\r\n")))
    return records


def number_forms(number):
    digits = re.sub(r"\D", "", number)
    return {number, digits} if len(digits) >= 5 else {number}


def name_forms(name):
    """As written, and in the vCard N order (family;given) a raw vCard would show."""
    words = name.split()
    forms = {name}
    if len(words) >= 2:
        forms.add(words[-1] + ";" + " ".join(words[:-1]))
    return forms


def text_forms(text):
    forms = {text, html.escape(text, quote=False)}
    forms.update(line for line in text.splitlines() if len(line) >= 8)
    return forms


def without_separators(text):
    """A number written "+1 (555) 000-1111" reads "+15550001111" here."""
    return re.sub(r"[ ()\-.]", "", text)


def normalised(text):
    """A public line with what differs between two identical runs blanked: ports, pointers,
    process ids, durations."""
    text = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", text)
    text = re.sub(r"0x[0-9a-fA-F]{6,}", "0xPTR", text)
    text = re.sub(r"pid=\d+", "pid=N", text)
    text = re.sub(r"\d+ ?(ms|us|ns)\b", "N ms", text)
    return text


def key_template(text):
    """A line with its numbers, hex codes and single characters blanked: two lines with the
    same template that differ tell different keys apart."""
    return re.sub(r"\b(0x)?[0-9a-fA-F]+\b|\b\w\b|'.'", "#", text)


class PersonalData:
    """The values a run saw, by kind; each value with the forms it may take in a log line."""

    KINDS = ("number", "name", "text")

    def __init__(self):
        self.values = {kind: set() for kind in self.KINDS}

    def add(self, kind, value):
        value = (value or "").strip()
        # Too short to tell apart from ordinary log text ("Mom", "ok").
        if len(value) >= 5:
            self.values[kind].add(value)

    def forms(self, kind, value):
        return {"number": number_forms, "name": name_forms, "text": text_forms}[kind](value)

    def found_in(self, line):
        """(kind, value) pairs of this run found in one log line."""
        found = []
        compact = without_separators(line)
        for kind, values in self.values.items():
            for value in values:
                forms = self.forms(kind, value)
                if any(form in line for form in forms) or (
                        kind == "number" and any(form in compact for form in forms)):
                    found.append((kind, value))
        return found


def tcp_listeners(pid):
    """The local (address, port) of every listening TCP socket that process `pid` holds."""
    inodes = set()
    fd_folder = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_folder):
        try:
            target = os.readlink(os.path.join(fd_folder, fd))
        except OSError:
            continue  # closed meanwhile
        match = re.fullmatch(r"socket:\[(\d+)\]", target)
        if match:
            inodes.add(match.group(1))
    listeners = []
    for table, family in (("/proc/net/tcp", socket.AF_INET), ("/proc/net/tcp6", socket.AF_INET6)):
        try:
            with open(table) as f:
                rows = f.readlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            local, state, inode = fields[1], fields[3], fields[9]
            if state != "0A" or inode not in inodes:  # 0A: LISTEN
                continue
            address_hex, port_hex = local.split(":")
            raw = bytes.fromhex(address_hex)
            # /proc prints each 32-bit word of the address in host (little-endian) order.
            raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
            listeners.append((socket.inet_ntop(family, raw), int(port_hex, 16)))
    return listeners


def process_tree(pid):
    """`pid` and its descendants."""
    found = [pid]
    for child_list in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(child_list) as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            found.extend(process_tree(child))
    return found


class LogPrivacy(ClientTestCase):
    """A full run on one emulated phone, with private logging off and on."""

    def start_phone(self):
        peer_map = os.path.join(self.folder, "peers.map")
        phone = subprocess.Popen([CLIENT, "phone", "--peer-map", peer_map], env=self.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        phone.stdout.readline()  # its peer-map entry
        lines = PhoneLines(phone.stdout)

        def stop():
            phone.stdin.close()
            self.assertEqual(phone.wait(PATIENCE), 0)
            lines.thread.join(PATIENCE)
            phone.stdout.close()
            phone.stderr.close()
        self.addCleanup(stop)
        self.env["VELTRAMONIC_PEER_MAP"] = peer_map
        return phone, lines

    def json_of(self, *args):
        result = self.client("--phone", ADDRESS, "--json", *args)
        self.assertEqual(result.returncode, EXIT_OK, (args, result.stderr))
        return json.loads(result.stdout)

    def full_run(self, private):
        """Runs every command on one phone; returns what the run saw."""
        self.env["VELTRAMONIC_LOG_LEVEL"] = "0"
        self.env["VELTRAMONIC_LOG_PRIVATE"] = "1" if private else "0"
        phone, lines = self.start_phone()
        seen = PersonalData()

        def add_party(party):
            seen.add("number", party["number"])
            seen.add("name", party["name"])

        conversations = self.json_of("conversations")
        self.assertTrue(conversations)
        for conversation in conversations:
            for number in conversation["numbers"]:
                seen.add("number", number)
            for name in conversation["names"] + [conversation["name"]]:
                seen.add("name", name)
            seen.add("text", conversation["summary"])
        for conversation in conversations[:2]:
            messages = self.json_of("messages", conversation["id"])
            self.assertTrue(messages)
            for message in messages:
                add_party(message["from"])
                add_party(message["to"])
                seen.add("text", message["text"])

        sent = self.json_of("send", "--text", SENT_TEXT, SENT_NUMBER)
        self.assertEqual([s["number"] for s in sent], [SENT_NUMBER])
        self.assertEqual(lines.wait_for("pushed")["text"], SENT_TEXT)
        seen.add("number", SENT_NUMBER)
        seen.add("text", SENT_TEXT)

        lines.skip_all()
        watch = subprocess.Popen([CLIENT, "--phone", ADDRESS, "--json", "watch",
                                  "--count", "1", "--for", str(PATIENCE)], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines.wait_for("mns", lambda f: f["event"] == "connected")
        # Both sides are up: the phone's services and the client's notification server.
        listeners = [l for pid in process_tree(phone.pid) + [watch.pid] for l in tcp_listeners(pid)]
        self.assertTrue(any(port for _, port in tcp_listeners(watch.pid)), "no MNS listener")
        self.assertGreaterEqual(len(listeners), 4, listeners)
        for address, port in listeners:
            self.assertEqual(address, "127.0.0.1", (address, port))
        phone.stdin.write("event new-message from=%s name=%s text=%s\n" % (
            INCOMING_NUMBER, INCOMING_NAME.replace(" ", "%20"), INCOMING_TEXT.replace(" ", "%20")))
        phone.stdin.flush()
        out, err = watch.communicate(timeout=PATIENCE)
        self.assertEqual(watch.returncode, EXIT_OK, err)
        incoming = json.loads(out.splitlines()[0])["message"]
        self.assertEqual(incoming["text"], INCOMING_TEXT)
        add_party(incoming["from"])
        seen.add("text", incoming["text"])

        book = self.json_of("contacts", "--limit", "65535")
        self.assertEqual(len(book["contacts"]), book["total"])
        for contact in book["contacts"]:
            seen.add("name", contact["name"])
            for number in contact["numbers"]:
                seen.add("number", number["number"])
        person = next(c for c in book["contacts"] if len(c["name"]) >= 5 and c["numbers"])
        self.assertTrue(self.json_of("search", person["name"]))
        self.assertTrue(self.json_of("search", person["numbers"][0]["number"]))
        self.assertEqual(self.json_of("contact", person["handle"])["name"], person["name"])

        calls = self.json_of("calls")
        self.assertTrue(calls["calls"])
        for call in calls["calls"]:
            seen.add("name", call["name"])
            for number in call["numbers"]:
                seen.add("number", number["number"])

        typed = self.json_of("type", TYPED_TEXTS[0])
        self.assertEqual(typed["keys"], len(TYPED_TEXTS[0]))
        seen.add("text", TYPED_TEXTS[0])
        for kind in PersonalData.KINDS:
            self.assertTrue(seen.values[kind], "the run saw no %s" % kind)
        return seen

    def typing_records(self, typed):
        """The log records of typing `typed` on a fresh emulated phone, private logging on."""
        folder = os.path.join(self.folder, "typing-%d" % len(os.listdir(self.folder)))
        os.mkdir(folder)
        env = dict(self.env, TMPDIR=folder, VELTRAMONIC_LOG_LEVEL="0", VELTRAMONIC_LOG_PRIVATE="1")
        env.pop("VELTRAMONIC_PEER_MAP", None)
        result = self.client("--json", "type", typed, env=env)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertTrue(json.loads(result.stdout)["seenByPhone"])
        return log_records(folder)

    def test_with_private_logging_off_the_log_holds_no_personal_data(self):
        seen = self.full_run(private=False)
        records = log_records(self.folder)
        # The run logged plenty: a scan of an empty file would prove nothing.
        self.assertGreater(len(records), 100)
        leaks = []
        for name, text in records:
            self.assertFalse(name.startswith(PRIVATE_PREFIX), (name, text))
            leaks.extend((kind, value, text) for kind, value in seen.found_in(text))
        self.assertEqual(leaks, [])

    def test_with_private_logging_on_personal_data_is_on_private_lines_only(self):
        seen = self.full_run(private=True)
        found = {kind: set() for kind in PersonalData.KINDS}
        public_leaks = []
        for name, text in log_records(self.folder):
            for kind, value in seen.found_in(text):
                found[kind].add(value)
                if not name.startswith(PRIVATE_PREFIX):
                    public_leaks.append((name, kind, value, text))
        self.assertEqual(public_leaks, [])
        # Each kind reaches the private lines: the scan reads the right file in the right form.
        for kind in PersonalData.KINDS:
            self.assertTrue(found[kind], "no %s on the private lines" % kind)
        self.assertIn(SENT_NUMBER, found["number"])

    def test_a_bad_log_level_is_a_usage_error(self):
        for level in ["7", "-1", "10", "debug"]:
            with self.subTest(level=level):
                env = dict(self.env, VELTRAMONIC_LOG_LEVEL=level)
                self.assertOneErrorLine(self.client("conversations", env=env), EXIT_USAGE,
                                        "VELTRAMONIC_LOG_LEVEL takes 0", "'%s'" % level)

    def test_typed_keys_show_only_on_private_lines(self):
        # Key codes are small numbers no text scan can tell from others. Two runs type keys of
        # disjoint sets: a public line written by both that differs only in its numbers or
        # characters tells the keys apart. (A line written by one run only is timing: an event
        # that came while the link was stopping, say.)
        runs = [self.typing_records(typed) for typed in TYPED_TEXTS]
        public = [{normalised(text) for name, text in run if not name.startswith(PRIVATE_PREFIX)}
                  for run in runs]
        private = [{text for name, text in run if name.startswith(PRIVATE_PREFIX)} for run in runs]
        self.assertTrue(public[0] and public[1], "no public lines: the scan read nothing")
        for one, other in ((public[0], public[1]), (public[1], public[0])):
            other_templates = {key_template(text) for text in other - one}
            leaks = [text for text in one - other if key_template(text) in other_templates]
            self.assertEqual(leaks, [])
        # The same check finds the keys on the private lines.
        private_templates = [{key_template(text) for text in lines} for lines in private]
        self.assertTrue([text for text in private[0] - private[1]
                         if key_template(text) in private_templates[1]])


if __name__ == "__main__":
    unittest.main()
