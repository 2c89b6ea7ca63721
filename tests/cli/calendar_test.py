#!/usr/bin/env python3
"""`lateryn seal --ics FILE` as a calendar program reads it: Python's
icalendar parses the reminder, and its event falls on the unlock moment."""
import datetime
import os
import subprocess
import sys
import tempfile

import icalendar

TOOL = sys.argv[1]
GENESIS, PERIOD = 1692803367, 3  # drand quicknet
UTC = datetime.timezone.utc


def publication(unlock: datetime.datetime) -> datetime.datetime:
    """The moment the signature of the unlock instant's round appears: the round is the last one
    published at or before the instant, so the capsule opens up to two seconds early."""
    offset = int(unlock.timestamp()) - GENESIS
    return datetime.datetime.fromtimestamp(GENESIS + offset // PERIOD * PERIOD, UTC)


def seal(folder, at, title, name):
    capsule, reminder = os.path.join(folder, name + ".zorb"), os.path.join(folder, name + ".ics")
    run = subprocess.run([TOOL, "seal", os.path.join(folder, "letter.txt"), "--at", at, "--out", capsule,
                          "--ics", reminder, "--title", title, "--password-file", "-"],
                         input=b"pw\n", capture_output=True)
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout.decode().endswith("Напоминание для календаря: " + reminder + "\n"), run.stdout
    with open(reminder, "rb") as f:
        return capsule, f.read()


def check_lines(raw: bytes):
    assert raw.endswith(b"\r\n")
    lines = raw[:-2].split(b"\r\n")
    for line in lines:
        assert b"\n" not in line and b"\r" not in line, line
        assert len(line) <= 75, (len(line), line)
        line.decode("utf-8")  # a fold never splits a character
    return lines


def main():
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "letter.txt"), "w") as f:
            f.write("Письмо в будущее.\n")
        cases = [
            # A date alone: midnight UTC, which is a round's own moment.
            ("2036-01-01", datetime.datetime(2036, 1, 1, tzinfo=UTC), "Письмо"),
            # Between two rounds: the event is when the earlier one's signature appears. The title
            # has every character TEXT escapes, a line break, and enough two- and three-byte
            # characters that folds fall inside them at every offset.
            ("2036-06-15T12:00:01+03:00", datetime.datetime(2036, 6, 15, 9, 0, 1, tzinfo=UTC),
             "Дочери, на 2036; путь C:\\архив\nвторая строка — " + "ж€" * 40),
            ("2040-02-29 23:59:59", datetime.datetime(2040, 2, 29, 23, 59, 59, tzinfo=UTC), ""),
        ]
        for index, (at, unlock, title) in enumerate(cases):
            capsule, raw = seal(folder, at, title, "capsule-%d" % index)
            lines = check_lines(raw)
            assert lines[0] == b"BEGIN:VCALENDAR" and lines[-1] == b"END:VCALENDAR", lines
            calendar = icalendar.Calendar.from_ical(raw)
            assert str(calendar["VERSION"]) == "2.0"
            events = list(calendar.walk("VEVENT"))
            assert len(events) == 1
            event = events[0]
            start = event.decoded("DTSTART")
            assert start == publication(unlock), (start, unlock)
            assert start.utcoffset() == datetime.timedelta(0)
            round_text = subprocess.run([TOOL, "round", at], capture_output=True, check=True).stdout.decode()
            assert start.strftime("published %Y-%m-%d %H:%M:%S UTC") in round_text, round_text
            number = round_text.split()[1]
            assert abs(event.decoded("DTSTAMP") - datetime.datetime.now(UTC)) < datetime.timedelta(minutes=5)
            # The summary carries the title unchanged but for its line break.
            expected = "Открывается капсула «%s»" % title.replace("\n", " ") if title else "Открывается капсула Lateryn"
            assert str(event["SUMMARY"]) == expected, str(event["SUMMARY"])
            description = str(event["DESCRIPTION"])
            assert "Капсула: " + capsule + "\n" in description, description
            assert "Раунд drand quicknet: " + number + "," in description, description
            for relay in ("https://api.drand.sh", "https://drand.cloudflare.com"):
                command = "curl -s %s/52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971/public/%s > proof.json\n"
                assert command % (relay, number) in description, description
            assert "lateryn open '%s' --proof proof.json" % capsule in description, description
            hash_line = subprocess.run([TOOL, "verify", capsule, "--json"], capture_output=True).stdout.decode()
            assert str(event["UID"]).split("@")[0].removeprefix("capsule-") in hash_line
    print("ok")


main()
