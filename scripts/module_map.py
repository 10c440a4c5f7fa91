#!/usr/bin/env python3
"""Draws the module map from the CMake target graph.

    scripts/module_map.py [build-dir]            # print the map
    scripts/module_map.py [build-dir] --write    # replace it in docs/ARCHITECTURE.md

The build dir must be configured (cmake --preset default). Only our own targets are
drawn (hygro_* libraries, the station and the simulator); tests, benchmarks and fuzz
targets are left out and outside libraries are summed up per target.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "ARCHITECTURE.md"
BEGIN = "<!-- module-map:begin (scripts/module_map.py --write) -->"
END = "<!-- module-map:end -->"
EXECUTABLES = {"hygrolog", "hygrolog-sim"}

# Outside libraries by the name the map gives them.
EXTERNAL = [
    (re.compile(r"^(Qt6::|QCustomPlot)"), "Qt"),
    (re.compile(r"^OpenSSL::"), "OpenSSL"),
    (re.compile(r"^ZLIB::"), "zlib"),
    (re.compile(r"^Threads::"), "threads"),
    (re.compile(r"^PkgConfig::MOSQUITTO"), "libmosquitto"),
]


def read_graph(build: pathlib.Path):
    with tempfile.TemporaryDirectory() as tmp:
        dot = pathlib.Path(tmp) / "targets.dot"
        subprocess.run(["cmake", f"--graphviz={dot}", str(build)], check=True,
                       stdout=subprocess.DEVNULL)
        text = dot.read_text()
    names = dict(re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', text))
    edges = set()
    for a, b in re.findall(r'"(node\d+)"\s*->\s*"(node\d+)"', text):
        edges.add((names[a], names[b]))
    return set(names.values()), edges


def ours(name: str) -> bool:
    return name.startswith("hygro_") or name in EXECUTABLES


def external(name: str):
    for pattern, label in EXTERNAL:
        if pattern.search(name):
            return label
    return None


def render(nodes, edges) -> str:
    targets = sorted(n for n in nodes if ours(n))
    uses = {t: sorted(b for a, b in edges if a == t and ours(b)) for t in targets}
    outside = {t: sorted({external(b) for a, b in edges if a == t and external(b)}) for t in targets}
    ident = {t: re.sub(r"[^A-Za-z0-9_]", "_", t) for t in targets}
    lines = ["```mermaid", "flowchart LR"]
    for t in targets:
        extra = f"<br/>({', '.join(outside[t])})" if outside[t] else ""
        shape = ("([", "])") if t in EXECUTABLES else ("[", "]")
        lines.append(f'    {ident[t]}{shape[0]}"{t}{extra}"{shape[1]}')
    for t in targets:
        for u in uses[t]:
            lines.append(f"    {ident[t]} --> {ident[u]}")
    lines.append("```")
    # A link reaches on through the targets it names, so Qt is needed wherever it is reached.
    def reaches_qt(t, seen=()):
        return "Qt" in outside[t] or any(u not in seen and reaches_qt(u, seen + (t,)) for u in uses[t])
    qt = [t for t in targets if reaches_qt(t)]
    lines.append("")
    lines.append("Built with Qt: " + ", ".join(f"`{t}`" for t in qt) + "; everything else is Qt-free.")
    lines.append("")
    lines.append("| target | links (ours) | outside libraries |")
    lines.append("|---|---|---|")
    for t in targets:
        mine = ", ".join(f"`{u}`" for u in uses[t]) or "—"
        lines.append(f"| `{t}` | {mine} | {', '.join(outside[t]) or '—'} |")
    return "\n".join(lines) + "\n"


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    build = pathlib.Path(args[0]) if args else ROOT / "build"
    if not (build / "CMakeCache.txt").exists():
        sys.exit(f"{build} is not a configured build dir (cmake --preset default)")
    block = render(*read_graph(build))
    if "--write" not in argv:
        sys.stdout.write(block)
        return
    doc = DOC.read_text()
    start, end = doc.find(BEGIN), doc.find(END)
    if start < 0 or end < start:
        sys.exit(f"{DOC}: the markers {BEGIN!r} and {END!r} are missing")
    DOC.write_text(doc[: start + len(BEGIN)] + "\n" + block + doc[end:])


if __name__ == "__main__":
    main(sys.argv[1:])
