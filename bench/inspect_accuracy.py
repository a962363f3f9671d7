#!/usr/bin/python3
"""Measures krd418-inspect on the corpus of bench/inspect_corpus.py.

    python3 bench/inspect_accuracy.py [--corpus FOLDER | --scale full|ci] [--seed N]
        [--inspect PATH] [--krd418 PATH] [--jobs N] [--out FILE] [--details FILE]
        [--require FILE | --require-all]

Each file is inspected as an operator would: `krd418-inspect --json FILE` and the krd418
arguments the file's job gives today (`given`). What it says is held against what the
generator knows of the file:

- causes named: the causes the file has that the report names;
- missed: causes the file has that the report does not name;
- false: causes the report names that the file does not have (false alarms);
- suggested: reports that suggest a command line;
- right: suggestions that, run with the built krd418, give the same bytes as krd418 run with
  the file's true arguments (or with one of its also_right lines: names padded with EBCDIC
  blanks may be given as wide as the longest name);
- wrong: the others; on a file no krd418 command line converts as it stands (text already
  converted, variable-length records, bytes before the first record, ...) every suggestion is
  wrong, and so is one krd418 refuses;
- needed: files whose given line gives other bytes than the true one (a suggestion is due);
- absent: needed, and no suggestion made (no harm done, but no help);
- errors: krd418-inspect exited with 2 or printed no JSON.

Then the calibration of the confidence: suggestions in bins of their confidence against the
share of them that are right, and the same for the best record-length candidate against the
share that is the file's record length.

With --require FILE (one family a line, # starts a comment) or --require-all, the exit status
is 1 when a required family has a wrong suggestion, an error, a false cause on a good family,
or a missed cause on a cause family; the offending files are listed. Otherwise it is 0.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import inspect_corpus  # noqa: E402

# The causes krd418-inspect names (a finding that explains symptoms), and the symptoms it
# counts. A code in neither list is taken for a cause, so that a new cause is never ignored.
CAUSES = ["not-ebcdic", "variable-length-records", "shift-codes", "line-ends", "field-layout",
          "leading-bytes", "latin-ebcdic"]
SYMPTOMS = ["trailing-bytes", "record-length", "long-raw-run", "open-raw-run", "bad-jis",
            "field-cut-by-zero", "odd-field-length", "short-output-record", "control-bytes",
            "fields-without-double-byte-records", "double-byte-records-without-fields",
            "trailing-characters", "number-without-digits", "field-never-used",
            "field-cut-at-record-end"]

COLUMNS = ["files", "causes", "named", "missed", "false", "suggested", "right", "wrong",
           "needed", "absent", "errors"]
BINS = [0.0, 0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1.0001]


def convert(krd418, path, argv, folder, name):
    """krd418's output for `argv`, or None when it does not succeed (status 1 is success)."""
    output = os.path.join(folder, name)
    result = subprocess.run([krd418, path, output, *argv], capture_output=True, check=False)
    try:
        with open(output, "rb") as file:
            data = file.read()
        os.unlink(output)
    except FileNotFoundError:
        return None
    return data if result.returncode == 1 else None


