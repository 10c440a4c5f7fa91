#!/usr/bin/env python3
"""Compares what a station published to MQTT with what it stored.

station_mqtt_check.py SUB_LOG EXPORT_CSV ALARM_COUNTS PREFIX RETAINED_LOG

SUB_LOG: mosquitto_sub -F '%r %t %p' lines (retained flag, topic, payload).
EXPORT_CSV: hygrolog-export --all of the whole run.
ALARM_COUNTS: "name count" lines, the records of each sensor's Alarm.txt.
RETAINED_LOG: the same format, of a subscriber that came after the station closed.
Prints one "ok"/"FAIL" line per check; exits 1 on any failure.
"""
import csv
import json
import sys

sub_log, export_csv, alarm_counts, prefix, retained_log = sys.argv[1:6]
failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok   - " if ok else "FAIL - ") + what + ("" if ok else f" ({detail})"))
    if not ok:
        failures += 1


def read_messages(path):
    """(retained, topic, payload) of each line."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            retained, _, rest = line.rstrip("\n").partition(" ")
            topic, _, payload = rest.partition(" ")
            out.append((retained == "1", topic, payload))
    return out


messages = read_messages(sub_log)
kept = {t: p for r, t, p in read_messages(retained_log) if r}

# Discovery: three entities per sensor, with what Home Assistant needs to take them.
configs = {}
for retained, topic, payload in messages:
    if topic.startswith("homeassistant/sensor/") and topic.endswith("/config") and payload:
        configs[topic] = json.loads(payload)
serial_of = {}  # sensor name -> serial
for topic, c in sorted(configs.items()):
    missing = [k for k in ("state_topic", "unique_id", "device_class", "unit_of_measurement", "value_template")
               if not c.get(k)]
    check(f"{topic}: has what discovery needs, kept by the broker",
          not missing and topic in kept and json.loads(kept[topic]) == c, f"missing {missing}, kept: {topic in kept}")
    serial = c["state_topic"].split("/")[-2]
    check(f"{topic}: state topic under the prefix", c["state_topic"] == f"{prefix}/{serial}/state",
          c["state_topic"])
    serial_of[c["device"]["name"]] = serial
check("discovery for every quantity of every sensor", len(configs) == 3 * len(serial_of) and len(serial_of) >= 2,
      f"{len(configs)} configs for {sorted(serial_of)}")
classes = sorted({c["device_class"] for c in configs.values()})
check("device classes", classes == ["humidity", "temperature"], classes)

# States: one per stored reading, in order, with the stored values.
stored = {}
with open(export_csv, encoding="utf-8", newline="") as f:
    for row in csv.DictReader(f):
        stored.setdefault(row["sensor_name"], []).append(
            (row["time"], row["humidity_percent"] or None, row["temperature_celsius"] or None))


def number(v):
    return None if v is None else f"{v:.1f}"


for name, serial in sorted(serial_of.items()):
    states = [json.loads(p) for r, t, p in messages if t == f"{prefix}/{serial}/state"]
    got = [(s["time"], number(s["humidity"]), number(s["temperature"])) for s in states]
    want = stored.get(name, [])
    check(f"{name}: a state message per stored reading ({len(got)} for {len(want)})", got == want,
          next((f"first difference at {i}: got {g} want {w}" for i, (g, w) in enumerate(zip(got, want)) if g != w),
               "lengths differ"))
    check(f"{name}: valid and dew point agree with the values",
          all(s["valid"] == (s["humidity"] is not None and s["temperature"] is not None) and
              (s["dew_point"] is None) == (not s["valid"]) for s in states))
    avail = [p for r, t, p in messages if t == f"{prefix}/{serial}/availability"]
    check(f"{name}: available, kept by the broker",
          avail[-1:] == ["online"] and kept.get(f"{prefix}/{serial}/availability") == "online", avail[-3:])

alarms = {}
with open(alarm_counts) as f:
    for line in f:
        name, count = line.split()
        alarms[name] = int(count)
for name, serial in sorted(serial_of.items()):
    got = [json.loads(p) for r, t, p in messages if t == f"{prefix}/{serial}/alarm"]
    check(f"{name}: an alarm message per alarm record ({len(got)} for {alarms.get(name, 0)})",
          len(got) == alarms.get(name, 0))
    check(f"{name}: alarm messages say which limit and carry the limits",
          all(a["text"] and a["temperature_low"] is not None and a["name"] == name for a in got))

statuses = [p for r, t, p in messages if t == f"{prefix}/status"]
check("status online, then offline last, kept by the broker",
      statuses[:1] == ["online"] and statuses[-1:] == ["offline"] and kept.get(f"{prefix}/status") == "offline",
      statuses)
sys.exit(1 if failures else 0)
