#!/usr/bin/env python3
"""Turns benchmark output into result lines and the result lines into a table.

  report.py receive FILE.json   RESULT lines from bench_receive's JSON output
  report.py hex FILE.json       RESULT lines from bench_hex_load's JSON output
  report.py table FILE          the Markdown table of a log holding "CMD ..." and
                                "RESULT {json}" lines (each result belongs to
                                the command before it)
"""
import json
import sys


def emit(**fields):
    print("RESULT " + json.dumps(fields))


def by_name(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit("benchmark %s failed: %s" % (b["name"], b.get("error_message")))
        # With repetitions, use the medians; otherwise the single run.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["name"].replace("_median", "")
        out[name] = b
    return out


def receive(path):
    runs = by_name(path)
    labels = {
        "BM_ReceivePath/16": "Receive path: receive + pump + both assemblers + ParseLine (16-byte chunks)",
        "BM_ReceivePath/1": "Receive path, 1-byte chunks",
        "BM_ReceivePath/1000": "Receive path, 1000-byte chunks",
        "BM_AssemblersOnly": "Ring and both assemblers only",
        "BM_ParseLineOnly": "ParseLine only",
    }
    for name, label in labels.items():
        b = runs.get(name)
        if not b:
            continue
        rate = b["lines_per_s"]
        ref = b["line_max_per_s"]
        emit(figure=label, value=rate, unit="lines/s", reference=ref,
             reference_name="line maximum (1745 B/s, 12-byte lines)", ratio=rate / ref,
             notes="CPU time")


def hexload(path):
    runs = by_name(path)
    load = runs["BM_LoadHexFile/real_time"]
    srec = runs["BM_SrecCat/real_time"]

    def ms(b):
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        return b["real_time"] * scale

    emit(figure="Loading ~3 MB of Intel HEX (1 MiB of records)", value=ms(load), unit="ms", reference=ms(srec),
         reference_name="srec_cat to binary, same file", ratio=ms(load) / ms(srec),
         notes="wall time, median of repetitions")


def fmt(v, unit):
    if v is None:
        return "-"
    if abs(v) >= 1e5:
        s = "{:,.0f}".format(v)
    elif abs(v) >= 100:
        s = "%.0f" % v
    elif abs(v) >= 10:
        s = "%.1f" % v
    else:
        s = "%.2f" % v
    return s + " " + unit


def table(path):
    rows = []
    cmd = ""
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("CMD "):
                cmd = line[4:]
            elif line.startswith("RESULT "):
                rows.append((json.loads(line[7:]), cmd))
    print("| Figure | Measured | Reference | Ratio | Notes | Reproduce with |")
    print("|---|---|---|---|---|---|")
    for r, c in rows:
        unit = r.get("unit", "")
        ratio = r.get("ratio")
        print("| %s | %s | %s (%s) | %s | %s | `%s` |" % (
            r["figure"], fmt(r["value"], unit), fmt(r.get("reference"), unit), r.get("reference_name", ""),
            ("%.3g" % ratio) if ratio is not None else "-", r.get("notes", ""), c.replace("|", "\\|")))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    {"receive": receive, "hex": hexload, "table": table}[sys.argv[1]](sys.argv[2])