def measure(entry, folder, options, scratch):
    path = os.path.join(folder, entry["file"])
    result = subprocess.run([options.inspect, "--json", path, *entry["given"]],
                            capture_output=True, check=False)
    out = {"file": entry["file"], "family": entry["family"], "good": entry["good"],
           "given": entry["given"], "right": entry["right"], "expected": entry["causes"],
           "status": result.returncode}
    try:
        report = json.loads(result.stdout)
    except ValueError:
        report = None
    if report is None or result.returncode == 2:
        out.update(error=True, causes=[], suggestion=None)
        return out
    codes = [finding["code"] for finding in report.get("findings", [])]
    out["causes"] = sorted(c for c in codes if c in CAUSES or c not in SYMPTOMS)
    suggestion = report.get("suggestion")
    out["suggestion"] = suggestion
    candidates = report.get("record_length_candidates") or []
    out["best_length"] = candidates[0] if candidates else None
    right = entry["right"]
    references = []
    if right is not None:
        for argv in [right, *entry.get("also_right", [])]:
            references.append(convert(options.krd418, path, argv, scratch, "right"))
            if references[-1] is None:
                raise SystemExit(f"inspect_accuracy.py: krd418 refuses the true line {argv} "
                                 f"of {entry['file']}: the corpus is wrong")
        given = entry["given"]
        out["needed"] = given != right and \
            convert(options.krd418, path, given, scratch, "given") not in references
    else:
        out["needed"] = False
    if suggestion is not None:
        made = None
        if right is not None:
            made = convert(options.krd418, path, suggestion["argv"], scratch, "suggested")
        out["right_suggestion"] = made is not None and made in references
    return out


def run_all(entries, folder, options):
    results = []
    with tempfile.TemporaryDirectory(prefix="krd418-accuracy-") as scratch:
        def one(numbered):
            number, entry = numbered
            own = os.path.join(scratch, str(number))
            os.makedirs(own, exist_ok=True)
            return measure(entry, folder, options, own)

        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            results = list(pool.map(one, enumerate(entries)))
    return results


def tally(results):
    rows = {}
    for r in results:
        row = rows.setdefault(r["family"], dict.fromkeys(COLUMNS, 0) | {"good": r["good"]})
        row["files"] += 1
        expected, named = set(r["expected"]), set(r["causes"])
        row["causes"] += len(expected)
        row["named"] += len(expected & named)
        row["missed"] += len(expected - named)
        row["false"] += len(named - expected)
        row["errors"] += bool(r.get("error"))
        row["needed"] += bool(r.get("needed"))
        if r.get("suggestion") is not None:
            row["suggested"] += 1
            row["right"] += r["right_suggestion"]
            row["wrong"] += not r["right_suggestion"]
        elif r.get("needed"):
            row["absent"] += 1
    return rows


def family_table(rows):
    lines = ["| family | " + " | ".join(COLUMNS) + " |",
             "| --- | " + " | ".join("---:" for _ in COLUMNS) + " |"]
    total = dict.fromkeys(COLUMNS, 0)
    for family, row in rows.items():
        lines.append(f"| {family}{' (good)' if row['good'] else ''} | "
                     + " | ".join(str(row[c]) for c in COLUMNS) + " |")
        for c in COLUMNS:
            total[c] += row[c]
    lines.append("| **all** | " + " | ".join(f"**{total[c]}**" for c in COLUMNS) + " |")
    return lines


def calibration(pairs, what):
    """pairs: (confidence, right) -> a table of bins."""
    lines = [f"| {what} confidence | count | right | share right |", "| --- | ---: | ---: | ---: |"]
    for low, high in zip(BINS, BINS[1:]):
        inside = [ok for conf, ok in pairs if low <= conf < high]
        shown_high = "1.00" if high > 1 else f"{high:.2f}"
        bracket = "]" if high > 1 else ")"
        share = f"{sum(inside) / len(inside):.2f}" if inside else "-"
        lines.append(f"| [{low:.2f}, {shown_high}{bracket} | {len(inside)} | {sum(inside)} | "
                     f"{share} |")
    return lines


def failures(results, rows, required):
    """The required families' faults, one line a file."""
    out = []
    for r in results:
        if r["family"] not in required:
            continue
        faults = []
        if r.get("error"):
            faults.append(f"krd418-inspect exited with {r['status']} or printed no JSON")
        if r.get("suggestion") is not None and not r["right_suggestion"]:
            faults.append("wrong suggestion " + " ".join(r["suggestion"]["argv"]) +
                          f" (confidence {r['suggestion'].get('confidence')}); right: " +
                          (" ".join(r["right"]) if r["right"] else "none, krd418 cannot take it"))
        expected, named = set(r["expected"]), set(r["causes"])
        if r["good"] and named - expected:
            faults.append("false cause " + ", ".join(sorted(named - expected)))
        if not r["good"] and expected - named:
            faults.append("missed cause " + ", ".join(sorted(expected - named)))
        if faults:
            out.append(f"{r['file']} (given {' '.join(r['given'])}): " + "; ".join(faults))
    return out


