#!/usr/bin/env python3
"""Runs the code blocks of README.md and docs/*.md and compares what they print.

A block says what it is with one HTML comment on the line right above its
opening fence (GitHub shows none of it):

  <!-- run: sh -->            a shell script (sh -e); it must end with status 0
  <!-- run: python -->        a Python script (this interpreter); status 0
  <!-- output -->             what the run block just before it prints
  <!-- run: console -->       each line `$ COMMAND` is run by sh; the lines after
                              it, up to the next `$ `, are what it prints. A
                              command shown without output must end with status
                              0; one shown with output is held to that output
  <!-- output of: COMMAND --> what COMMAND prints; status 0
  <!-- compile: host -->      a whole host program, built against libcandev
  <!-- compile: test -->      a GoogleTest file, built against libcandev and the
                              virtual instrument, and run as a test
  <!-- compile: fragment -->  statements, built inside a function that has
                              `ICANDevice* device`, `const uint8_t* frame` and a
                              `MyPort` class in reach (its #include lines go on
                              top of the file), and run as a test on a started
                              device of the virtual instrument, asserts on
  <!-- not run: REASON -->    a block no test runs (it builds the tree, takes
                              minutes or needs hardware), and why

Options follow a `;`:
  excerpt          the output shown is a part of what is printed, from
                   anywhere in it
  needs: TOOL ...  the block is left out, and says so, where one of these
                   programs is not installed (as the tests of the files read
                   by the field's tools are)
  bare             PATH and PYTHONPATH without the built tool and module: the
                   block puts them there itself
  first: COMMAND   run quietly before the block, to make a file it reads; the
                   last option, it takes the rest of the comment

Shown output is held to what the command writes on standard output, or on
standard output followed by standard error (a message, a warning, a note of
the file written). A line that is `...` (indent allowed) stands for any
number of lines. A block whose fence says sh, bash, console, cpp or python,
or whose first line starts with `$ `, must carry one of these comments.
Links of a page to files and headings of the tree must lead somewhere.

Every block runs in a scratch folder of its page, in page order, so a block
may read what an earlier one of its page wrote. The folder holds `docs/` (a
copy of the source tree's non-Markdown files there), `scripts/` (a link to
the source tree's) and `build/native` (a link to the build tree), so the
pages' commands run as pasted without writing into the source tree.

C++ blocks are built by CMake: `--emit DIR` writes them there as source
files with `blocks.cmake` naming each (the configure step runs it); the
check then holds the written files to the pages, so a stale build fails.
"""

import argparse
import difflib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

RUNNABLE_LANGUAGES = {"sh", "bash", "shell", "console", "cpp", "c++", "python", "py"}
MARKER = re.compile(r"^<!--\s*(run|output of|output|compile|not run)\s*([:;].*?)?\s*-->$")
TIMEOUT_SECONDS = 120

FRAGMENT_PRELUDE = """#undef NDEBUG  // the fragments' asserts hold in every build
#include <cassert>
#include <cstdint>
#include <cstring>

#include "candev/can_device.h"
#include "candev/frame_image.h"
#include "candev/port_protocol.h"
#include "candev/received_record.h"
#include "simulator/virtual_instrument.h"
"""

FRAGMENT_CONTEXT = """
// The host's own port, as in the README's host.
class MyPort final : public IDevicePort {
public:
    int32_t QueryStatus(uint32_t* status) override { *status = 0; return 1; }
    int32_t WriteBlock(uint32_t, const uint32_t*) override { return 1; }
    int32_t ReadBlock(uint32_t, uint32_t*) override { return 1; }
    int32_t Transfer(TransferDescriptor*) override { return 1; }
};

void DocumentedFragment(ICANDevice* device, const uint8_t* frame) {
    (void)device;
    (void)frame;
    {
"""


FRAGMENT_MAIN = """
// The fragment runs against a started device on the virtual instrument.
int main() {
    candev::sim::VirtualInstrument instrument;
    ICANDevice* device = CreateCANDevice(&instrument);
    assert(device != nullptr && device->SetTiming(0x1C00, 100000000) != 0 && device->Start() != 0);
    const uint8_t frame[kFrameImageSize] = {0x02, 0x23, 0x01, 0x11, 0x22};
    DocumentedFragment(device, frame);
    device->Release();
    return 0;
}
"""


