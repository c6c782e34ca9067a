#!/usr/bin/env python3
"""Draws one SVG per operation family from zebsdk_bench's summary tables.

    scripts/bench_plots.py OUT_DIR RESULTS_FILE...

Each results file is one run's output (build/bench/results-<keys>.txt); each
plot shows, against the key count, the SDK's ratio to the raw engine's
per-operation pattern (solid) and to SQLite (dashed) for every row of the
family, and each row's goal as a dotted line. Plain SVG text, no packages.
"""
import math
import os
import re
import sys

# family -> [(row label as the summary prints it, short name, goal or None)]
FAMILIES = {
    "reads": [
        ("getValue, no read cache (cpu)", "getValue, no cache", 1.25),
        ("getValue, read cache hit (cpu)", "getValue, cache on", 0.75),
        ("getValue, Zipf 0.99 keys, cache on (cpu)", "getValue, Zipf 0.99", 0.85),
        ("multiRead 1,000 keys (cpu)", "multiRead 1,000", 1.3),
    ],
    "writes": [
        ("setValue immediate (durable commit)", "setValue immediate", 1.1),
        ("setValue buffered + 1/10,000 flush", "setValue buffered + flush", 1.3),
        ("flushDb of 10,000 buffered writes", "flushDb of 10,000", 1.15),
        ("multiWrite 1,000 pairs", "multiWrite 1,000", None),
        ("write handle: 1,000 writes + commit", "write handle 1,000", None),
    ],
    "listings": [
        ("subDbKeys, every key (cpu)", "subDbKeys", 1.3),
        ("subDbKeys, first after a write (cpu)", "subDbKeys after a write", 1.3),
    ],
    "backup": [
        ("backupNow (compacting copy)", "backupNow", 1.2),
        ("backupNow, first after an open", "first backupNow of an open", 1.5),
    ],
    "start-up": [
        ("init to first read (raw: + durable commit)", "init to first read", 2.0),
        ("close, nothing to flush", "close", 1.2),
    ],
}
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"]
HEADER = re.compile(r"^== Summary: (\d+) keys")


def parse(path):
    """(keys, {label: (sdk/raw per-op, sdk/sqlite)}) of one results file."""
    keys, rows = None, {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                keys = int(m.group(1))
                continue
            if keys is None:
                continue
            parts = line.split()
            if len(parts) < 8:
                continue
            label = line[:42].strip()
            tail = parts[-7:]
            try:
                per_op = float(tail[4]) if tail[4] != "-" else None
                vs_sqlite = float(tail[6]) if tail[6] != "-" else None
            except ValueError:
                continue
            rows[label] = (per_op, vs_sqlite)
    return keys, rows


def plot(family, entries, runs, out_dir):
    width, height = 720, 420
    left, right, top, bottom = 60, 230, 40, 50
    keys = sorted(runs)
    values = [g for _, _, g in entries if g]
    for k in keys:
        for label, _, _ in entries:
            for v in runs[k].get(label, (None, None)):
                if v is not None:
                    values.append(v)
    ymax = max(values + [1.0]) * 1.1
    lo, hi = math.log10(keys[0]), math.log10(keys[-1])
    if hi == lo:
        lo, hi = lo - 0.5, hi + 0.5

    def x(k):
        return left + (math.log10(k) - lo) / (hi - lo) * (width - left - right)

    def y(v):
        return top + (1 - v / ymax) * (height - top - bottom)

    svg = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'font-family="sans-serif" font-size="11">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="{left}" y="20" font-size="14">{family}: SDK time / other contender\'s time</text>',
        f'<line x1="{left}" y1="{y(0)}" x2="{width - right}" y2="{y(0)}" stroke="black"/>',
        f'<line x1="{left}" y1="{top}" x2="{left}" y2="{y(0)}" stroke="black"/>',
    ]
    step = 0.25 if ymax <= 2.5 else 0.5
    t = 0.0
    while t <= ymax:
        svg.append(f'<line x1="{left}" y1="{y(t):.1f}" x2="{width - right}" y2="{y(t):.1f}" stroke="#eee"/>')
        svg.append(f'<text x="{left - 6}" y="{y(t) + 4:.1f}" text-anchor="end">{t:.2f}</text>')
        t += step
    for k in keys:
        svg.append(f'<text x="{x(k):.1f}" y="{height - bottom + 16}" text-anchor="middle">{k:,} keys</text>')
    legend_y = top + 10
    for i, (label, short, goal) in enumerate(entries):
        colour = COLOURS[i % len(COLOURS)]
        for which, dash in ((0, ""), (1, ' stroke-dasharray="6,4"')):
            points = [(x(k), y(runs[k][label][which])) for k in keys
                      if label in runs[k] and runs[k][label][which] is not None]
            if points:
                path = " ".join(f"{px:.1f},{py:.1f}" for px, py in points)
                svg.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
                for px, py in points:
                    svg.append(f'<circle cx="{px:.1f}" cy="{py:.1f}" r="3" fill="{colour}"/>')
        if goal:
            svg.append(f'<line x1="{left}" y1="{y(goal):.1f}" x2="{width - right}" y2="{y(goal):.1f}" '
                       f'stroke="{colour}" stroke-dasharray="2,3"/>')
        svg.append(f'<line x1="{width - right + 10}" y1="{legend_y}" x2="{width - right + 30}" y2="{legend_y}" '
                   f'stroke="{colour}" stroke-width="2"/>')
        goal_text = f", goal {goal:g}x raw" if goal else ""
        svg.append(f'<text x="{width - right + 34}" y="{legend_y + 4}">{short}{goal_text}</text>')
        legend_y += 18
    svg.append(f'<text x="{width - right + 10}" y="{legend_y + 10}">solid: / raw per-op</text>')
    svg.append(f'<text x="{width - right + 10}" y="{legend_y + 26}">dashed: / SQLite</text>')
    svg.append(f'<text x="{width - right + 10}" y="{legend_y + 42}">dotted: goal</text>')
    svg.append("</svg>")
    name = os.path.join(out_dir, f"bench-{family}.svg")
    with open(name, "w", encoding="utf-8") as f:
        f.write("\n".join(svg) + "\n")
    return name


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    runs = {}
    for path in argv[2:]:
        keys, rows = parse(path)
        if keys is not None and rows:
            runs[keys] = rows
    if not runs:
        sys.stderr.write("bench_plots: no summary table in the files given\n")
        return 1
    for family, entries in FAMILIES.items():
        print("plot:", plot(family, entries, runs, out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
