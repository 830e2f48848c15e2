"""Figures of bench/dos-receive from capacity.py's JSON results: the lowest cycles with
nothing lost for each path, output and rate (a Markdown table, before and after), and a
PNG of bytes lost against cycles.

    python3 plot.py OUT.png RESULTS.json...
"""

import json
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def lowest(rs):
    """The lowest N from which on nothing was lost at every N measured, or None."""
    rs = sorted(rs, key=lambda r: r["cycles"])
    best = None
    for r in reversed(rs):
        if "error" in r or r["lost"] or r["extra"]:
            break
        best = r["cycles"]
    return best


def main(argv):
    png, files = argv[1], argv[2:]
    results = []
    for name in files:
        with open(name) as f:
            results += json.load(f)
    labels = sorted({r["label"] for r in results}, key=lambda s: (s != "before", s))
    groups = {}
    for r in results:
        groups.setdefault((r["baud"], r["output"], r["path"]), {}).setdefault(
            r["label"], []).append(r)
    print("| baud | output | path | " + " | ".join(labels) + " |")
    print("|---|---|---|" + "---|" * len(labels))
    for (baud, output, path), by_label in sorted(groups.items(), key=lambda kv: (
            -kv[0][0], kv[0][1], kv[0][2] != "script")):
        cells = []
        for label in labels:
            rs = by_label.get(label, [])
            n = lowest(rs) if rs else None
            top = max((r["cycles"] for r in rs), default=None)
            bottom = min((r["cycles"] for r in rs), default=None)
            cells.append(("fixed %d" % n + (" (the lowest measured)" if n == bottom else ""))
                         if n else (f"> {top}" if top else "-"))
        name = "start-up script" if path == "script" else "interactive loop"
        print(f"| {baud} | {output} | {name} | " + " | ".join(cells) + " |")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("(no matplotlib: no picture)")
        return 0
    panels = sorted({(r["baud"], r["output"]) for r in results}, key=lambda p: (-p[0], p[1]))
    fig, axes = plt.subplots(1, len(panels), figsize=(5 * len(panels), 4), squeeze=False)
    for ax, (baud, output) in zip(axes[0], panels):
        for label in labels:
            for path, style in (("script", "-"), ("loop", "--")):
                rs = sorted((r for r in results if r["label"] == label and r["baud"] == baud
                             and r["output"] == output and r["path"] == path
                             and "error" not in r), key=lambda r: r["cycles"])
                if not rs:
                    continue
                ax.plot([r["cycles"] for r in rs], [100.0 * r["lost"] / r["sent"] for r in rs],
                        style, marker="o", markersize=3,
                        label=f"{label}, {'script' if path == 'script' else 'loop'}")
        sent = next(r["sent"] for r in results if r["baud"] == baud and "sent" in r)
        ax.set_xscale("log")
        ax.set_xlabel("DOSBox cycles=fixed N")
        ax.set_ylabel("bytes lost, % of the stream")
        ax.set_title(f"{baud} baud, output to {output}, {sent // 1024} KB")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(png, dpi=90)
    # Named from the top of the tree, as every path the benches keep.
    print(f"picture: {os.path.relpath(png, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
