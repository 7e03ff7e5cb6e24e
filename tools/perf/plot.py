#!/usr/bin/python3
"""Plots of a full harness run and the tables of docs/performance.md and the README.

    python3 tools/perf/plot.py build-perf/perf-results.json

Writes docs/performance/{startup,memory,click,pageload}.png and replaces the text between the
"perf-figures" markers in docs/performance.md and the "perf-headline" markers in README.md.
"""
import json
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
DOC = ROOT / "docs" / "performance.md"
README = ROOT / "README.md"
PLOTS = ROOT / "docs" / "performance"


def fmt(x, digits=2):
    return "—" if x is None else f"{x:,.{digits}f}".replace(",", " ")


def plot(sizes, key, bare_key, ylabel, title, name, goal=None):
    xs = [s["products"] for s in sizes if s.get(key) is not None]
    ys = [s[key] for s in sizes if s.get(key) is not None]
    fig, ax = plt.subplots(figsize=(6.4, 4.0), dpi=100)
    ax.plot(xs, ys, marker="o", label="desk")
    if bare_key:
        ax.plot(xs, [s[bare_key] for s in sizes if s.get(key) is not None], marker="s", linestyle="--",
                label="bare web view")
    if goal:
        gx, gy, glabel = goal(xs, sizes)
        ax.plot(gx, gy, linestyle=":", marker="x", color="grey", label=glabel)
    ax.set_xlabel("cached products")
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(PLOTS / name)
    plt.close(fig)


def replace_between(path, marker, text):
    begin, end = f"<!-- {marker}:begin -->", f"<!-- {marker}:end -->"
    content = path.read_text(encoding="utf-8")
    if begin not in content or end not in content:
        sys.exit(f"plot.py: {path} has no {marker} markers")
    head, rest = content.split(begin, 1)
    _, tail = rest.split(end, 1)
    path.write_text(f"{head}{begin}\n{text}{end}{tail}", encoding="utf-8")


def tables(run):
    sizes = run["sizes"]
    cols = [str(s["products"]) for s in sizes]
    lines = [
        f"Run of {run['date'][:16].replace('T', ' ')} UTC, {run['reps']} runs per figure (median)"
        + (f"; load average {run['loadAverage'][0]:.1f} at the start on {run['cpus']} CPUs." if "loadAverage" in run else "."),
        "",
        "| Measure | " + " | ".join(f"{c} products" for c in cols) + " |",
        "|---|" + "---|" * len(cols),
    ]

    def row(label, fn):
        lines.append(f"| {label} | " + " | ".join(fn(s) for s in sizes) + " |")

    row("Spawn to the first request (s)", lambda s: fmt(s["startMs"] / 1000))
    row("Bare window: spawn to its first script (s)", lambda s: fmt(s["bareStartMs"] / 1000))
    row("Start-up ratio to the bare window", lambda s: fmt(s["startRatio"]))
    row("Process-tree PSS after start-up (MiB)", lambda s: fmt(s["pssMiB"], 0))
    row("Bare window PSS (MiB)", lambda s: fmt(s["barePssMiB"], 0))
    row("PSS ratio to the bare window", lambda s: fmt(s["pssRatio"]))
    if all(s.get("bareCpuStartMs") is not None for s in sizes):
        row("Bare window without compositing: start-up (s) / PSS (MiB)",
            lambda s: f"{fmt(s['bareCpuStartMs'] / 1000)} / {fmt(s['bareCpuPssMiB'], 0)}")
        row("Ratios to it: start-up / PSS",
            lambda s: f"{fmt(s['startRatioCpu'])} / {fmt(s['pssRatioCpu'])}")
    if all(s.get("ussMiB") is not None for s in sizes):
        row("Private memory (USS) of the tree, desk / bare (MiB)",
            lambda s: f"{fmt(s['ussMiB'], 0)} / {fmt(s['bareUssMiB'], 0)}")
    row("Click to the painted cart line, median / max (ms)",
        lambda s: "—" if s["clickMedianMs"] is None else f"{fmt(s['clickMedianMs'], 1)} / {fmt(s['clickMaxMs'], 1)}")
    if any(s.get("clickInNextFrame") is not None for s in sizes):
        row("Clicks drawn in the very next frame",
            lambda s: "—" if s.get("clickInNextFrame") is None else f"{s['clickInNextFrame']} of {s['clicks']}")
    if any(s.get("keyMedianMs") is not None for s in sizes):
        row("Keystroke (type-to-find) to the painted grid, median / max (ms)",
            lambda s: "—" if s.get("keyMedianMs") is None else f"{fmt(s['keyMedianMs'], 1)} / {fmt(s['keyMaxMs'], 1)}")
    if any(s.get("keyInNextFrame") is not None for s in sizes):
        row("Keystrokes drawn in the very next frame",
            lambda s: "—" if s.get("keyInNextFrame") is None else f"{s['keyInNextFrame']} of {s['keys']}")
    row("Page load to the painted grid (s)",
        lambda s: "—" if s["pageLoadMedianMs"] is None else fmt(s["pageLoadMedianMs"] / 1000))
    row("Scrolling: frame interval median / p95 (ms)",
        lambda s: "—" if not s["scroll"] else f"{fmt(s['scroll']['medianMs'], 1)} / {fmt(s['scroll']['p95Ms'], 1)}")
    row("Scrolling: frames over 25 ms",
        lambda s: "—" if not s["scroll"] else f"{s['scroll']['longFrames']} of {s['scroll']['frames']}")
    lines.append("")
    return "\n".join(lines)


