#!/usr/bin/python3
"""Scores a krd418-inspect binary on the held-out families.

    python3 bench/heldout/score.py [--data FOLDER] [--inspect PATH] [--krd418 PATH]
        [--jobs N] [--out FILE] [--details FILE] [--title TEXT]

FOLDER holds the files and manifest.jsonl written by make_families.py (default
build/heldout). Each file is inspected as its operator would: `krd418-inspect --json FILE
OUT` and the line the job gives (`given`, sometimes wrong). What the report says is held
against the manifest, never against another run of inspect:

- suggested / right / wrong: a suggestion is right when krd418, run with it, writes the same
  bytes as with the file's true line, on this file and on the same file one record longer
  (the record the manifest names put after the last whole record), so a multiple of the
  length that drops the last record of tomorrow's file is wrong. On a file no krd418 line
  converts as it stands (`truth` "none") every suggestion is wrong.
- needed / absent: the given line writes other bytes than the true one; no suggestion then.
- silent: inspect exits 0 (nothing found) although the given line is wrong or no krd418
  line converts the file: a pre-flight gate would let the job run.
- unsure: the report says it weighed lines and is unsure.
- remedies right / wrong: the claims inside cause messages (bytes to cut, a record length
  after them, a record length, fields), each held against the truth the same way.
- named / missed / other: the causes the file has that the report names or misses, and
  causes named that the file does not have (on files with no cause: false).
- gate: with `--fail-on` in the binary's help, the ordinary files inspected with their
  true line and `--fail-on warning`, and how many exit 0; without it, how many exit 0.

Then the calibration: suggestions by confidence bin against the share right; a bin with
30 or more suggestions is marked. Every wrong suggestion and wrong remedy is listed with
its file and line.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Findings that are symptoms, not causes; a code in neither list counts as a cause.
SYMPTOMS = {"trailing-bytes", "record-length", "long-raw-run", "open-raw-run", "bad-jis",
            "field-cut-by-zero", "odd-field-length", "short-output-record", "control-bytes",
            "fields-without-double-byte-records", "double-byte-records-without-fields",
            "trailing-characters", "number-without-digits", "field-never-used",
            "field-cut-at-record-end"}

# A truth kind of the manifest, and what a cause that names it looks like: its code, or
# words of its code and message; some codes never name it.
KINDS = {
    "variable-length": ({"variable-length-records"},
                        r"variable|descriptor|length prefix|prefix|spanned|segment|framing",
                        set()),
    "compressed": (set(), r"compress|gzip|bzip2|\bxz\b|\bzip\b|\btar\b|archive", set()),
    "not-ebcdic": ({"not-ebcdic"}, r"utf-16|not ebcdic|text mode", set()),
    "latin-ebcdic": ({"latin-ebcdic"}, r"latin|code page", set()),
    "header": ({"leading-bytes"}, r"header", set()),
    "layout-change": (set(), r"no fixed record length|record length changes|layout changes|"
                      r"two record lengths|lengths change", {"field-layout"}),
    "blocked": (set(), r"\bblocks?\b|padding|no fixed record length",
                {"variable-length-records", "field-layout"}),
    "field-layout": ({"field-layout"}, r"$^", set()),
    "line-ends": ({"line-ends"}, r"$^", set()),
}

BINS = [0.0, 0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1.0001]
COLUMNS = ["files", "suggested", "right", "wrong", "needed", "absent", "silent", "unsure", "remedies",
           "rem. right", "rem. wrong", "causes", "named", "missed", "other", "errors"]


def names(finding_code, message, kind):
    codes, pattern, never = KINDS[kind]
    if finding_code in never:
        return False
    if finding_code in codes:
        return True
    return re.search(pattern, (finding_code + " " + message).lower()) is not None


class Judge:
    """Runs krd418 to hold a line against the file's true line."""

    def __init__(self, krd418, folder, scratch):
        self.krd418 = krd418
        self.folder = folder
        self.scratch = scratch

    def output(self, path, argv):
        out = path + ".%d.out" % os.getpid()
        out = os.path.join(self.scratch, os.path.basename(out) + hashlib.md5(
            (path + " ".join(argv)).encode()).hexdigest()[:8])
        result = subprocess.run([self.krd418, path, out, *argv], capture_output=True, check=False)
        try:
            with open(out, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            os.unlink(out)
        except FileNotFoundError:
            return None
        return digest if result.returncode == 1 else None

    def plus_one(self, entry):
        """The file with one more record after its last whole one, or None."""
        nxt = entry.get("next_record")
        if not nxt:
            return None
        src = os.path.join(self.folder, entry["file"])
        with open(src, "rb") as file:
            data = file.read()
        record = data[nxt["offset"]:nxt["offset"] + nxt["length"]]
        path = os.path.join(self.scratch, os.path.basename(entry["file"]) + ".plus1")
        with open(path, "wb") as file:
            file.write(data[:nxt["insert_at"]] + record + data[nxt["insert_at"]:])
        return path

    def same(self, entry, argv, plus):
        """Whether argv writes the true line's bytes on the file and on the one a record longer."""
        truth = entry["truth"]
        if truth == "none" or not argv:
            return False
        if list(argv) == list(truth):
            return True
        path = os.path.join(self.folder, entry["file"])
        want = self.output(path, truth)
        if want is None or self.output(path, argv) != want:
            return False
        if plus:
            return self.output(plus, argv) == self.output(plus, truth)
        return True


def content_length(report):
    """The record length the content shows, best first, as [{length, confidence}]: the
    report's own length found without the given line where it gives one, else its
    candidates."""
    own = report.get("content_record_length")
    candidates = report.get("record_length_candidates") or []
    if isinstance(own, dict) and own.get("length"):
        return [{"length": own["length"], "confidence": own.get("confidence", 0)}]
    if isinstance(own, int) and own > 0:
        same = [c for c in candidates if c.get("length") == own]
        return [{"length": own, "confidence": same[0]["confidence"] if same else 0}]
    return candidates


def remedies(entry, finding):
    """The claims in a cause's message: (text, line or None, cut or None)."""
    message = finding["message"]
    cut = None
    match = re.search(r"tail -c \+(\d+)", message)
    if match:
        cut = int(match.group(1)) - 1
    else:
        match = re.search(r"cut (?:off )?(?:the first )?(\d+) bytes?", message)
        if match:
            cut = int(match.group(1))
    given_s = next((a for a in entry["given"] if a.startswith("S")), None)
    # The advice is what follows its verb; what comes before it describes the given line.
    advice = message
    verbs = list(re.finditer(r"give the fields as|\buse\b|convert \S+ with|suggest", message))
    if verbs:
        advice = message[verbs[-1].start():]
    lengths = [t for t in re.findall(r"(?<![\w/+-])S(\d{1,4})\b", advice)
               if "S" + t != given_s or cut is not None or verbs]
    fields = re.findall(r"(?<![\w-])/(\d+)-(\d+)\b", advice)
    if cut is None and not lengths and not fields:
        return None
    line = None
    if lengths or fields:
        size = "S" + lengths[-1] if lengths else given_s
        line = [size] + (["/%s-%s" % f for f in fields] if fields else
                         [a for a in entry["given"] if a.startswith("/")])
    return {"code": finding["code"], "cut": cut, "line": line}


def judge_remedy(judge, entry, remedy, plus):
    truth_cut = entry.get("cut_bytes")
    if remedy["cut"] is not None:
        if truth_cut is None or remedy["cut"] != truth_cut:
            return False
        if remedy["line"] is None:
            return True
        after = entry.get("true", {}).get("line_after_cut")
        return after is not None and remedy["line"][0] == after[0]
    if truth_cut is not None:
        return False  # a line for a file that needs cutting first
    return judge.same(entry, remedy["line"], plus)


def measure(entry, options, judge):
    path = os.path.join(options.data, entry["file"])
    out_path = os.path.join(judge.scratch, "job-output.sjis")
    result = subprocess.run([options.inspect, "--json", path, out_path, *entry["given"]],
                            capture_output=True, check=False)
    row = {"file": entry["file"], "family": entry["family"], "given": entry["given"],
           "truth": entry["truth"], "status": result.returncode}
    try:
        report = json.loads(result.stdout.decode("utf-8", "surrogateescape"))
    except ValueError:
        row["error"] = "no JSON (status %d): %s" % (result.returncode, result.stderr[:200])
        return row
    if result.returncode == 2:
        row["error"] = "status 2: %s" % [p.get("code") for p in report.get("problems") or []]
    plus = judge.plus_one(entry)
    try:
        suggestion = report.get("suggestion")
        if suggestion:
            row["suggestion"] = suggestion.get("argv")
            row["confidence"] = suggestion.get("confidence")
            row["right"] = judge.same(entry, suggestion.get("argv"), plus)
        row["unsure"] = report.get("unsure") is not None
        truth = entry["truth"]
        if truth != "none":
            given_ok = judge.same(entry, entry["given"], plus)
            row["needed"] = not given_ok
        else:
            row["needed"] = False
        causes = [f for f in report.get("findings") or [] if f["code"] not in SYMPTOMS]
        row["causes_named"] = [f["code"] for f in causes]
        expected = entry["causes"]
        row["named"] = [k for k in expected if any(names(f["code"], f["message"], k) for f in causes)]
        row["missed"] = [k for k in expected if k not in row["named"]]
        row["other"] = [f["code"] for f in causes
                        if not any(names(f["code"], f["message"], k) for k in expected + entry["allowed"])]
        row["remedies"] = []
        for finding in causes:
            remedy = remedies(entry, finding)
            if remedy:
                remedy["right"] = judge_remedy(judge, entry, remedy, plus)
                remedy["message"] = finding["message"]
                row["remedies"].append(remedy)
        candidates = content_length(report)
        if entry.get("record_length") and candidates:
            row["best_length"] = candidates[0]["length"]
            row["best_length_confidence"] = candidates[0]["confidence"]
        if entry.get("record_length") and candidates:
            # The content's length must not depend on the line given: ask again with another.
            other = entry["truth"] if entry["truth"] != "none" and entry["truth"] != entry["given"] \
                else (entry.get("true", {}).get("line_after_cut") or entry["given"])
            if other == entry["given"]:
                other = ["S%d" % (97 if entry["record_length"] != 97 else 89)]
            again = subprocess.run([options.inspect, "--json", path, out_path, *other],
                                   capture_output=True, check=False)
            try:
                second = json.loads(again.stdout.decode("utf-8", "surrogateescape"))
                second = (content_length(second) or [{}])[0].get("length")
            except ValueError:
                second = None
            row["best_length_other_line"] = second
        if entry.get("ordinary") and options.gate is not None:
            gate = [options.inspect] + options.gate + [path, out_path, *truth]
            row["gate_status"] = subprocess.run(gate, capture_output=True, check=False).returncode
    finally:
        if plus:
            os.unlink(plus)
    return row


def tables(rows, options):
    families = []
    for row in rows:
        if row["family"] not in families:
            families.append(row["family"])
    lines = ["### Per family", "",
             "| family | " + " | ".join(COLUMNS) + " |",
             "| --- | " + " | ".join("---:" for _ in COLUMNS) + " |"]
    total = {c: 0 for c in COLUMNS}
    for family in families + [None]:
        mine = [r for r in rows if family is None or r["family"] == family]
        counts = {
            "files": len(mine),
            "suggested": sum(1 for r in mine if r.get("suggestion")),
            "right": sum(1 for r in mine if r.get("suggestion") and r.get("right")),
            "wrong": sum(1 for r in mine if r.get("suggestion") and not r.get("right")),
            "needed": sum(1 for r in mine if r.get("needed")),
            "absent": sum(1 for r in mine if r.get("needed") and not r.get("suggestion")),
            "unsure": sum(1 for r in mine if r.get("unsure")),
            "silent": sum(1 for r in mine if r.get("status") == 0
                          and (r.get("needed") or r["truth"] == "none")),
            "remedies": sum(len(r.get("remedies", [])) for r in mine),
            "rem. right": sum(1 for r in mine for m in r.get("remedies", []) if m["right"]),
            "rem. wrong": sum(1 for r in mine for m in r.get("remedies", []) if not m["right"]),
            "causes": sum(len(r.get("named", [])) + len(r.get("missed", [])) for r in mine),
            "named": sum(len(r.get("named", [])) for r in mine),
            "missed": sum(len(r.get("missed", [])) for r in mine),
            "other": sum(len(r.get("other", [])) for r in mine),
            "errors": sum(1 for r in mine if r.get("error")),
        }
        label = "**all**" if family is None else family
        cells = [("**%d**" % counts[c]) if family is None else str(counts[c]) for c in COLUMNS]
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    lines += ["", "### Suggestions by confidence", "",
              "| confidence | suggestions | right | share right | 30 or more |",
              "| --- | ---: | ---: | ---: | :---: |"]
    suggested = [r for r in rows if r.get("suggestion")]
    for low, high in zip(BINS, BINS[1:]):
        inside = [r for r in suggested if low <= (r.get("confidence") or 0) < high]
        right = sum(1 for r in inside if r.get("right"))
        share = "%.2f" % (right / len(inside)) if inside else "-"
        label = "[%.2f, %.2f)" % (low, high) if high < 1 else "[%.2f, 1.00]" % low
        lines.append("| %s | %d | %d | %s | %s |" % (label, len(inside), right, share,
                                                    "yes" if len(inside) >= 30 else ""))
    with_length = [r for r in rows if "best_length" in r]
    lines += ["", "### The content's record length (best candidate) by confidence", "",
              "| confidence | files | the true length | share |", "| --- | ---: | ---: | ---: |"]
    truth_length = {r["file"]: r.get("record_length_truth") for r in rows}
    for low, high in zip(BINS, BINS[1:]):
        inside = [r for r in with_length if low <= (r.get("best_length_confidence") or 0) < high]
        right = sum(1 for r in inside if r["best_length"] == truth_length[r["file"]])
        share = "%.2f" % (right / len(inside)) if inside else "-"
        label = "[%.2f, %.2f)" % (low, high) if high < 1 else "[%.2f, 1.00]" % low
        lines.append("| %s | %d | %d | %s |" % (label, len(inside), right, share))
    lines += ["", "### The content's record length, asked with the given line and with another",
              "", "| family | fixed-length files | best is the true length | moves with the line |",
              "| --- | ---: | ---: | ---: |"]
    for family in families:
        mine = [r for r in with_length if r["family"] == family]
        if not mine:
            continue
        lines.append("| %s | %d | %d | %d |" % (
            family, len(mine), sum(1 for r in mine if r["best_length"] == truth_length[r["file"]]),
            sum(1 for r in mine if r.get("best_length_other_line") != r["best_length"])))
    ordinary = [r for r in rows if r.get("ordinary")]
    lines += ["", "### Pre-flight: ordinary files with their true line", ""]
    if options.gate is not None:
        passed = sum(1 for r in ordinary if r.get("gate_status") == 0)
        lines.append("`krd418-inspect %s FILE OUT <true line>`: %d of %d ordinary files exit 0."
                     % (" ".join(options.gate), passed, len(ordinary)))
        failed = [r for r in ordinary if r.get("gate_status") != 0]
        if failed:
            lines += ["", "Ordinary files that fail the gate:", ""]
            lines += ["- `%s` with `%s`: status %s" % (r["file"], " ".join(r["truth"]),
                                                     r.get("gate_status")) for r in failed]
    else:
        lines.append("The binary has no `--fail-on`; with the true line and no option, %d of "
                     "%d ordinary files exit 0 (the rest exit 1 for findings)." % (
                         sum(1 for r in ordinary if r.get("status_truth") == 0), len(ordinary)))
    wrong = [r for r in rows if r.get("suggestion") and not r.get("right")]
    lines += ["", "### Every wrong suggestion (%d)" % len(wrong), ""]
    for r in wrong:
        lines.append("- `%s`: given `%s`, suggested `%s` at %.2f; true line `%s`" % (
            r["file"], " ".join(r["given"]), " ".join(r["suggestion"]), r.get("confidence") or 0,
            r["truth"] if r["truth"] == "none" else " ".join(r["truth"])))
    bad = [(r, m) for r in rows for m in r.get("remedies", []) if not m["right"]]
    lines += ["", "### Every wrong remedy in a cause message (%d)" % len(bad), ""]
    for r, m in bad:
        claim = []
        if m["cut"] is not None:
            claim.append("cut %d bytes" % m["cut"])
        if m["line"]:
            claim.append("`%s`" % " ".join(m["line"]))
        lines.append("- `%s` (given `%s`) %s: %s; truth %s" % (
            r["file"], " ".join(r["given"]), m["code"], ", then ".join(claim),
            ("cut %d bytes, then `%s`" % (r["cut_truth"], " ".join(r["after_cut"])))
            if r.get("cut_truth") is not None else
            (r["truth"] if r["truth"] == "none" else "`%s`" % " ".join(r["truth"]))))
    errors = [r for r in rows if r.get("error")]
    if errors:
        lines += ["", "### Errors (%d)" % len(errors), ""]
        lines += ["- `%s`: %s" % (r["file"], r["error"]) for r in errors]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=os.path.join(ROOT, "build/heldout"))
    parser.add_argument("--inspect", default=os.path.join(ROOT, "build/release/krd418-inspect"))
    parser.add_argument("--krd418", default=os.path.join(ROOT, "build/release/krd418"))
    parser.add_argument("--jobs", type=int, default=min(3, os.cpu_count() or 1))
    parser.add_argument("--out", help="also write the tables to this file")
    parser.add_argument("--details", help="write one JSON line a file here")
    parser.add_argument("--only", help="comma-separated families to score")
    options = parser.parse_args()
    helptext = subprocess.run([options.inspect, "--help"], capture_output=True, check=False)
    options.gate = ["--fail-on", "warning"] if b"--fail-on" in helptext.stdout + helptext.stderr else None
    with open(os.path.join(options.data, "manifest.jsonl"), encoding="utf-8") as file:
        entries = [json.loads(line) for line in file if line.strip()]
    if options.only:
        keep = set(options.only.split(","))
        entries = [e for e in entries if e["family"] in keep]

    def run(entry):
        with tempfile.TemporaryDirectory(prefix="heldout-") as scratch:
            judge = Judge(options.krd418, options.data, scratch)
            row = measure(entry, options, judge)
            row["ordinary"] = entry.get("ordinary")
            row["record_length_truth"] = entry.get("record_length")
            row["cut_truth"] = entry.get("cut_bytes")
            row["after_cut"] = entry.get("true", {}).get("line_after_cut")
            if entry.get("ordinary") and options.gate is None:
                plain = [options.inspect, os.path.join(options.data, entry["file"]),
                         os.path.join(scratch, "job-output.sjis"), *entry["truth"]]
                row["status_truth"] = subprocess.run(plain, capture_output=True,
                                                     check=False).returncode
            return row

    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        rows = list(pool.map(run, entries))
    text = tables(rows, options)
    header = ("# krd418-inspect on the held-out families\n\n`%s` on %d files.\n\n" % (
        "python3 bench/heldout/score.py " + " ".join(sys.argv[1:]), len(rows)))
    print(text)
    if options.out:
        with open(options.out, "w", encoding="utf-8") as file:
            file.write(header + text)
    if options.details:
        with open(options.details, "w", encoding="utf-8") as file:
            for row in rows:
                file.write(json.dumps(row, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
