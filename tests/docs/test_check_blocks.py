"""The block check's own rules: how shown output matches what a command
prints, and which blocks it refuses to leave unmarked."""

import pytest

import check_blocks
from check_blocks import Printed, matches


@pytest.mark.parametrize("shown, out, err, excerpt, expected", [
    ("a\nb\n", "a\nb\n", "", False, True),
    ("a\nb\n", "a\nb", "", False, True),                    # no newline at the end
    ("a\nb\n", "a\nc\n", "", False, False),
    ("a\n", "a\nb\n", "", False, False),                     # more printed than shown
    ("a\n...\nd\n", "a\nb\nc\nd\n", "", False, True),
    ("a\n...\nd\n", "a\nd\n", "", False, True),              # ... stands for no line too
    ("a\n   ...\nd\n", "a\nb\nd\n", "", False, True),        # indented ...
    ("a\n...\nd\n", "a\nb\nc\n", "", False, False),
    ("b\nc\n", "a\nb\nc\nd\n", "", True, True),               # an excerpt
    ("b\nd\n", "a\nb\nc\nd\n", "", True, False),
    ("candev: bad\n", "", "candev: bad\n", False, True),     # a message on stderr
    ("x\nnote\n", "x\n", "note\n", False, True),             # stdout, then stderr
    ("a.b\n", "axb\n", "", False, False),                    # text is literal
])
def test_shown_output_against_what_is_printed(shown, out, err, excerpt, expected):
    assert matches(shown, Printed(out, err), excerpt) == expected


def write_page(tmp_path, text):
    (tmp_path / "docs").mkdir()
    (tmp_path / "README.md").write_text(text)
    return check_blocks.read_blocks(tmp_path, "README.md")


@pytest.mark.parametrize("text, kind, argument, options", [
    ("<!-- run: sh -->\n```sh\ntrue\n```\n", "run", "sh", []),
    ("<!-- run: sh; bare -->\n```sh\ntrue\n```\n", "run", "sh", ["bare"]),
    ("<!-- run: console; first: a; b -->\n```\n$ x\n```\n", "run", "console", ["first: a; b"]),
    ("<!-- output of: candev demo; excerpt -->\n```\nx\n```\n", "output of", "candev demo", ["excerpt"]),
    ("<!-- run: sh; needs: tshark; first: a; b -->\n```sh\ntrue\n```\n", "run", "sh", ["needs: tshark", "first: a; b"]),
    ("<!-- output; excerpt -->\n```\nx\n```\n", "output", "", ["excerpt"]),
    ("```text\nx\n```\n", None, None, []),
])
def test_markers_are_read(tmp_path, text, kind, argument, options):
    (block,) = write_page(tmp_path, text)
    assert (block.kind, block.argument, block.options) == (kind, argument, options)


@pytest.mark.parametrize("text, message", [
    ("```sh\ntrue\n```\n", "without a <!--"),
    ("```\n$ candev frame 123#1122\n```\n", "without a <!--"),
    ("<!-- not run: -->\n```sh\ntrue\n```\n", "says why"),
    ("<!-- output -->\n```\nx\n```\n", "follows no run"),
    ("<!-- run: sh -->\n```sh\nexit 3\n```\n", "status 3"),
    ("<!-- run: console -->\n```\n$ echo a\nb\n```\n", "does not print what the page shows"),
    ("<!-- run: sh; needs: no-such-tool-here -->\n```sh\ntrue\n```\n<!-- output -->\n```\nx\n```\n"
     "<!-- run: sh -->\n```sh\nfalse\n```\n", "status 1"),
])
def test_blocks_that_are_refused(tmp_path, text, message):
    write_page(tmp_path, text)
    runner = check_blocks.Runner(tmp_path, tmp_path, "python3")
    (tmp_path / "scratch").mkdir()
    runner.check_page(tmp_path / "scratch", "README.md")
    assert len(runner.failures) == 1 and message in runner.failures[0], runner.failures


@pytest.mark.parametrize("link, broken", [
    ("[a](other.md)", False),
    ("[a](other.md#a-heading-with-code)", False),
    ("[a](other.md#a-heading-with-code-1)", False),           # the second heading of that name
    ("[a](#own-heading)", False),
    ("[a](https://example.org/none)", False),
    ("[a](missing.md)", True),
    ("[a](other.md#no-such-heading)", True),
    ("[a](#a-heading-with-code-2)", True),
])
def test_links_lead_somewhere(tmp_path, link, broken):
    (tmp_path / "other.md").write_text("# Title\n\n## A heading: with `code`\n\n## A heading: with `code`\n")
    (tmp_path / "README.md").write_text(f"## Own heading\n\n{link}\n\n```\n[b](missing.md)\n```\n")
    assert bool(check_blocks.broken_links(tmp_path, "README.md")) == broken
