"""The libraries and the analysis sub-folders depend on each other one way only.

A loop in the include graph makes two parts one in all but name: neither can be
understood, tested or changed alone. This reads every #include of the source
tree and checks the graph between libraries, and between the sub-folders of
the analysis drivers, is free of loops; nothing includes the binding layer.
"""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
LIBS = ["model", "elements", "assembly", "solver", "analysis", "io", "fiber", "fire", "thinwall"]
INCLUDE = re.compile(r'#include\s+"tavo/([a-z_]+)/(?:([a-z_]+)/)?[a-z_0-9]+\.hpp"')

pytestmark = pytest.mark.skipif(not (ROOT / "analysis" / "src").is_dir(), reason="source tree not present")


def sources(folder):
    for p in sorted((ROOT / folder).rglob("*")):
        if p.suffix in (".cpp", ".hpp", ".inc") and "/tests/" not in str(p):
            yield p


def cycles(graph):
    """Nodes that reach themselves."""
    out = []
    for start in graph:
        stack, seen = list(graph[start]), set()
        while stack:
            n = stack.pop()
            if n == start:
                out.append(start)
                break
            if n not in seen:
                seen.add(n)
                stack.extend(graph.get(n, ()))
    return sorted(out)


def test_libraries_include_one_way_and_never_the_binding():
    graph = {lib: set() for lib in LIBS}
    for lib in LIBS:
        for p in sources(lib):
            text = p.read_text(encoding="utf-8")
            assert '"py/' not in text and "tavo/py/" not in text, p
            for target, _ in INCLUDE.findall(text):
                if target != lib:
                    graph[lib].add(target)
    assert cycles(graph) == []


def analysis_part(p):
    rel = p.relative_to(ROOT / "analysis")
    parts = rel.parts
    if parts[0] == "src":
        return parts[1] if len(parts) > 2 else None
    return parts[3] if len(parts) > 4 else None  # include/tavo/analysis/<part>/x.hpp


def test_analysis_sub_folders_include_one_way():
    graph = {}
    for p in sources("analysis"):
        part = analysis_part(p)
        if part is None:
            continue
        for lib, sub in INCLUDE.findall(p.read_text(encoding="utf-8")):
            if lib == "analysis" and sub and sub != part:
                graph.setdefault(part, set()).add(sub)
    assert cycles(graph) == []


def test_each_analysis_header_folder_has_its_source_folder():
    inc = ROOT / "analysis" / "include" / "tavo" / "analysis"
    src = ROOT / "analysis" / "src"
    for d in sorted(p for p in inc.iterdir() if p.is_dir()):
        assert (src / d.name).is_dir(), d.name
        assert (d / "README.md").is_file(), d.name