def headline(run):
    by = {s["products"]: s for s in run["sizes"]}
    parts = []
    for n in (1000, 10000):
        s = by.get(n)
        if not s:
            continue
        click = "—" if s["clickMedianMs"] is None else f"{fmt(s['clickMedianMs'], 0)} ms"
        same = s.get("startRatioCpu") is not None
        parts.append(
            f"| {n:,} products".replace(",", " ")
            + f" | {fmt(s['startMs'] / 1000)} s ({fmt(s['startRatio'])} × bare"
            + (f"; {fmt(s['startRatioCpu'])} × †)" if same else ")")
            + f" | {fmt(s['pssMiB'], 0)} MiB ({fmt(s['pssRatio'])} × bare"
            + (f"; {fmt(s['pssRatioCpu'])} × †)" if same else ")")
            + f" | {click} |"
        )
    note = (
        "† against the bare window drawing as the desk does, without the engine's GL compositing; "
        "\"bare\" keeps the engine's default.\n\n"
        if all(s.get("startRatioCpu") is not None for s in run["sizes"])
        else ""
    )
    return (
        "| Catalogue | Start-up to the first request | Memory (PSS) | Click to painted cart line |\n"
        "|---|---|---|---|\n" + "\n".join(parts) + "\n\n" + note +
        "Details, plots and how to measure: [docs/performance.md](docs/performance.md).\n"
    )


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: plot.py RESULTS.json")
    run = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    sizes = run["sizes"]
    PLOTS.mkdir(parents=True, exist_ok=True)

    def ratio_goal(at1k, at10k, key):
        def goal(xs, s):
            bare = {x["products"]: x[key] for x in s}
            gx = [x for x in (1000, 10000) if x in bare]
            return gx, [bare[x] * (at1k if x == 1000 else at10k) for x in gx], f"goal ({at1k}× / {at10k}× bare)"
        return goal

    plot([dict(s, startS=s["startMs"] / 1000, bareS=s["bareStartMs"] / 1000) for s in sizes], "startS", "bareS",
         "seconds", "Spawn to the first request (stored session)", "startup.png",
         ratio_goal(1.25, 1.5, "bareS"))
    plot(sizes, "pssMiB", "barePssMiB", "MiB", "Process-tree PSS after start-up", "memory.png",
         ratio_goal(1.15, 1.3, "barePssMiB"))
    plot(sizes, "clickMedianMs", None, "ms", "Click to the painted cart line (median)", "click.png",
         lambda xs, s: (xs, [16] * len(xs), "one frame (16 ms)"))
    plot([dict(s, loadS=None if s["pageLoadMedianMs"] is None else s["pageLoadMedianMs"] / 1000) for s in sizes],
         "loadS", None, "seconds", "Page load to the painted grid", "pageload.png")

    replace_between(DOC, "perf-figures", tables(run))
    replace_between(README, "perf-headline", headline(run))
    print(f"plots in {PLOTS.relative_to(ROOT)}, tables in {DOC.relative_to(ROOT)} and README.md")


if __name__ == "__main__":
    main()
