#!/usr/bin/env python3
"""The README and the guide: English and Japanese pages in step, links that resolve, tables
that match the benchmark's result files.

Every page pair is checked, whatever pages there are: README.md with README.ja.md, and
docs/NAME.md with docs/ja/NAME.md for every NAME on either side. A pair must have
- the same headings: the same levels in the same order, and the same explicit anchors;
- the same code blocks, compared as commands: comments (/* */, and # or // after a blank or
  at a line's start) and blank lines left out, so a comment may be translated;
- the same figures: every decimal number, and every whole number with a unit (MiB, GiB,
  KiB, GB/s, %), outside code, in the same counts.
Every relative link of README*.md and docs/ must name a file or folder that exists, and an
anchor (#...) a heading of that page as GitHub makes its anchor (also for Japanese
headings) or an explicit <a id>/<a name>. Every table copied from a result file must be the
file's (bench/docs_tables.py --check).

Run as `python3 tests/docs_test.py [-v]`; KRD418_SOURCE_DIR names the tree (default: the
one this file is in). Standard library only.
"""

import collections
import os
import pathlib
import re
import subprocess
import sys
import unicodedata
import unittest

ROOT = pathlib.Path(os.environ.get("KRD418_SOURCE_DIR") or pathlib.Path(__file__).resolve().parent.parent)

