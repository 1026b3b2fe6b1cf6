#!/usr/bin/env python3
"""Drives the host's screenshot mode as the outside program does: makes the
command pipe in a folder of its own (0700), writes framed messages, reads the
reply lines and checks the snapshots. Prints one "ok ..." or "FAIL ..." line
per check and exits 1 when any failed.

usage: screenshot_driver.py HOST BUNDLE WORKDIR
"""
import os
import pwd
import stat
import subprocess
import sys

host, bundle, work = sys.argv[1:4]
folder = "/tmp/tavrins-gui-pics"
command_pipe = folder + "/live_installer.in"
failures = 0


def check(cond, what):
    global failures
    print(("ok " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures += 1


def msg(cmd, text):
    return cmd + b"\x01" + text.encode() + b"\0\0"


SCREENS = [
    "ID_MIVRA_INTROPANE_ALREADY_RUNNING_SHEET", "ID_MIVRA_INTROPANE_EULA_INIT",
    "ID_MIVRA_INTROPANE_EULA_DOWNLOAD", "ID_MIVRA_INTROPANE_EULA_DOWNLOAD_DONE",
    "ID_MIVRA_INTROPANE_EULA_AGREE", "ID_MIVRA_INTROPANE_EULA_SHEET",
    "ID_MIVRA_INTROPANE_EULA_OVERWRITE_SHEET", "ID_MIVRA_INFOPANE_YORL", "ID_MIVRA_INFOPANE_WIB",
    "ID_MIVRA_INFOPANE_YORL_TOOLTIP", "ID_MIVRA_INFOPANE_WIB_TOOLTIP",
    "ID_MIVRA_ERRORPANE_DOWNLOAD_FAIL", "ID_MIVRA_DOWNLOADPANE_INIT_YORL",
    "ID_MIVRA_DOWNLOADPANE_INIT_WIB", "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_KORV",
    "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_YORL", "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_WIB",
    "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_DONE", "ID_MIVRA_INFOPANE_YORL_OFFLINE",
    "ID_MIVRA_INFOPANE_WIB_OFFLINE", "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_OFFLINE",
]

# The folder: ours, not writable by group or others.
if os.path.islink(folder) or (os.path.exists(folder) and os.lstat(folder).st_uid != os.getuid()):
    print("FAIL the folder %s is not ours" % folder)
    sys.exit(1)
os.makedirs(folder, exist_ok=True)
os.chmod(folder, 0o700)
if os.path.lexists(command_pipe):
    os.unlink(command_pipe)
os.mkfifo(command_pipe, 0o600)

snaps = os.path.join(work, "snaps")
os.makedirs(snaps, exist_ok=True)
reply_path = os.path.join(work, "reply.fifo")
os.mkfifo(reply_path, 0o600)
# Reply paths that must be refused, each left as it was.
regular = os.path.join(work, "regular.txt")
with open(regular, "w") as f:
    f.write("keep me\n")
link = os.path.join(work, "link.fifo")
os.symlink(reply_path, link)
refused = [regular, link]
foreign = None
if os.getuid() == 0:
    foreign = os.path.join(work, "foreign.fifo")
    os.mkfifo(foreign, 0o666)
    os.chown(foreign, pwd.getpwnam("nobody").pw_uid, -1)
    refused.append(foreign)

err = open(os.path.join(work, "host.err"), "w")
out = open(os.path.join(work, "host.out"), "w")
proc = subprocess.Popen([host, "--home", work, "--renderer", "transcript", "--watchdog", "40",
                         "--package", os.path.join(work, "Setup.pkg"),
                         "--screenshots", snaps, bundle], stdout=out, stderr=err)
try:
    w = os.open(command_pipe, os.O_WRONLY)  # waits for the host to open it
    for path in refused:
        os.write(w, msg(b"i", path))
    os.write(w, msg(b"i", reply_path))
    r = open(reply_path, "rb", buffering=0)  # waits for the host's side
    replies = []

    def line():
        data = b""
        while not data.endswith(b"\n"):
            c = r.read(1)
            if not c:
                break
            data += c
        replies.append(data.decode())
        return data.decode()

    for i, name in enumerate(SCREENS):
        if name == "ID_MIVRA_INFOPANE_YORL_OFFLINE":
            os.write(w, msg(b"o", "1"))
        os.write(w, msg(b"w", name))
        got = line()
        check(got == name + ":OK\n", "screen %d %s: %r" % (i + 1, name, got))
    os.write(w, msg(b"w", "ID_MIVRA_NO_SUCH_SCREEN"))
    got = line()
    check(got == "ID_MIVRA_NO_SUCH_SCREEN:ERROR unknown screen\n", "unknown screen: %r" % got)
    # Two messages in one write: both run, in order.
    os.write(w, msg(b"w", "ID_MIVRA_INFOPANE_YORL_TOOLTIP") + msg(b"w", "ID_MIVRA_INFOPANE_WIB"))
    a, b = line(), line()
    check((a, b) == ("ID_MIVRA_INFOPANE_YORL_TOOLTIP:OK\n", "ID_MIVRA_INFOPANE_WIB:OK\n"),
          "two messages in one write: %r %r" % (a, b))
    os.close(w)  # the end of the commands ends the host
    status = proc.wait(timeout=30)
    check(status == 0, "host status %d" % status)
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    err.close()
    out.close()

log = open(os.path.join(work, "host.err")).read()
for path in refused:
    check("Pipe %s doesn't exist" % path in log, "refused reply path %s" % path)
check(open(regular).read() == "keep me\n", "the regular file is untouched")
check(stat.S_ISFIFO(os.lstat(reply_path).st_mode), "the reply pipe is still a pipe")

files = sorted(os.listdir(snaps))
check(len(files) == len(replies), "one snapshot per reply: %d for %d" % (len(files), len(replies)))
snap = {}
for n, f in enumerate(files):
    snap[n + 1] = open(os.path.join(snaps, f)).read()
# The tooltip below the Store button, ending at its centre: the button is at
# (560, 16) sized 32 x 32 in a window at the origin; the window is 320 x 96.
box = "window TRTooltipWindow frame 256 -85 320 96"
for n in (10, 11):
    check(box in snap.get(n, ""), "tooltip box on screen %d" % n)
    check("tooltipText: \"Save pre-downloaded" in snap.get(n, ""), "tooltip text on screen %d" % n)
    check("infoStoreButton" in snap.get(n, "") and "border 2 blackColor" in snap.get(n, ""),
          "store button highlighted on screen %d" % n)
check("TRTooltipWindow" not in snap.get(12, "x TRTooltipWindow"), "tooltip closed on the next screen")
check("TRTooltipWindow" not in snap.get(len(files), "x TRTooltipWindow"),
      "tooltip closed before the screen after it")
check("offline.pkg" in snap.get(21, ""), "offline download pane names offline.pkg")
check("Another installation already running" in snap.get(1, ""), "already-running sheet")
check("sheet" in snap.get(6, "") and "Agree" in snap.get(6, ""), "licence-agreement sheet")
check("EULA.pdf" in snap.get(7, ""), "overwrite question")
check("30/100" in snap.get(16, "") and "30/100" in snap.get(17, ""), "download progress 30")
# The screens of the connection and the first download show a bar that does not move.
for n in (2, 3):
    check('progress introProgressBar: "indeterminate" range 0..100 indeterminate still' in snap.get(n, ""),
          "still indeterminate bar on screen %d" % n)
for n in (13, 14):
    check('progress downProgressBar: "0/100" range 0..100 determinate still' in snap.get(n, ""),
          "still bar at 0 on screen %d" % n)
print("%d failed" % failures)
sys.exit(1 if failures else 0)
