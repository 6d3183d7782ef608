"""Output files of the `dederir` tool: written whole or not at all.

Every writer (--residuals, --model-out, --output) goes through one routine;
these tests drive it through the tool.  A reader of the path must see the old
file or a complete new one, never a torn mixture of two runs, never an empty
leftover; what is not a regular file (a symbolic link, a FIFO, a device) is
written through and stays what it was; a user's own NAME.partial is left
alone; the mode of a replaced file is kept.
"""
import json
import os
import pathlib
import resource
import shutil
import signal
import stat
import subprocess
import threading

import numpy as np
import pytest

CLI = os.environ.get("DEDERIR_CLI", "dederir")

# 400 observations of two series; the residual file is about 16 KB.
rng = np.random.default_rng(7)
DATA = "y1,y2\n" + "".join("%r,%r\n" % (a, b) for a, b in rng.standard_normal((400, 2)))
MODEL = {"ar": [[[0.5, 0.1], [0.0, 0.3]]], "cov": [[1.0, 0.3], [0.3, 2.0]]}


def run(*args, cwd, **kw):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True, timeout=60, **kw)


def loglik(out, cwd, model="model.json", **kw):
    return run("loglik", "--data", "data.csv", "--model", model, "--residuals", str(out),
               cwd=cwd, **kw)


@pytest.fixture
def work(tmp_path):
    (tmp_path / "data.csv").write_text(DATA)
    (tmp_path / "model.json").write_text(json.dumps(MODEL))
    return tmp_path


@pytest.fixture
def expected(work):
    """The residual file of the fixture's model, written into a fresh path."""
    r = loglik("reference.csv", work)
    assert r.returncode == 0, r.stderr
    text = (work / "reference.csv").read_text()
    (work / "reference.csv").unlink()
    assert text.startswith("y1,y2\n") and text.count("\n") == 401
    return text


def leftovers(folder):
    """Files a writer may have left next to its target."""
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".tmp") or p.name.startswith("."))


def test_new_file_gets_the_umask_mode(work, expected):
    old = os.umask(0o027)
    try:
        r = loglik("out.csv", work)
    finally:
        os.umask(old)
    assert r.returncode == 0, r.stderr
    assert (work / "out.csv").read_text() == expected
    assert stat.S_IMODE((work / "out.csv").stat().st_mode) == 0o640
    assert leftovers(work) == []


def test_replaced_file_keeps_its_mode_and_the_users_partial_file(work, expected):
    out = work / "out.csv"
    out.write_text("old\n")
    out.chmod(0o604)
    (work / "out.csv.partial").write_text("the user's own\n")
    (work / "out.csv.tmp").write_text("also the user's\n")
    r = loglik("out.csv", work)
    assert r.returncode == 0, r.stderr
    assert out.read_text() == expected
    assert stat.S_IMODE(out.stat().st_mode) == 0o604
    assert (work / "out.csv.partial").read_text() == "the user's own\n"
    assert (work / "out.csv.tmp").read_text() == "also the user's\n"


# Symbolic links: (id, where the link points, relative to the work folder).
LINKS = [
    ("to a file", "target.csv"),
    ("to a file in another folder", "sub/target.csv"),
    ("dangling", "sub/new.csv"),
    ("to a link to a file", "link2"),
]


@pytest.mark.parametrize("name,dest", LINKS, ids=[c[0] for c in LINKS])
def test_symlink_stays_a_link_and_its_file_is_replaced(work, expected, name, dest):
    (work / "sub").mkdir()
    (work / "target.csv").write_text("old\n")
    (work / "sub" / "target.csv").write_text("old\n")
    os.symlink("target.csv", work / "link2")
    os.symlink(dest, work / "out.csv")
    r = loglik("out.csv", work)
    assert r.returncode == 0, r.stderr
    assert (work / "out.csv").is_symlink() and os.readlink(work / "out.csv") == dest
    assert (work / "out.csv").read_text() == expected
    final = (work / "out.csv").resolve()
    assert final.read_text() == expected
    assert leftovers(work) == [] and leftovers(work / "sub") == []


def test_fifo_is_written_through(work, expected):
    fifo = work / "out.csv"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_text()))
    reader.start()
    r = loglik("out.csv", work)
    reader.join(timeout=30)
    assert r.returncode == 0, r.stderr
    assert got == [expected]
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert leftovers(work) == []


# The tool's own standard output, named three ways.  The machine's
# /dev/stdout is not used itself: a tool that replaced the path would replace
# it for every process; "stdout" is a private link made the same way.
STDOUT_NAMES = ["stdout", "/proc/self/fd/1", "/dev/fd/1"]


@pytest.mark.parametrize("device", STDOUT_NAMES)
def test_stdout_is_written_through(work, expected, device):
    os.symlink("/proc/self/fd/1", work / "stdout")
    r = loglik(device, work)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(expected)  # then the report, which goes to stdout too
    assert os.readlink(work / "stdout") == "/proc/self/fd/1"


