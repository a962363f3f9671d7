#!/usr/bin/env python3
"""Copy the tables of the benchmark result files into the documentation.

A page of docs/ (or a README) marks a table taken from a result file like this:

    <!-- table from bench/RESULTS.md, "krd418 by kernel set" -->
    | kernel set | text | mixed | raw |
    | --- | ---: | ---: | ---: |
    | avx512 | 1.56 (3.3 GB/s) | ...
    <!-- end of table -->

The file is named from the top of the source tree; the quoted text is the start of the
"###" heading under which the table is the first one. The page keeps its own header row and
separator (a Japanese page writes its header in Japanese); the rows below them are the
result file's, copied as they are. A block with no table yet gets the result file's header
too.

    bench/docs_tables.py           rewrite every marked block from its result file
    bench/docs_tables.py --check   change nothing; list each block that differs, exit 1

Standard library only.
"""

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

BLOCK = re.compile(
    r'(?P<open><!-- table from (?P<file>[^,]+), "(?P<heading>[^"]+)" -->\n)'
    r"(?P<body>.*?)"
    r"(?P<close><!-- end of table -->)",
    re.S,
)


def pages(root):
    """Every Markdown page that may hold a block: the READMEs and docs/, any language."""
    found = sorted(root.glob("README*.md")) + sorted((root / "docs").rglob("*.md"))
    return [p for p in found if p.is_file()]


def source_table(root, name, heading):
    """The lines of the first table under the "###" heading that starts with `heading`."""
    path = root / name
    if not path.is_file():
        raise LookupError(f"{name}: no such result file")
    lines = path.read_text(encoding="utf-8").split("\n")
    for i, line in enumerate(lines):
        if line.startswith("### ") and line[4:].startswith(heading):
            table = []
            for line in lines[i + 1 :]:
                if line.startswith("#"):
                    break
                if line.startswith("|"):
                    table.append(line)
                elif table:
                    break
            if len(table) < 3:
                raise LookupError(f'{name}: no table under "### {heading}"')
            return table
    raise LookupError(f'{name}: no heading "### {heading}"')


def cells(row):
    return row.strip().strip("|").split("|")


def rebuild(root, block):
    """The block's body as it should be: its own header, the source's rows."""
    source = source_table(root, block["file"].strip(), block["heading"])
    own = [line for line in block["body"].split("\n") if line.startswith("|")]
    header = own[:2] if len(own) >= 2 else source[:2]
    if len(cells(header[0])) != len(cells(source[0])):
        raise LookupError(
            f'{block["file"]}, "{block["heading"]}": the page\'s header has '
            f"{len(cells(header[0]))} columns, the result file's {len(cells(source[0]))}"
        )
    return "\n".join(header + source[2:]) + "\n"


def run(root, check):
    stale = []
    for page in pages(root):
        text = page.read_text(encoding="utf-8")
        problems = []

        def replace(match):
            try:
                body = rebuild(root, match)
            except LookupError as error:
                problems.append(str(error))
                return match.group(0)
            if body != match["body"]:
                stale.append(f'{page.relative_to(root)}: "{match["heading"]}" differs from {match["file"].strip()}')
            return match["open"] + body + match["close"]

        new = BLOCK.sub(replace, text)
        for problem in problems:
            stale.append(f"{page.relative_to(root)}: {problem}")
        if not check and new != text:
            page.write_text(new, encoding="utf-8")
    return stale


def main(argv):
    parser = argparse.ArgumentParser(description="Copy the benchmark tables into the docs.")
    parser.add_argument("--check", action="store_true", help="change nothing; exit 1 if a table differs")
    parser.add_argument("--root", type=pathlib.Path, default=ROOT, help="the top of the source tree")
    args = parser.parse_args(argv[1:])
    stale = run(args.root, args.check)
    for line in stale:
        print(line)
    if args.check and stale:
        print("run bench/docs_tables.py to copy the result files' tables into the pages")
        return 1
    return 1 if any("differs" not in s for s in stale) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