class Block:
    def __init__(self, page, line, language, text, kind, argument, options):
        self.page = page          # path relative to the source tree
        self.line = line          # line of the opening fence, from 1
        self.language = language
        self.text = text
        self.kind = kind          # run, output, output of, compile, not run, or None
        self.argument = argument
        self.options = options
        self.ordinal = None       # its place among the page's compile blocks

    def where(self):
        return f"{self.page}:{self.line}"

    def option(self, name):
        for option in self.options:
            if option == name or option.startswith(name + ":"):
                return option[len(name) + 1:].strip() if ":" in option else True
        return None


def read_blocks(source, page):
    lines = (source / page).read_text(encoding="utf-8").split("\n")
    blocks = []
    index = 0
    while index < len(lines):
        line = lines[index]
        if not line.startswith("```"):
            index += 1
            continue
        language = line[3:].strip()
        end = index + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        if end == len(lines):
            raise SystemExit(f"{page}:{index + 1}: a code block that never closes")
        kind = argument = None
        options = []
        above = lines[index - 1] if index > 0 else ""
        marker = MARKER.match(above)
        if marker:
            kind = marker.group(1)
            text, first = (marker.group(2) or "").removeprefix(":"), None
            if "; first:" in text:
                text, first = text.split("; first:", 1)
            parts = [part.strip() for part in text.split(";")]
            argument, options = parts[0], [part for part in parts[1:] if part]
            if first is not None:
                options.append("first: " + first.strip())
        elif above.startswith("<!--"):
            raise SystemExit(f"{page}:{index}: not a block comment this check knows: {above}")
        text = "\n".join(lines[index + 1:end]) + "\n"
        blocks.append(Block(page, index + 1, language, text, kind, argument, options))
        index = end + 1
    for ordinal, block in enumerate(block for block in blocks if block.kind == "compile"):
        block.ordinal = ordinal + 1
    return blocks


def pages_of(source):
    return ["README.md"] + sorted(str(path.relative_to(source)) for path in (source / "docs").glob("*.md"))


def emitted_name(block):
    """The page and the block's place among the page's C++ blocks, so that
    the targets and tests keep their names while the text around them moves."""
    stem = re.sub(r"[^A-Za-z0-9]+", "_", pathlib.Path(block.page).stem).strip("_").lower()
    return f"{stem}_{block.ordinal}"


def emitted_source(block):
    """The C++ file CMake builds for a compile block."""
    line_directive = f'#line {block.line + 1} "{block.page}"\n'
    if block.argument in ("host", "test"):
        return line_directive + block.text
    body = [line for line in block.text.split("\n") if not line.startswith("#include")]
    includes = [line for line in block.text.split("\n") if line.startswith("#include")]
    return (FRAGMENT_PRELUDE + "\n".join(includes) + "\n" + FRAGMENT_CONTEXT + line_directive +
            "\n".join(body) + "\n    }\n}\n" + FRAGMENT_MAIN)


def compile_blocks(source):
    found = []
    for page in pages_of(source):
        for block in read_blocks(source, page):
            if block.kind == "compile":
                if block.argument not in ("host", "test", "fragment"):
                    raise SystemExit(f"{block.where()}: compile: host, test or fragment, not {block.argument!r}")
                found.append(block)
    return found


def emit(source, folder):
    folder.mkdir(parents=True, exist_ok=True)
    entries = []
    for block in compile_blocks(source):
        name = emitted_name(block)
        write_if_changed(folder / f"{name}.cpp", emitted_source(block))
        entries.append(f"{block.argument}|{name}|{folder / (name + '.cpp')}")
    current = {entry.split("|")[1] + ".cpp" for entry in entries}
    for stale in folder.glob("*.cpp"):
        if stale.name not in current:
            stale.unlink()
    write_if_changed(folder / "blocks.cmake",
                     "set(CANDEV_DOC_BLOCKS\n" + "".join(f'  "{entry}"\n' for entry in entries) + ")\n")


def write_if_changed(path, text):
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def pattern_of(shown, excerpt):
    parts = ["(?:[^\\n]*\\n)*?"] if excerpt else []
    for line in shown.split("\n")[:-1]:
        parts.append("(?:[^\\n]*\\n)*?" if line.strip() == "..." else re.escape(line) + "\\n")
    if excerpt:
        parts.append("(?:[^\\n]*\\n)*")
    return re.compile("".join(parts))


LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    found, counts = set(), {}
    fenced = False
    for line in path.read_text(encoding="utf-8").split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            base = slug(line.lstrip("#"))
            count = counts.get(base, 0)
            counts[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def broken_links(source, page):
    """Links of a page to files or headings of the tree that are not there."""
    broken = []
    fenced = False
    for number, line in enumerate((source / page).read_text(encoding="utf-8").split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            path = (source / page).parent / file if file else source / page
            if not path.exists():
                broken.append(f"{page}:{number}: {target}: no such file")
            elif anchor and path.suffix == ".md" and anchor not in anchors(path):
                broken.append(f"{page}:{number}: {target}: no such heading")
    return broken


class Printed:
    """What a command wrote: shown output is held to its standard output, or
    to its standard output followed by its standard error (a message, a
    warning, a note of the file it wrote)."""

    def __init__(self, out, err):
        self.out = out
        self.err = err

    def candidates(self):
        return [self.out, ended(self.out) + self.err]

    def __str__(self):
        return ended(self.out) + self.err


def ended(text):
    return text + "\n" if text and not text.endswith("\n") else text


def matches(shown, printed, excerpt=False):
    pattern = pattern_of(shown, excerpt)
    return any(pattern.fullmatch(ended(text)) is not None for text in printed.candidates())


class Runner:
    """Runs the pages' blocks in scratch folders and gathers what failed."""

    def __init__(self, source, build, python, emitted=None, without_python=False):
        self.source = source
        self.build = build
        self.python = python
        self.emitted = emitted                 # where CMake's copies of the C++ blocks are
        self.without_python = without_python   # the build has no Python module
        self.failures = []
        self.ran = 0

    def environment(self, bare):
        env = dict(os.environ)
        own = {str(self.build / "bin"), str(self.build / "python")}
        path = [entry for entry in env.get("PATH", "").split(":") if entry and entry not in own]
        python_path = [entry for entry in env.get("PYTHONPATH", "").split(":") if entry and entry not in own]
        if not bare:
            path.insert(0, str(self.build / "bin"))
            python_path.insert(0, str(self.build / "python"))
        env["PATH"] = ":".join(path)
        env["PYTHONPATH"] = ":".join(python_path)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env.pop("CANDEV_UPDATE_GOLDEN", None)
        return env

    def scratch(self, root, page):
        folder = root / re.sub(r"[^A-Za-z0-9]+", "_", page)
        folder.mkdir()
        docs = folder / "docs"
        docs.mkdir()
        for path in (self.source / "docs").iterdir():
            if path.is_file() and path.suffix != ".md":
                shutil.copy(path, docs / path.name)
        (folder / "scripts").symlink_to(self.source / "scripts")
        (folder / "build").mkdir()
        (folder / "build" / "native").symlink_to(self.build)
        return folder

    def run(self, block, command, folder, shell=True):
        env = self.environment(bool(block.option("bare")))
        first = block.option("first")
        if first:
            done = subprocess.run(first, shell=True, cwd=folder, env=env, capture_output=True, text=True,
                                  timeout=TIMEOUT_SECONDS)
            if done.returncode != 0:
                self.fail(block, f"`first: {first}` ended with status {done.returncode}:\n{done.stderr}")
        self.ran += 1
        try:
            done = subprocess.run(command, shell=shell, cwd=folder, env=env, capture_output=True, text=True,
                                  errors="replace", timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(block, f"still running after {TIMEOUT_SECONDS} s: {command}")
            return 124, Printed("", "")
        return done.returncode, Printed(done.stdout, done.stderr)

    def fail(self, block, message):
        self.failures.append(f"{block.where()}: {message}")

    def compare(self, block, shown, output, what, excerpt=False):
        if not matches(shown, output, excerpt):
            diff = "".join(difflib.unified_diff(shown.splitlines(True), str(output).splitlines(True),
                                                "shown", "printed", n=2))
            lines = diff.splitlines(True)
            if len(lines) > 60:
                diff = "".join(lines[:60]) + f"... ({len(lines) - 60} more lines of difference)\n"
            self.fail(block, f"{what} does not print what the page shows:\n{diff}")

    def check_page(self, root, page):
        self.failures.extend(broken_links(self.source, page))
        blocks = read_blocks(self.source, page)
        folder = self.scratch(root, page)
        last_output = None   # (block, output) of the last run: sh or run: python block
        skipped = False      # that block was left out
        for block in blocks:
            runnable = block.language in RUNNABLE_LANGUAGES or block.text.startswith("$ ")
            if block.kind is None:
                if runnable:
                    self.fail(block, "a runnable block without a <!-- run/compile/not run --> comment above it")
                continue
            if block.kind == "not run":
                if not block.argument:
                    self.fail(block, "<!-- not run: ... --> says why")
                continue
            if block.kind == "compile":
                self.check_emitted(block)
                continue
            if block.kind == "output":
                if skipped:
                    skipped = False
                elif last_output is None:
                    self.fail(block, "<!-- output --> follows no run: sh or run: python block")
                else:
                    self.compare(last_output[0], block.text, last_output[1], "the block before it",
                                 bool(block.option("excerpt")))
                last_output = None
                continue
            last_output = None
            skipped = False
            missing = [tool for tool in str(block.option("needs") or "").split() if shutil.which(tool) is None]
            if missing:
                print(f"{block.where()}: left out: {', '.join(missing)} not installed")
                skipped = True
                continue
            if block.kind == "output of":
                status, output = self.run(block, block.argument, folder)
                if status != 0:
                    self.fail(block, f"`{block.argument}` ended with status {status}:\n{str(output)[-2000:]}")
                self.compare(block, block.text, output, f"`{block.argument}`", bool(block.option("excerpt")))
            elif block.argument == "sh":
                status, output = self.run(block, ["sh", "-e", "-c", block.text], folder, shell=False)
                if status != 0:
                    self.fail(block, f"the script ended with status {status}:\n{str(output)[-2000:]}")
                last_output = (block, output)
            elif block.argument == "python" and self.without_python:
                print(f"{block.where()}: left out: this build has no Python module")
                skipped = True
                continue
            elif block.argument == "python":
                status, output = self.run(block, [self.python, "-c", block.text], folder, shell=False)
                if status != 0:
                    self.fail(block, f"the script ended with status {status}:\n{str(output)[-2000:]}")
                last_output = (block, output)
            elif block.argument == "console":
                self.check_console(block, folder)
            else:
                self.fail(block, f"run: sh, python or console, not {block.argument!r}")

    def check_console(self, block, folder):
        commands = []
        for line in block.text.split("\n")[:-1]:
            if line.startswith("$ "):
                commands.append([line[2:], ""])
            elif commands:
                commands[-1][1] += line + "\n"
            else:
                self.fail(block, "a console block starts with `$ COMMAND`")
                return
        for command, shown in commands:
            status, output = self.run(block, command, folder)
            if shown:
                self.compare(block, shown, output, f"`{command}`")
            elif status != 0:
                self.fail(block, f"`{command}` ended with status {status}:\n{str(output)[-2000:]}")

    def check_emitted(self, block):
        if self.emitted is None:
            return
        path = self.emitted / f"{emitted_name(block)}.cpp"
        if not path.exists() or path.read_text(encoding="utf-8") != emitted_source(block):
            self.fail(block, f"the built copy {path} is not this block: build the tree again")



def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", type=pathlib.Path, required=True, help="the source tree")
    parser.add_argument("--build", type=pathlib.Path, help="the build tree (bin/candev, python/)")
    parser.add_argument("--emit", type=pathlib.Path, help="write the C++ blocks here and stop")
    parser.add_argument("--emitted", type=pathlib.Path, help="where the C++ blocks were written")
    parser.add_argument("--python-module", choices=("0", "1"), default="1",
                        help="0: this build has no Python module; its blocks are left out, each named")
    parser.add_argument("pages", nargs="*", help="pages to run (default: README.md and docs/*.md)")
    arguments = parser.parse_args()
    source = arguments.source.resolve()
    if arguments.emit:
        emit(source, arguments.emit)
        return 0
    if arguments.build is None:
        parser.error("--build is needed to run the blocks")
    runner = Runner(source, arguments.build.resolve(), sys.executable, arguments.emitted,
                    arguments.python_module == "0")
    with tempfile.TemporaryDirectory(prefix="candev-docs-") as root:
        for page in arguments.pages or pages_of(source):
            runner.check_page(pathlib.Path(root), page)
    for failure in runner.failures:
        print(failure, file=sys.stderr)
    print(f"{runner.ran} commands and scripts run, {len(runner.failures)} failures")
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
