import io

import pytest
from zelto_rl._progress import Progress


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_off_a_terminal_one_line_a_tenth_and_the_held_one_at_the_end():
    out = io.StringIO()
    progress = Progress(out, total=20)
    for done in range(1, 21):
        progress.status(f"{done}/20", done)
    progress.status("20/20 again", 20)
    progress.finish()
    lines = out.getvalue().splitlines()
    assert lines == ["1/20"] + [f"{done}/20" for done in range(2, 21, 2)] + ["20/20 again"]


@pytest.mark.parametrize("total", [0, None])
def test_off_a_terminal_without_a_total_to_divide_every_status_reaches_the_log(total):
    out = io.StringIO()
    progress = Progress(out, total=total)
    progress.status("a", 0)
    progress.status("b", 0)
    progress.finish()
    assert out.getvalue() == "a\nb\n"


def test_an_interval_holds_the_lines_of_a_short_run():
    out = io.StringIO()
    progress = Progress(out, interval=60.0)
    progress.status("held")
    progress.clear()
    assert out.getvalue() == ""


def test_on_a_terminal_the_status_is_rewritten_padded_then_cleared_or_kept():
    out = Terminal()
    progress = Progress(out, total=4)
    progress.status("long text", 1)
    progress.status("short", 2)
    progress.clear()
    progress.status("kept", 3)
    progress.finish()
    assert out.getvalue() == "\rlong text\rshort    \r     \r\rkept\n"


def test_a_disabled_display_writes_no_status():
    out = Terminal()
    progress = Progress(out, enabled=False)
    progress.status("hidden")
    progress.finish()
    assert out.getvalue() == ""


@pytest.mark.parametrize("done, bar", [(0, "[....]"), (2, "[##..]"), (4, "[####]")])
def test_bar(done, bar):
    assert Progress(io.StringIO(), total=4).bar(done, width=4) == bar