def read_required(path):
    with open(path, encoding="utf-8") as file:
        names = [line.split("#", 1)[0].strip() for line in file]
    names = [n for n in names if n]
    unknown = [n for n in names if n not in inspect_corpus.FAMILIES]
    if unknown:
        raise SystemExit(f"inspect_accuracy.py: {path}: no such family: {', '.join(unknown)}")
    return names


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", help="a corpus made by inspect_corpus.py (else made now)")
    parser.add_argument("--scale", default="full", help="full, ci or a share, when made now")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--inspect", default=os.path.join(ROOT, "build/release/krd418-inspect"))
    parser.add_argument("--krd418", default=os.path.join(ROOT, "build/release/krd418"))
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--out", help="also write the tables to this file")
    parser.add_argument("--details", help="write one JSON line a file here")
    parser.add_argument("--require", help="families that must be perfect, one a line")
    parser.add_argument("--require-all", action="store_true")
    options = parser.parse_args(arguments)
    for program in (options.inspect, options.krd418):
        if not os.access(program, os.X_OK):
            parser.error(f"{program}: not an executable (build first, or name it)")

    with tempfile.TemporaryDirectory(prefix="krd418-corpus-") as made:
        folder = options.corpus
        if folder is None:
            scale = inspect_corpus.SCALES.get(options.scale) or float(options.scale)
            folder = made
            inspect_corpus.generate(folder, options.seed, scale)
        with open(os.path.join(folder, "corpus.json"), encoding="utf-8") as file:
            corpus = json.load(file)
        results = run_all(corpus["files"], folder, options)

    rows = tally(results)
    command = "bench/inspect_accuracy.py " + " ".join(arguments)
    lines = ["# krd418-inspect measured on its corpus", "",
             f"`{command.strip()}` on {len(results)} files of bench/inspect_corpus.py "
             f"(seed {corpus['seed']}, scale {corpus['scale']}). A good family's files are "
             "plain fixed-length files krd418 takes as they are: they have no cause. A "
             "suggestion is wrong when krd418, run with it, writes other bytes than with the "
             "file's true arguments, or when no krd418 line converts the file as it stands.",
             "", "### Per family", ""]
    lines += family_table(rows) + ["", "### Suggestions by confidence", ""]
    lines += calibration([(r["suggestion"]["confidence"], r["right_suggestion"])
                          for r in results if r.get("suggestion") is not None], "suggestion")
    lines += ["", "### Best record length by confidence", ""]
    truth = {e["file"]: e for e in corpus["files"]}
    pairs = []
    for r in results:
        layout = truth[r["file"]]["layout"]
        if r.get("best_length") and layout["record_length"] and not layout["leading_bytes"]:
            pairs.append((r["best_length"]["confidence"],
                          r["best_length"]["length"] == layout["record_length"]))
    lines += calibration(pairs, "best record length")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if options.out:
        with open(options.out, "w", encoding="utf-8") as file:
            file.write(text)
    if options.details:
        with open(options.details, "w", encoding="utf-8") as file:
            for r in results:
                file.write(json.dumps(r, ensure_ascii=False) + "\n")

    required = list(inspect_corpus.FAMILIES) if options.require_all else \
        read_required(options.require) if options.require else []
    faults = failures(results, rows, set(required))
    if faults:
        print(f"\n{len(faults)} files fail the families required to be perfect "
              f"({', '.join(required)}):", file=sys.stderr)
        for line in faults:
            print("  " + line, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