FENCE = re.compile(r"^(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
ANCHOR = re.compile(r'<a\s+(?:id|name)="([^"]+)"', re.I)
LINK = re.compile(r"(?<!\!)\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FIGURE = re.compile(r"(?<![\w.])(\d[\d,]*\.\d+|\d[\d,]*(?=\s?(?:MiB|GiB|KiB|GB/s|%)))(?![\w.]*\d)")


def split(text):
    """(prose lines, code blocks): lines outside fenced blocks, and each block's lines."""
    prose, blocks, block = [], [], None
    for line in text.split("\n"):
        if FENCE.match(line.lstrip()) and (block is None or line.strip() in ("```", "~~~")):
            if block is None:
                block = []
            else:
                blocks.append(block)
                block = None
            prose.append("")
            continue
        if block is None:
            prose.append(line)
        else:
            block.append(line)
    return prose, blocks


def strip_inline(line):
    """A prose line without inline code, HTML comments and link targets."""
    line = re.sub(r"(`+)(.+?)\1", " ", line)
    line = re.sub(r"<!--.*?-->", " ", line)
    return re.sub(r"\]\([^)]*\)", "]", line)


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation and symbols dropped,
    letters, marks, digits, '_' and '-' kept in any script, each space a '-'."""
    text = re.sub(r"<[^>]+>", "", heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("`", "").lower()
    kept = []
    for ch in text:
        category = unicodedata.category(ch)
        if ch in "-_" or category[0] in "LMN":
            kept.append(ch)
        elif ch == " ":
            kept.append("-")
    return "".join(kept)


class Page:
    def __init__(self, path):
        self.path = path
        self.text = path.read_text(encoding="utf-8")
        self.prose, self.blocks = split(self.text)
        self.headings = []
        for line in self.prose:
            m = HEADING.match(line)
            if m:
                self.headings.append((len(m.group(1)), m.group(2)))
        self.explicit = ANCHOR.findall(self.text)
        self.anchors = set(self.explicit)
        seen = collections.Counter()
        for _, title in self.headings:
            base = slug(title)
            self.anchors.add(base if seen[base] == 0 else f"{base}-{seen[base]}")
            seen[base] += 1

    def commands(self):
        out = []
        for block in self.blocks:
            text = re.sub(r"/\*.*?\*/", "", "\n".join(block), flags=re.S)
            lines = []
            for line in text.split("\n"):
                line = re.sub(r"(^|\s)(#|//)(\s.*)?$", "", line).rstrip()
                if line:
                    lines.append(line)
            out.append("\n".join(lines))
        return out

    def figures(self):
        found = []
        for line in self.prose:
            found += [f.replace(",", "") for f in FIGURE.findall(strip_inline(line))]
        return collections.Counter(found)

    def links(self):
        for number, line in enumerate(self.prose, 1):
            for target in LINK.findall(re.sub(r"(`+)(.+?)\1", " ", line)):
                yield number, target


def pairs(root):
    """(English page, Japanese page) for every page on either side."""
    result = [(root / "README.md", root / "README.ja.md")]
    names = {p.name for p in (root / "docs").glob("*.md")} | {p.name for p in (root / "docs" / "ja").glob("*.md")}
    result += [(root / "docs" / n, root / "docs" / "ja" / n) for n in sorted(names)]
    return result


def all_pages(root):
    return sorted(root.glob("README*.md")) + sorted((root / "docs").rglob("*.md"))


def pair_faults(en, ja):
    """What differs between the two pages of a pair, as lines of text."""
    faults = []
    name = f"{en.path.relative_to(ROOT)} / {ja.path.relative_to(ROOT)}"
    levels = [level for level, _ in en.headings], [level for level, _ in ja.headings]
    if levels[0] != levels[1]:
        faults.append(f"{name}: heading levels differ:\n  en {levels[0]}\n  ja {levels[1]}")
        for i, ((le, te), (lj, tj)) in enumerate(zip(en.headings, ja.headings)):
            if le != lj:
                faults.append(f"  first at heading {i + 1}: {'#' * le} {te} / {'#' * lj} {tj}")
                break
    if sorted(en.explicit) != sorted(ja.explicit):
        faults.append(f"{name}: explicit anchors differ: {sorted(en.explicit)} / {sorted(ja.explicit)}")
    ce, cj = en.commands(), ja.commands()
    if len(ce) != len(cj):
        faults.append(f"{name}: {len(ce)} code blocks / {len(cj)}")
    for i, (a, b) in enumerate(zip(ce, cj)):
        if a != b:
            faults.append(f"{name}: code block {i + 1} differs:\n--- en\n{a}\n--- ja\n{b}")
    fe, fj = en.figures(), ja.figures()
    if fe != fj:
        faults.append(
            f"{name}: figures differ: only in English {sorted((fe - fj).elements())}, "
            f"only in Japanese {sorted((fj - fe).elements())}"
        )
    return faults


def link_faults(root, page, cache):
    faults = []
    for number, target in page.links():
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
            continue
        path, _, anchor = target.partition("#")
        dest = (page.path.parent / path).resolve() if path else page.path
        where = f"{page.path.relative_to(root)}:{number}: {target}"
        if not dest.exists():
            faults.append(f"{where}: no such file")
            continue
        if anchor:
            if dest.is_dir() or dest.suffix != ".md":
                faults.append(f"{where}: an anchor into a file that is not a Markdown page")
                continue
            if dest not in cache:
                cache[dest] = Page(dest)
            if anchor not in cache[dest].anchors:
                faults.append(f"{where}: no heading or anchor #{anchor} in {dest.relative_to(root)}")
    return faults


class SlugTest(unittest.TestCase):
    """GitHub's anchors, as its renderer makes them (examples taken from rendered pages)."""

    def test_slugs(self):
        cases = [
            ("Why did a job fail? krd418-inspect", "why-did-a-job-fail-krd418-inspect"),
            ("In other programs: libkrd418, Python and Dask", "in-other-programs-libkrd418-python-and-dask"),
            ("The `--json` report", "the---json-report"),
            ("ジョブが失敗した理由を調べる: krd418-inspect", "ジョブが失敗した理由を調べる-krd418-inspect"),
            ("ほかのプログラムの中で: libkrd418、Python、Dask", "ほかのプログラムの中で-libkrd418pythondask"),
            ("バッチファイル、PowerShell、タスクスケジューラーから", "バッチファイルpowershellタスクスケジューラーから"),
            ("Speed (x86-64)", "speed-x86-64"),
            ("ARM64", "arm64"),
            ("krd418_ok.sh", "krd418_oksh"),
        ]
        for heading, expected in cases:
            self.assertEqual(slug(heading), expected, heading)

    def test_duplicates_are_numbered(self):
        import tempfile

        with tempfile.TemporaryDirectory() as tmp:
            p = pathlib.Path(tmp) / "p.md"
            p.write_text("# A\n## Speed\n## Speed\n### Speed\n<a id=\"x-y\"></a>\n", encoding="utf-8")
            self.assertEqual(Page(p).anchors, {"a", "speed", "speed-1", "speed-2", "x-y"})


class CheckerTest(unittest.TestCase):
    """The checks themselves see what they are for, on small pages made here."""

    def pair(self, en, ja):
        import tempfile

        tmp = pathlib.Path(tempfile.mkdtemp())
        (tmp / "en.md").write_text(en, encoding="utf-8")
        (tmp / "ja.md").write_text(ja, encoding="utf-8")
        global ROOT
        saved, ROOT = ROOT, tmp
        try:
            return pair_faults(Page(tmp / "en.md"), Page(tmp / "ja.md"))
        finally:
            ROOT = saved

    def test_equal_pages_pass(self):
        en = "# T\n\nIt took 1.5 s and 4 MiB, 80 % of it.\n\n```sh\nkrd418 a b S80   # convert\n```\n"
        ja = "# 題\n\n1.5 秒と 4 MiB、その 80 % でした。\n\n```sh\nkrd418 a b S80   # 変換\n```\n"
        self.assertEqual(self.pair(en, ja), [])

    def test_differences_are_found(self):
        base = "# T\n## A\n\n1.5 and 3 GiB\n\n```sh\nkrd418 a b S80\n```\n"
        cases = [
            ("# T\n### A\n\n1.5 and 3 GiB\n\n```sh\nkrd418 a b S80\n```\n", "heading levels"),
            ("# T\n## A\n## B\n\n1.5 and 3 GiB\n\n```sh\nkrd418 a b S80\n```\n", "heading levels"),
            ("# T\n## A\n\n1.6 and 3 GiB\n\n```sh\nkrd418 a b S80\n```\n", "figures differ"),
            ("# T\n## A\n\n1.5 and 4 GiB\n\n```sh\nkrd418 a b S80\n```\n", "figures differ"),
            ("# T\n## A\n\n1.5 and 3 GiB\n\n```sh\nkrd418 a b S81\n```\n", "code block 1 differs"),
            ("# T\n## A\n\n1.5 and 3 GiB\n", "1 code blocks / 0"),
            ('# T\n## A\n<a id="z"></a>\n1.5 and 3 GiB\n\n```sh\nkrd418 a b S80\n```\n', "explicit anchors"),
        ]
        for ja, fault in cases:
            faults = self.pair(base, ja)
            self.assertTrue(any(fault in f for f in faults), (ja, faults))

    def test_links(self):
        import tempfile

        tmp = pathlib.Path(tempfile.mkdtemp())
        (tmp / "docs").mkdir()
        (tmp / "docs" / "a.md").write_text("# A\n## Part two\n", encoding="utf-8")
        (tmp / "README.md").write_text(
            "[a](docs/a.md) [b](docs/a.md#part-two) [c](docs/b.md) [d](docs/a.md#part-three) "
            "[e](#a-readme) [f](https://example.invalid/x) `[g](nowhere.md)`\n# A README\n",
            encoding="utf-8",
        )
        faults = link_faults(tmp, Page(tmp / "README.md"), {})
        self.assertEqual(len(faults), 2, faults)
        self.assertIn("docs/b.md: no such file", faults[0])
        self.assertIn("#part-three", faults[1])


class TablesTest(unittest.TestCase):
    """bench/docs_tables.py on a tree made here: rows copied, the page's header kept, stale or
    broken blocks reported."""

    def tree(self, page):
        import tempfile

        tmp = pathlib.Path(tempfile.mkdtemp())
        (tmp / "bench").mkdir()
        (tmp / "docs" / "ja").mkdir(parents=True)
        (tmp / "bench" / "R.md").write_text(
            "# R\n\n### speed by set\n\nMedian.\n\n| set | text |\n| --- | ---: |\n| a | 1.50 |\n| b | 2.25 |\n\n"
            "### other\n\n| x | y |\n|---|---|\n| 1 | 2 |\n",
            encoding="utf-8",
        )
        (tmp / "docs" / "ja" / "p.md").write_text(page, encoding="utf-8")
        return tmp

    def run_tool(self, root, *options):
        return subprocess.run(
            [sys.executable, str(ROOT / "bench" / "docs_tables.py"), "--root", str(root), *options],
            capture_output=True,
            text=True,
        )

    def test_rows_copied_header_kept(self):
        block = '<!-- table from bench/R.md, "speed by" -->\n| 組 | テキスト |\n|---|---:|\n| a | 9.99 |\n<!-- end of table -->\n'
        root = self.tree("# P\n\n" + block)
        self.assertEqual(self.run_tool(root, "--check").returncode, 1)
        self.assertEqual(self.run_tool(root).returncode, 0)
        self.assertEqual(
            (root / "docs" / "ja" / "p.md").read_text(encoding="utf-8"),
            '# P\n\n<!-- table from bench/R.md, "speed by" -->\n| 組 | テキスト |\n|---|---:|\n'
            "| a | 1.50 |\n| b | 2.25 |\n<!-- end of table -->\n",
        )
        self.assertEqual(self.run_tool(root, "--check").returncode, 0)

    def test_an_empty_block_takes_the_source_header(self):
        root = self.tree('<!-- table from bench/R.md, "other" -->\n<!-- end of table -->\n')
        self.assertEqual(self.run_tool(root).returncode, 0)
        self.assertIn("| x | y |\n|---|---|\n| 1 | 2 |\n", (root / "docs" / "ja" / "p.md").read_text(encoding="utf-8"))

    def test_broken_blocks_are_reported(self):
        for block, fault in [
            ('<!-- table from bench/R.md, "no such" -->\n<!-- end of table -->\n', "no heading"),
            ('<!-- table from bench/S.md, "other" -->\n<!-- end of table -->\n', "no such result file"),
            ('<!-- table from bench/R.md, "speed" -->\n| a | b | c |\n|---|---|---|\n<!-- end of table -->\n', "columns"),
        ]:
            root = self.tree(block)
            for options in [("--check",), ()]:
                run = self.run_tool(root, *options)
                self.assertEqual(run.returncode, 1, (block, options, run.stdout))
                self.assertIn(fault, run.stdout)


class DocsTest(unittest.TestCase):
    def test_every_page_has_its_pair(self):
        for en, ja in pairs(ROOT):
            with self.subTest(page=en.name):
                self.assertTrue(en.is_file(), f"{en.relative_to(ROOT)} is missing beside {ja.relative_to(ROOT)}")
                self.assertTrue(ja.is_file(), f"{ja.relative_to(ROOT)} is missing beside {en.relative_to(ROOT)}")

    def test_pairs_in_step(self):
        faults = []
        for en, ja in pairs(ROOT):
            if en.is_file() and ja.is_file():
                faults += pair_faults(Page(en), Page(ja))
        self.assertEqual(faults, [], "\n" + "\n".join(faults))

    def test_links_resolve(self):
        faults, cache = [], {}
        for page in all_pages(ROOT):
            faults += link_faults(ROOT, Page(page), cache)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))

    def test_tables_match_the_benchmark_results(self):
        run = subprocess.run(
            [sys.executable, str(ROOT / "bench" / "docs_tables.py"), "--check", "--root", str(ROOT)],
            capture_output=True,
            text=True,
        )
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
