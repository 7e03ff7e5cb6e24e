#!/usr/bin/python3
"""The plot of the desk left on (tools/perf/longrun.mjs): the process tree's PSS over the run at
each catalogue size, with the bare window's PSS, and the least-squares trend after the warm-up.

    python3 tools/perf/plot_longrun.py build-perf/longrun-results.json [--before OLD.json] [--to PNG]

A run of an older build given with --before is drawn in thin lines beside it; the tree's USS
(its private memory, which other programs sharing its libraries do not move) in green. Writes
the plot to --to (by default docs/performance/longrun.png) and prints the trends.
"""
import json
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
OUT = ROOT / "docs" / "performance" / "longrun.png"


def fit(samples, warmup_s, key="pss"):
    """Slope (MiB an hour) and intercept (MiB) of `key` (PSS or USS) over time after the warm-up."""
    pts = [(s["t"] / 3600, s[key] / 1024) for s in samples if s["t"] >= warmup_s]
    if len(pts) < 3:
        return None, None
    n = len(pts)
    mx = sum(x for x, _ in pts) / n
    my = sum(y for _, y in pts) / n
    sxx = sum((x - mx) ** 2 for x, _ in pts)
    if sxx == 0:
        return None, None
    k = sum((x - mx) * (y - my) for x, y in pts) / sxx
    return k, my - k * mx


def draw(ax, run, colour, label, thin=False, key="pss"):
    warmup_s = run["warmupMinutes"] * 60
    samples = run["raw"]["samples"]
    xs = [s["t"] / 60 for s in samples]
    ys = [s[key] / 1024 for s in samples]
    ax.plot(xs, ys, color=colour, linewidth=0.8 if thin else 1.5, alpha=0.6 if thin else 1.0,
            label=label)
    k, c = fit(samples, warmup_s, key)
    if k is not None:
        tx = [warmup_s / 60, xs[-1]]
        ax.plot(tx, [c + k * x / 60 for x in tx], color=colour, linestyle="--", linewidth=1.0,
                label=f"{label}: trend {k:+.0f} MiB/h")
    return k


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    after = json.loads(Path(argv[0]).read_text())
    before = None
    out = Path(argv[argv.index("--to") + 1]).resolve() if "--to" in argv else OUT
    if "--before" in argv:
        before = json.loads(Path(argv[argv.index("--before") + 1]).read_text())
    sizes = sorted({s["products"] for s in after["sizes"]})
    fig, axes = plt.subplots(1, len(sizes), figsize=(6.4 * len(sizes), 4.4), dpi=100, squeeze=False)
    for ax, n in zip(axes[0], sizes):
        run = next(s for s in after["sizes"] if s["products"] == n)
        if before is not None:
            old = next((s for s in before["sizes"] if s["products"] == n), None)
            if old is not None:
                k = draw(ax, old, "tab:red", "before", thin=True)
                print(f"{n} products, before: {k:+.1f} MiB/h")
        k = draw(ax, run, "tab:blue", "desk")
        ku = draw(ax, run, "tab:green", "desk, USS", thin=True, key="uss")
        print(f"{n} products: USS {ku:+.1f} MiB/h")
        print(f"{n} products: {k:+.1f} MiB/h, peak {run['peakPssMiB']:.0f} MiB, "
              f"{run['peakRatio']:.2f} × the bare window")
        ax.axhline(run["barePssMiB"], color="grey", linestyle=":", label="bare web view")
        ax.axhline(1.2 * run["barePssMiB"], color="grey", linestyle="-.", linewidth=0.8,
                   label="1.2 × bare web view")
        ax.axvline(run["warmupMinutes"], color="black", linewidth=0.5)
        ax.set_title(f"{n:,} products".replace(",", " "))
        ax.set_xlabel("minutes")
        ax.set_ylabel("process tree: PSS (USS in green), MiB")
        ax.set_ylim(bottom=0)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8, loc="upper left")
    fig.suptitle("The desk left on: memory over the run (7 s tick, a sale a minute)")
    fig.tight_layout()
    out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(out)
    print(f"wrote {out.relative_to(ROOT) if out.is_relative_to(ROOT) else out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
