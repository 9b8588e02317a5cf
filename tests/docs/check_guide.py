#!/usr/bin/env python3
"""Runs every example of the language guide and compares what it shows.

An example is a ```qz block. The ```go block that follows it shows the text
that qz2go writes after the file's fixed header; an optional ```stderr block
after that shows standard error, with the date and time of log lines as
"<time>". Each example is translated as `qz2go -pos example.z`.

    check_guide.py QZ2GO GUIDE.md            compare; exit 1 on any difference
    check_guide.py QZ2GO GUIDE.md --update   rewrite the shown output from real runs
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HEADER_LINES = 7  # the fixed header of every output file
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ", re.M)
FENCE = re.compile(r"^```(\w*)\s*$")


def blocks(lines):
    """(language, first line index, end line index) of every fenced block."""
    found, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and lines[j].rstrip("\n") != "```":
            j += 1
        if j == len(lines):
            sys.exit(f"line {i + 1}: block never closed")
        found.append((m.group(1), i + 1, j))
        i = j + 1
    return found


def run(qz2go, source, tmp):
    src = Path(tmp) / "example.z"
    src.write_text(source)
    out = Path(tmp) / "example.go"
    out.unlink(missing_ok=True)
    done = subprocess.run([qz2go, "-pos", "example.z"], cwd=tmp, capture_output=True, text=True)
    text = out.read_text() if out.exists() else ""
    generated = "".join(text.splitlines(keepends=True)[HEADER_LINES:])
    return generated, STAMP.sub("<time> ", done.stderr)


def main():
    qz2go, guide = str(Path(sys.argv[1]).resolve()), Path(sys.argv[2])
    update = sys.argv[3:] == ["--update"]
    lines = guide.read_text().splitlines(keepends=True)
    found = blocks(lines)
    replacements, failures, examples = [], 0, 0
    with tempfile.TemporaryDirectory() as tmp:
        for k, (lang, start, end) in enumerate(found):
            if lang != "qz":
                continue
            examples += 1
            source = "".join(lines[start:end])
            shown = {}
            for lang2, s2, e2 in found[k + 1:k + 3]:
                # Only blocks right after the example (blank lines between) belong to it.
                if lang2 not in ("go", "stderr") or lang2 in shown:
                    break
                shown[lang2] = (s2, e2)
            if "go" not in shown:
                print(f"{guide}:{start}: example without a ```go block after it")
                failures += 1
                continue
            generated, stderr = run(qz2go, source, tmp)
            want = {"go": generated + ("\n" if generated else ""), "stderr": stderr}
            differs = False
            for lang2, (s2, e2) in shown.items():
                got = "".join(lines[s2:e2])
                if got != want[lang2]:
                    differs = True
                    print(f"{guide}:{s2}: the {lang2} block of the example at line {start} "
                          f"differs\n--- shown:\n{got}--- qz2go:\n{want[lang2]}")
                    replacements.append((s2, e2, want[lang2]))
            failures += differs
    if update:
        for s2, e2, text in sorted(replacements, reverse=True):
            lines[s2:e2] = [text] if text else []
        guide.write_text("".join(lines))
        print(f"updated {len(replacements)} blocks")
        return 0
    if examples == 0:
        print("no examples found")
        return 1
    print(f"{examples - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
