"""What the check scripts (tests/man/check_man.py, tests/readme/check_readme.py,
tests/docs/check_examples.py, tests/docs/check_prose.py,
tests/docs/check_links.py, tests/windows/check_pe.py,
tests/windows/check_zip.py) gather and how they
end: each failure on a line of its own, then one line that sums them up,
and exit status 1 when anything failed."""

failures = []
notes = []


def check(ok, what):
    if not ok:
        failures.append(what)


def report(name, failure_prefix="FAIL:"):
    """Prints the notes, the failures and the summary line of the check
    `name`; gives the exit status."""
    for note in notes:
        print(note)
    for failure in failures:
        print(f"{failure_prefix} {failure}")
    print(f"{name}: {'ok' if not failures else f'{len(failures)} failed'}")
    return 1 if failures else 0
