#!/usr/bin/env python3
"""Runs the shell examples of the documentation and compares what they print
with what the page shows. scripts/check-docs.sh is the entry; see there.

A page's examples are its indented code blocks, its fenced blocks tagged sh,
shell, bash or console, its untagged fenced blocks that hold a `$ ` prompt,
and, in a manual page, its .EX/.EE and .nf/.fi blocks. Other fenced blocks
(c, asm, text, ...) are not shell. Comment lines right before a block say
what to do with it:

  <!-- not run: REASON -->        (.\\" not run: REASON in a manual page)
      the block is not run; the reason is printed. A reason holding
      ".ci/run runs it" must be true: every command of the block is a line
      of .ci/run.
  <!-- file: NAME -->
      the block is written to NAME in the page's folder, for the examples
      after it (a C program they compile, say); it is not run itself.
  <!-- wrapped -->
      the output shown is wrapped to fit the page: line breaks and runs of
      spaces do not count when it is compared.

Any other block is run. In a block with `$ ` prompts, each command runs and
what it prints (standard output and error together) must be the lines
shown under it, where `...` in a shown line stands for any text (paths,
times) and the page's HOME prints as `~`. A block without prompts is a
script whose output is not shown; each of its commands must succeed. Each page runs in a fresh copy of the tree in the state the
Quick start leaves (BUILD as ./build, tune.pk packed), its own HOME, one
shell session from its first example to its last (`cd`, `export` carry
over); a manual page's examples run with the programs installed under
~/.local and on PATH, as the README's install gives them.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120
SHELL_TAGS = {"sh", "shell", "bash", "console"}
PAGES = ("README.md", "docs/*.md", "docs/*.1", "players/README.md", "players/*/README.md")


class Block:
    def __init__(self, page, line, text, marks, prompted):
        self.page, self.line, self.text, self.marks = page, line, text, marks
        self.prompted = prompted

    def where(self):
        return f"{self.page}:{self.line}"


def marks_before(lines, index, comment):
    """The comment lines directly above lines[index] (blank lines between
    are allowed), as a list of their texts."""
    marks = []
    i = index - 1
    while i >= 0 and not lines[i].strip():
        i -= 1
    while i >= 0:
        m = comment(lines[i])
        if m is None:
            break
        marks.insert(0, m)
        i -= 1
    return marks


def md_comment(line):
    m = re.fullmatch(r"\s*<!--\s*(.*?)\s*-->\s*", line)
    return m.group(1) if m else None


LIST_ITEM = re.compile(r"^(\s*)([-*+]|\d+[.)])(\s+)")


def markdown_blocks(page, text):
    lines = text.split("\n")
    blocks = []
    ctx = 0  # the content indent of the list item we are in
    prev_blank = True
    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.lstrip(" ")
        indent = len(line) - len(stripped)
        fence = re.match(r"^(\s*)(```+|~~~+)\s*([\w+-]*)", line)
        if fence and indent < ctx + 4:
            mark, tag = fence.group(2), fence.group(3).lower()
            body = []
            j = i + 1
            while j < len(lines) and not lines[j].strip().startswith(mark):
                body.append(lines[j][len(fence.group(1)):] if lines[j].startswith(fence.group(1))
                            else lines[j].lstrip())
                j += 1
            prompted = any(b.startswith("$ ") for b in body)
            marks = marks_before(lines, i, md_comment)
            if (tag in SHELL_TAGS or (not tag and prompted)
                    or any(m.startswith("file:") for m in marks)):
                blocks.append(Block(page, i + 1, body, marks, prompted))
            i = j + 1
            prev_blank = False
            continue
        if not stripped or md_comment(line) is not None:
            # A comment line ends like a blank one: a code block may follow.
            prev_blank = True
            i += 1
            continue
        if prev_blank and indent >= ctx + 4:
            body = []
            j = i
            while j < len(lines) and (not lines[j].strip() or
                                      len(lines[j]) - len(lines[j].lstrip(" ")) >= ctx + 4):
                body.append(lines[j][ctx + 4:])
                j += 1
            while body and not body[-1].strip():
                body.pop()
            prompted = any(b.startswith("$ ") for b in body)
            blocks.append(Block(page, i + 1, body, marks_before(lines, i, md_comment), prompted))
            i = j
            prev_blank = True
            continue
        item = LIST_ITEM.match(line)
        if item:
            ctx = len(item.group(1)) + len(item.group(2)) + len(item.group(3))
        elif prev_blank and indent < ctx:
            ctx = 0
        prev_blank = False
        i += 1
    return blocks


def roff_comment(line):
    m = re.fullmatch(r'\.\s*\\"\s*(.*?)\s*', line)
    return m.group(1) if m else None


def unroff(line):
    out = line.replace("\\&", "")
    for code, char in (("\\(aq", "'"), ("\\(dq", '"'), ("\\(ha", "^"), ("\\(ti", "~"),
                       ("\\(em", "--"), ("\\(en", "-"), ("\\(mu", "x"), ("\\(bu", "*")):
        out = out.replace(code, char)
    out = re.sub(r"\\f[BIRP]", "", out)
    out = out.replace("\\-", "-").replace("\\e", "\\").replace("\\\\", "\\")
    return out


def man_blocks(page, text):
    lines = text.split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        if lines[i] in (".EX", ".nf"):
            end = ".EE" if lines[i] == ".EX" else ".fi"
            body = []
            j = i + 1
            while j < len(lines) and lines[j] != end:
                if not lines[j].startswith((".", "'")):
                    body.append(unroff(lines[j]))
                j += 1
            prompted = any(b.startswith("$ ") for b in body)
            blocks.append(Block(page, i + 1, body, marks_before(lines, i, roff_comment), prompted))
            i = j
        i += 1
    return blocks


def commands_of(block, prompts=True):
    """[(command, shown output lines)] of a prompted block; one script for
    a block without prompts (or for any block, prompts=False)."""
    if not block.prompted or not prompts:
        return [("set -e\n" + "\n".join(block.text), None)]
    steps = []
    lines = list(block.text)
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            raise ValueError(f"{block.where()}: output before the first command: {line!r}")
        command = [line[2:]]
        while command[-1].endswith("\\") and i + 1 < len(lines):
            i += 1
            command.append(lines[i].lstrip("> ") if lines[i].startswith("> ") else lines[i])
        shown = []
        while i + 1 < len(lines) and not lines[i + 1].startswith("$ "):
            i += 1
            shown.append(lines[i])
        while shown and not shown[-1].strip():
            shown.pop()
        steps.append(("\n".join(command), shown))
        i += 1
    return steps


def matches(shown, actual, wrapped):
    if wrapped:
        shown = [" ".join(" ".join(shown).split())]
        actual = [" ".join(" ".join(actual).split())]
    if len(shown) != len(actual):
        return False
    for s, a in zip(shown, actual):
        pattern = ".*".join(re.escape(part) for part in s.rstrip().split("..."))
        if not re.fullmatch(pattern, a.rstrip()):
            return False
    return True


class Session:
    """One shell session of a page: each command runs in bash, its working
    folder and exported variables carried to the next."""

    def __init__(self, folder, home, env):
        self.state = os.path.join(home, ".docs-session")
        os.makedirs(self.state, exist_ok=True)
        self.env = env
        self.home = home
        with open(os.path.join(self.state, "env"), "w") as f:
            f.write("")
        with open(os.path.join(self.state, "pwd"), "w") as f:
            f.write(folder)

    def run(self, command):
        state = self.state
        script = (f'cd "$(cat {state}/pwd)" && . {state}/env\n'
                  f'{command}\n'
                  f'status=$?\n'
                  f'export -p | grep -vE "^declare -x (PWD|OLDPWD|SHLVL|_)=" >{state}/env\n'
                  f'pwd >{state}/pwd\n'
                  f'exit $status\n')
        try:
            done = subprocess.run(["bash", "-c", script], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return 124, [f"(no end after {TIMEOUT} s)"]
        text = done.stdout.decode("utf-8", "replace").replace(self.home, "~")
        out = [line.rstrip() for line in text.split("\n")]
        while out and not out[-1]:
            out.pop()
        return done.returncode, out


def ci_lines(root):
    with open(os.path.join(root, ".ci/run")) as f:
        return {" ".join(line.split()) for line in f}


def copy_build(build, dest):
    """./build for a page: the build's top-level files (programs, libraries,
    the install and package scripts) and every cmake_install.cmake, linked
    where they can be, so that no example writes into BUILD itself."""
    for folder, dirs, files in os.walk(build):
        rel = os.path.relpath(folder, build)
        for name in files:
            if rel != "." and name != "cmake_install.cmake":
                continue
            target = os.path.join(dest, rel, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            try:
                os.link(os.path.join(folder, name), target)
            except OSError:
                shutil.copy2(os.path.join(folder, name), target)
        dirs[:] = [d for d in dirs if d != "CMakeFiles" and not d.startswith("_CPack")]


def prepare(root, build, work, installed):
    """A fresh copy of the tree in the state the Quick start leaves."""
    tree = os.path.join(work, "tree")
    home = os.path.join(work, "home")
    os.makedirs(home)
    # The tracked files, and new ones not yet committed (a fresh clone in CI
    # has only the first).
    files = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                            "--exclude-standard"], check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in files:
        if name and os.path.lexists(os.path.join(root, name)):
            dest = os.path.join(tree, name)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy2(os.path.join(root, name), dest, follow_symlinks=False)
    copy_build(build, os.path.join(tree, "build"))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VORNAL_") and k not in ("CDPATH", "BASH_ENV", "ENV")}
    env.update(HOME=home, LC_ALL="C.UTF-8", TERM="dumb", COLUMNS="80")
    env.pop("LANG", None)
    subprocess.run(["./build/vornal", "examples/tune-lha.ym", "tune.pk"], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL)
    if installed:
        prefix = os.path.join(home, ".local")
        subprocess.run(["cmake", "--install", "build", "--prefix", prefix], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env["PATH"]
    return tree, home, env


def check_page(root, build, page, work):
    failures = []
    notes = []
    path = os.path.join(root, page)
    with open(path) as f:
        text = f.read()
    is_man = page.endswith(".1")
    blocks = man_blocks(page, text) if is_man else markdown_blocks(page, text)
    if not blocks:
        return failures, notes, 0
    tree, home, env = prepare(root, build, work, installed=is_man)
    session = Session(tree, home, env)
    ran = 0
    ci = None
    for block in blocks:
        reason = next((m[len("not run:"):].strip() for m in block.marks
                       if m.startswith("not run:")), None)
        file_name = next((m[len("file:"):].strip() for m in block.marks
                          if m.startswith("file:")), None)
        wrapped = "wrapped" in block.marks
        if reason is not None:
            if not reason:
                failures.append(f"{block.where()}: 'not run' without a reason")
            elif ".ci/run runs it" in reason:
                ci = ci if ci is not None else ci_lines(root)
                for command, _ in commands_of(block, prompts=False):
                    for line in command.split("\n"):
                        if line.strip() and line != "set -e" and " ".join(line.split()) not in ci:
                            failures.append(f"{block.where()}: says .ci/run runs it, but .ci/run "
                                            f"has no line {line.strip()!r}")
            notes.append(f"{block.where()}: not run: {reason}")
            continue
        if file_name is not None:
            with open(os.path.join(session_cwd(session), file_name), "w") as f:
                f.write("\n".join(block.text) + "\n")
            continue
        try:
            steps = commands_of(block)
        except ValueError as e:
            failures.append(str(e))
            continue
        for command, shown in steps:
            started = time.monotonic()
            status, out = session.run(command)
            ran += 1
            took = time.monotonic() - started
            first = next(line for line in command.split("\n") if line != "set -e")
            if status != 0:
                failures.append(f"{block.where()}: `{first}` failed (status {status}):\n    "
                                + "\n    ".join(out[-15:]))
                # What follows on the page builds on it.
                notes.append(f"{block.where()}: the rest of the page not run after this failure")
                return failures, notes, ran
            elif shown is not None and not matches(shown, out, wrapped):
                failures.append(f"{block.where()}: `{first}` printed\n    " + "\n    ".join(out)
                                + "\n  where the page shows\n    " + "\n    ".join(shown))
            if took > 20:
                notes.append(f"{block.where()}: `{first}` took {took:.0f} s")
    return failures, notes, ran


def session_cwd(session):
    with open(os.path.join(session.state, "pwd")) as f:
        return f.read().strip()


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: check_docs.py BUILD [PAGE...]")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1])
    pages = sys.argv[2:]
    if not pages:
        pages = sorted(os.path.relpath(p, root) for pattern in PAGES
                       for p in glob.glob(os.path.join(root, pattern)))
    all_failures = []
    total = 0
    with tempfile.TemporaryDirectory(prefix="vornal-docs-") as work:
        for n, page in enumerate(pages):
            started = time.monotonic()
            failures, notes, ran = check_page(root, build, page, os.path.join(work, str(n)))
            total += ran
            for note in notes:
                print(f"  {note}")
            state = "FAILED" if failures else "ok"
            print(f"{page}: {ran} commands run, {state} ({time.monotonic() - started:.1f} s)")
            for failure in failures:
                print(f"FAILED {failure}")
            all_failures += failures
    print(f"docs: {total} commands run, {len(all_failures)} failures")
    sys.exit(1 if all_failures else 0)


if __name__ == "__main__":
    main()