@pytest.mark.parametrize("device", STDOUT_NAMES)
def test_stdout_redirected_to_a_file_stays_that_file(work, expected, device):
    # The file the caller opened must receive the residuals and then the
    # report, in order: replacing it by rename, or writing it through a
    # descriptor of its own at offset 0, would lose one or the other.
    os.symlink("/proc/self/fd/1", work / "stdout")
    with open(work / "captured.txt", "w") as f:
        r = subprocess.run([CLI, "loglik", "--data", "data.csv", "--model", "model.json",
                            "--residuals", device], cwd=work, stdout=f,
                           stderr=subprocess.PIPE, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    captured = (work / "captured.txt").read_text()
    assert captured.startswith(expected) and "\nloglik " in captured[len(expected) - 1:]


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device node needs root")
def test_device_stays_a_device(work):
    # A private node of the null device (major 1, minor 3), not /dev/null.
    os.mknod(work / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    r = loglik("null", work)
    assert r.returncode == 0, r.stderr
    assert stat.S_ISCHR((work / "null").lstat().st_mode)
    assert (work / "null").read_text() == ""
    assert leftovers(work) == []


@pytest.mark.parametrize("name,make,message", [
    ("directory", lambda p: p.mkdir(), "is a directory"),
    ("missing folder", lambda p: None, "cannot create a temporary file"),
], ids=["directory", "missing folder"])
def test_refused_targets_exit_2_and_leave_nothing(work, name, make, message):
    out = work / "out.csv" if name == "directory" else work / "no" / "out.csv"
    make(out)
    r = loglik(out, work)
    assert r.returncode == 2 and message in r.stderr, r.stderr
    assert leftovers(work) == []


def test_concurrent_writers_leave_one_whole_file(work):
    # Sixteen runs with sixteen different models write the same path: each
    # exits 0 and the file is exactly the output of one of them.
    runs, expected = 16, set()
    for i in range(runs):
        model = dict(MODEL, ar=[[[0.5 - 0.02 * i, 0.1], [0.0, 0.3]]])
        (work / ("m%d.json" % i)).write_text(json.dumps(model))
        r = loglik("ref%d.csv" % i, work, model="m%d.json" % i)
        expected.add((work / ("ref%d.csv" % i)).read_text())
    assert len(expected) == runs
    for trial in range(3):
        procs = [subprocess.Popen([CLI, "loglik", "--data", "data.csv", "--model", "m%d.json" % i,
                                   "--residuals", "out.csv"], cwd=work, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE) for i in range(runs)]
        codes = [p.wait(timeout=60) for p in procs]
        assert codes == [0] * runs
        assert (work / "out.csv").read_text() in expected
        assert leftovers(work) == []


def limit_file_size():
    # A write beyond 4 KiB fails with EFBIG instead of raising SIGXFSZ.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


def test_failed_write_keeps_the_old_file_and_leaves_no_temporary(work):
    (work / "out.csv").write_text("old\n")
    r = loglik("out.csv", work, preexec_fn=limit_file_size)
    assert r.returncode == 1 and "write failed, file left as it was" in r.stderr, r.stderr
    assert (work / "out.csv").read_text() == "old\n"
    assert leftovers(work) == []


def can_mount_tmpfs():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    r = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=4k tmpfs /mnt"],
                       capture_output=True)
    return r.returncode == 0


@pytest.mark.skipif(not can_mount_tmpfs(), reason="needs root and mount namespaces")
@pytest.mark.parametrize("existing", [False, True], ids=["new file", "existing file"])
def test_full_disk_leaves_no_empty_or_torn_file(work, existing):
    # A tmpfs of 8 KiB in a private mount namespace: the 16 KB residual file
    # does not fit.  The listing is taken inside the namespace.
    disk = work / "disk"
    disk.mkdir()
    script = ('mount -t tmpfs -o size=8k tmpfs "$1" || exit 99\n'
              '%s'
              '"$2" loglik --data data.csv --model model.json --residuals "$1/out.csv" 2>"$1.err"\n'
              'echo "rc=$?"; ls -A "$1"; cat "$1/out.csv" 2>/dev/null; true\n'
              % ('echo old > "$1/out.csv"\n' if existing else ''))
    r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", str(disk), CLI], cwd=work,
                       capture_output=True, text=True, timeout=60)
    lines = r.stdout.splitlines()
    assert lines[0] == "rc=1", (r.stdout, r.stderr, (work / "disk.err").read_text())
    assert "No space left on device" in (work / "disk.err").read_text()
    if existing:
        assert lines[1:] == ["out.csv", "old"]   # the listing, then the old content
    else:
        assert lines[1:] == []                   # nothing at all in the folder


# Every writer goes through the same routine: a symlinked target with a mode
# of its own, for each subcommand that writes a file.
WRITERS = [
    ("loglik --residuals", ["loglik", "--data", "data.csv", "--model", "model.json", "--residuals"]),
    ("fit --model-out", ["fit", "--data", "data.csv", "-p", "1", "-q", "0", "--quiet", "--model-out"]),
    ("forecast --output", ["forecast", "--data", "data.csv", "--model", "model.json",
                           "--horizon", "3", "--output"]),
]


@pytest.mark.parametrize("name,args", WRITERS, ids=[c[0] for c in WRITERS])
def test_every_writer_keeps_links_and_modes(work, name, args):
    r = run(args[0], "--help", cwd=work)
    if r.returncode != 0:
        pytest.skip("%s is not built" % args[0])
    (work / "target").write_text("old\n")
    (work / "target").chmod(0o600)
    (work / "target.partial").write_text("the user's own\n")
    os.symlink("target", work / "out")
    r = run(*args, "out", cwd=work)
    assert r.returncode == 0, r.stderr
    assert (work / "out").is_symlink()
    assert stat.S_IMODE((work / "target").stat().st_mode) == 0o600
    assert (work / "target").read_text() not in ("", "old\n")
    assert (work / "target.partial").read_text() == "the user's own\n"
    assert leftovers(work) == []
