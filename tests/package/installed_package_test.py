#!/usr/bin/env python3
"""Packs the built tree into its Debian package and the package of its debug
information (from the objects already built, nothing is compiled again),
checks both with lintian, unpacks the program's package into a temporary root
and checks it as an install: the package's fields, the desktop entry, the
AppStream data and the icons, then the installed program: --version and
--help answered without a window, and started offscreen with a fresh home its
first frame, the thumbnail program and the bot helper at their installed place
(the helper started on its own as the app starts it), a second start handing
over to the first, and a clean quit on SIGTERM."""

import argparse
import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

# Bounds for a sanitized build on a busy machine.
START_SECONDS = 120
QUIT_SECONDS = 60


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def run(command, **kwargs):
    print("+ " + " ".join(command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        print(result.stdout)
        fail(f"{command[0]} exited with {result.returncode}")
    return result.stdout


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def probe(socket_path, request):
    """The installed program's answer on the person's-test probe; "none" when it does not answer."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(20)
            connection.connect(socket_path)
            connection.sendall((request + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = connection.recv(4096)
                if not chunk:
                    break
                data += chunk
            return data.decode().strip()
    except OSError:
        return "none"


class Installed:
    """The installed program started over a fresh home in `scratch`."""

    def __init__(self, program, scratch, name):
        self.scratch = scratch
        self.socket_path = os.path.join(scratch, "probe.sock")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "offscreen",
            "ASAN_OPTIONS": "detect_leaks=0",
            "OLLAMA_HOST": "127.0.0.1:9",
            "NEMBA_REPORT_FIRST_FRAME": "1",
            "NEMBA_TRY_SOCKET": self.socket_path,
        }
        for folder in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(scratch, folder), mode=0o700, exist_ok=True)
        env.update(HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                   XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(scratch, "runtime"))
        self.env = env
        self.program = program
        self.log_path = os.path.join(scratch, f"{name}.log")
        self.first_frame = threading.Event()
        self.process = None

    def start(self):
        log = open(self.log_path, "w")
        self.process = subprocess.Popen([self.program], env=self.env, stdout=subprocess.PIPE, stderr=log, text=True)
        threading.Thread(target=self._read_output, daemon=True).start()

    def _read_output(self):
        for line in self.process.stdout:
            if line.strip() == "first-frame":
                self.first_frame.set()

    def log_tail(self):
        with open(self.log_path, errors="replace") as file:
            return "".join(file.readlines()[-40:])

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def check_installed_helper(agent, env):
    """The installed bot helper starts as the app starts it: its readiness line,
    a chat made over its agent API, and its end when its input closes."""
    state = tempfile.mkdtemp(prefix="nemba-agent-")
    helper_env = dict(env, NEMBA_AGENT_API_KEY="package-key", NEMBA_HOST_TOOLS="1")
    process = subprocess.Popen([agent, "app-server", "--agent-id", "p", "--state-dir", state, "--listen", "127.0.0.1:0"],
                               env=helper_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready = json.loads(process.stdout.readline() or "{}")
        if ready.get("type") != "ready" or ready.get("agentId") != "p" or ready.get("protocolVersion") != 4:
            fail(f"the installed bot helper's readiness line is {ready}")
        request = urllib.request.Request(f"http://127.0.0.1:{ready['port']}/api/sessions", data=b'{"title":"Package"}',
                                         method="POST", headers={"Authorization": "Bearer package-key",
                                                                 "Content-Type": "application/json"})
        # Straight to loopback, whatever proxy this machine names.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=20) as answer:
            session = json.load(answer).get("session", {})
        if session.get("title") != "Package":
            fail(f"the installed bot helper made the chat {session}")
        process.stdin.close()
        try:
            process.wait(timeout=QUIT_SECONDS)
        except subprocess.TimeoutExpired:
            fail("the installed bot helper did not end when its input closed")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(state, ignore_errors=True)
    print("installed bot helper: ok", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--desktop-id", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--icon-sizes", required=True)
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="nemba-package-")
    installed = None
    try:
        out = os.path.join(scratch, "out")
        run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out])
        packages = glob.glob(os.path.join(out, "nemba_*.deb"))
        if len(packages) != 1:
            fail(f"expected one nemba_*.deb in {out}, found {packages}")
        package = packages[0]
        debug_packages = glob.glob(os.path.join(out, "nemba-dbgsym_*.ddeb"))
        if len(debug_packages) != 1:
            fail(f"expected one nemba-dbgsym_*.ddeb in {out}, found {debug_packages}")
        if shutil.which("lintian"):
            # Errors fail; warnings are shown.
            print(run(["lintian", "--fail-on", "error", package, debug_packages[0]]), flush=True)

        fields = run(["dpkg-deb", "--field", package, "Package", "Version", "Depends"])
        print(fields)
        if "Package: nemba\n" not in fields:
            fail("the package is not named nemba")
        if not any(line.startswith("Version: " + args.version + "-") for line in fields.splitlines()):
            fail(f"the package's version is not {args.version}")
        depends = fields.split("Depends:", 1)[-1]
        # The libraries the programs link, and what the program loads at run time.
        for needed in ("libqt6core6", "libpoppler-qt6", "libjavascriptcoregtk-6.0-1", "qml6-module-qtquick-controls",
                       "fonts-inter"):
            if needed not in depends:
                fail(f"the package does not depend on {needed}")

        root = os.path.join(scratch, "root")
        run(["dpkg-deb", "-x", package, root])
        usr = os.path.join(root, "usr")
        entry = os.path.join(usr, "share/applications", args.desktop_id + ".desktop")
        metainfo = os.path.join(usr, "share/metainfo", args.desktop_id + ".metainfo.xml")
        run(["desktop-file-validate", entry])
        run(["appstreamcli", "validate", "--no-net", metainfo])
        with open(entry) as file:
            lines = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line and not line.startswith("#"))
        if lines.get("Icon") != args.desktop_id:
            fail(f"the desktop entry's icon is {lines.get('Icon')}")
        program = os.path.join(usr, "bin", lines["Exec"].split()[0])
        if not os.access(program, os.X_OK):
            fail(f"the desktop entry's Exec names {program}, which is not installed")

        icons = os.path.join(usr, "share/icons/hicolor")
        if not os.path.isfile(os.path.join(icons, "scalable/apps", args.desktop_id + ".svg")):
            fail("no scalable icon")
        for size in (int(s) for s in args.icon_sizes.split(";")):
            picture = os.path.join(icons, f"{size}x{size}/apps", args.desktop_id + ".png")
            if not os.path.isfile(picture) or png_size(picture) != (size, size):
                fail(f"no {size}x{size} icon at {picture}")

        helper = os.path.join(usr, "lib/nemba/nemba-thumbnailer")
        if not os.access(helper, os.X_OK):
            fail("the thumbnail program is not installed in lib/nemba")
        agent = os.path.join(usr, "lib/nemba/nemba-agent")
        if not os.access(agent, os.X_OK):
            fail("the bot helper is not installed in lib/nemba")

        # Asked of the program without a window, even with none to show one on.
        for option, expected in (("--version", f"Nemba {args.version}"), ("-h", "Usage: ")):
            try:
                answer = subprocess.run([program, option], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                                             "HOME": scratch, "ASAN_OPTIONS": "detect_leaks=0"},
                                        timeout=START_SECONDS)
            except subprocess.TimeoutExpired:
                fail(f"{option} started the program instead of answering")
            if answer.returncode != 0 or expected not in answer.stdout:
                fail(f"{option} exited with {answer.returncode}, saying:\n{answer.stdout}")
            print(f"{option}: {answer.stdout.splitlines()[0]}", flush=True)

        installed = Installed(program, os.path.join(scratch, "run"), "first")
        started = time.monotonic()
        installed.start()
        deadline = started + START_SECONDS
        while not installed.first_frame.is_set() or probe(installed.socket_path, "find mainWindow") == "none":
            if installed.process.poll() is not None:
                fail(f"the installed program exited with {installed.process.returncode}:\n{installed.log_tail()}")
            if time.monotonic() > deadline:
                fail(f"no first frame of the main window within {START_SECONDS}s:\n{installed.log_tail()}")
            installed.first_frame.wait(0.2)
        print(f"first frame after {time.monotonic() - started:.1f}s", flush=True)

        found = probe(installed.socket_path, "helper thumbnailer")
        if found != os.path.realpath(helper):
            fail(f"the installed program runs the thumbnail program at {found}, not {helper}")
        found = probe(installed.socket_path, "helper agent")
        if found != os.path.realpath(agent):
            fail(f"the installed program runs the bot helper at {found}, not {agent}")
        check_installed_helper(agent, installed.env)

        # A second start shows the first one's window and leaves.
        second = Installed(program, installed.scratch, "second")
        second.start()
        try:
            if second.process.wait(timeout=START_SECONDS) != 0:
                fail(f"the second start exited with {second.process.returncode}:\n{second.log_tail()}")
        except subprocess.TimeoutExpired:
            second.stop()
            fail("the second start did not hand over to the first")
        if installed.process.poll() is not None:
            fail("the first program quit when a second one started")

        installed.process.send_signal(signal.SIGTERM)
        try:
            status = installed.process.wait(timeout=QUIT_SECONDS)
        except subprocess.TimeoutExpired:
            fail(f"the installed program did not quit within {QUIT_SECONDS}s of SIGTERM")
        if status != 0:
            fail(f"the installed program exited with {status} on SIGTERM:\n{installed.log_tail()}")
        print("installed package: ok", flush=True)
    finally:
        if installed:
            installed.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
