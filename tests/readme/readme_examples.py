#!/usr/bin/env python3
"""Runs the shell examples of the README's sections on the programs, the emulators and the
production line as they are written, so that an example that stops working fails the suite.

The examples use fixed paths (/tmp/com, /tmp/line.jsonl, ~/com): they run inside a private mount
and PID namespace with a /tmp of their own, so they cannot meet another run or the user's files,
and every emulator they leave running ends with the namespace. A source or build folder that lies
under /tmp is bound into the new /tmp at its own path, so a clone there runs the examples too. The adjustments are the ones a
person trying them would make: Enter is fed to scanlist, windowed programs run offscreen and are
closed after a look, a station gets Ctrl-C (SIGINT) once its first devices are through, and a
command started with "&" is given until it says "ready". Install, sudo and usermod lines are
left out; the package checks cover them.

Usage: readme_examples.py SOURCE_DIR BUILD_DIR KSL7_LIBRARY
Exit 0 when every example worked, 1 when one did not, 77 when no private namespace can be made
(1 under CI=true: there a README test that cannot run fails).
"""
import ctypes
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

SECTIONS = ("The programs", "Trying everything against the emulators", "On a production line")
LEFT_OUT = re.compile(r"\b(sudo|usermod|apt|apt-get|dpkg)\b|cmake --install")
WINDOWED = ("modemburn", "scanpanel")
SKIPPED = 77


def shell_blocks(readme_text):
    """(section, [command, ...]) for every ```sh block of the chosen sections, with continued
    lines joined and left-out lines dropped."""
    blocks, section, block = [], None, None
    for line in readme_text.splitlines():
        if block is not None:
            if line.startswith("```"):
                blocks.append((section, join_continued(block)))
                block = None
            else:
                block.append(line)
            continue
        if line.startswith("## "):
            section = line[3:].strip()
        elif line.strip() == "```sh" and section in SECTIONS:
            block = []
    return blocks


def join_continued(lines):
    commands, current = [], ""
    for line in lines:
        if line.rstrip().endswith("\\"):
            current += line.rstrip()[:-1] + " "
            continue
        current += line
        if current.strip() and not LEFT_OUT.search(current):
            commands.append(current.strip())
        current = ""
    return commands


def without_comment(command):
    """The command without a trailing comment (one that holds no quote)."""
    return re.sub(r"\s+#[^'\"]*$", "", command).strip()


def words_of(command):
    """The command's words without its comment and its leading NAME=value settings."""
    words = shlex.split(command, comments=True)
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        words.pop(0)
    return words


def program_of(command):
    words = words_of(command)
    return os.path.basename(words[0]) if words else ""


def option_value(command, option):
    words = words_of(command)
    return words[words.index(option) + 1] if option in words[:-1] else None


class Failure(Exception):
    pass


def under_tmp(path):
    return path == "/tmp" or path.startswith("/tmp/")


def kept_in_tmp(paths):
    """The folders of paths that lie under /tmp, none inside another: what must stay reachable
    at its path once /tmp is replaced."""
    inside = sorted({p for p in paths if under_tmp(p)})
    kept = []
    for path in inside:
        if not any(path == k or path.startswith(k + "/") for k in kept):
            kept.append(path)
    return kept


def first_part(path):
    """The name right under /tmp: "clone" for /tmp/clone/build."""
    return path[len("/tmp/"):].split("/")[0]


def readme_tmp_names(blocks):
    return {m for _, commands in blocks for c in commands for m in re.findall(r"/tmp/([\w.-]+)", c)}


def bind(source, target):
    """mount --bind, called directly: the mount program would resolve source, a descriptor's
    /proc/self/fd link, to the path the new /tmp now hides."""
    libc = ctypes.CDLL(None, use_errno=True)
    ms_bind, ms_rec = 4096, 16384
    if libc.mount(source.encode(), target.encode(), None, ms_bind | ms_rec, None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "bind %s at %s: %s" % (source, target, os.strerror(error)))


def fresh_tmp(kept):
    """A new, empty /tmp with the kept folders bound back at their paths."""
    held = [os.open(path, os.O_PATH | os.O_DIRECTORY) for path in kept]
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    for path, fd in zip(kept, held):
        os.makedirs(path)
        bind("/proc/self/fd/%d" % fd, path)
        os.close(fd)


class Runner:
    def __init__(self, source, build, ksl7, taken=()):
        self.source, self.build, self.ksl7 = source, build, ksl7
        # The examples' home and working folder (the README's "build/", "samples/"), beside the
        # names a clone under /tmp takes.
        free = lambda name: name if name not in taken else free(name + "-examples")
        self.home = "/tmp/" + free("home")
        self.work = "/tmp/" + free("work")
        self.scratch = "/tmp/" + free("example-output")
        self.background = []
        self.logs = 0

    def prepare(self):
        os.makedirs(self.scratch)
        os.makedirs(self.home)
        os.makedirs(os.path.join(self.work, "DIR"))
        os.symlink(self.build, os.path.join(self.work, "build"))
        os.symlink(os.path.join(self.source, "samples"), os.path.join(self.work, "samples"))
        image = os.path.join(self.source, "samples", "firmware", "demo-firmware.hex")
        shutil.copy(image, os.path.join(self.work, "image.hex"))
        # "LD_LIBRARY_PATH=DIR scanlist": a folder named DIR holding a library of the interface.
        os.symlink(self.ksl7, os.path.join(self.work, "DIR", "libksl7.so.1"))
        env = dict(os.environ)
        env.update(HOME=self.home, QT_QPA_PLATFORM="offscreen",
                   PATH=os.path.join(self.build, "bin") + os.pathsep + env.get("PATH", ""))
        env.pop("COM_PORT_DIR", None)
        self.env = env

    def output_file(self, kind):
        self.logs += 1
        return os.path.join(self.scratch, "example-%d.%s" % (self.logs, kind))

    def start(self, command, env, stdin=subprocess.DEVNULL):
        out, err = self.output_file("out"), self.output_file("err")
        process = subprocess.Popen(["bash", "-c", command], cwd=self.work, env=env, stdin=stdin,
                                   stdout=open(out, "w"), stderr=open(err, "w"))
        process.out, process.err = out, err
        return process

    @staticmethod
    def text(path):
        with open(path, errors="replace") as f:
            return f.read()

    def failed(self, command, process, why):
        raise Failure("%s\n  %s\n  stdout:\n%s\n  stderr:\n%s" % (
            command, why, self.text(process.out)[-3000:], self.text(process.err)[-3000:]))

    def wait_for(self, condition, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.1)
        return condition()

    def finish(self, command, process, seconds=180):
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            self.failed(command, process, "did not end within %d s" % seconds)
        if process.returncode != 0:
            self.failed(command, process, "exit status %d" % process.returncode)

    # ----- the kinds of example -----

    def run_background(self, command, env):
        process = self.start(without_comment(command)[:-1].rstrip(), env)
        self.background.append(process)
        if not self.wait_for(lambda: "ready" in self.text(process.out) or process.poll() is not None,
                             30) or process.poll() is not None:
            self.failed(command, process, "did not say ready")

    def run_windowed(self, command, env, expect_files=()):
        """Offscreen; it must stay up (and do its job, where the files show it) until closed."""
        process = self.start(command, env)
        done = lambda: all(os.path.exists(f) for f in expect_files)
        self.wait_for(lambda: process.poll() is not None or (expect_files and done()),
                      120 if expect_files else 3)
        if process.poll() is not None:
            self.failed(command, process, "ended by itself with status %d" % process.returncode)
        if not done():
            self.failed(command, process, "did not write " + ", ".join(expect_files))
        process.terminate()
        process.wait(timeout=30)

    def run_station(self, command, env):
        """Ctrl-C once the first devices are through and the slots have gone quiet."""
        log = option_value(command, "--log")
        log = os.path.join(self.work, log) if log else None
        process = self.start(command, env)
        records = lambda: len(self.text(log).splitlines()) if log and os.path.exists(log) else 0
        if not self.wait_for(lambda: records() > 0 or process.poll() is not None, 120):
            self.failed(command, process, "no device was updated")
        seen, quiet_since = records(), time.monotonic()
        while time.monotonic() - quiet_since < 3 and process.poll() is None:
            time.sleep(0.2)
            if records() != seen:
                seen, quiet_since = records(), time.monotonic()
        process.send_signal(signal.SIGINT)
        self.finish(command, process, 60)

    def run(self, command, env, fixture_out=None):
        program = program_of(command)
        print("$ " + command, flush=True)
        if without_comment(command).endswith("&"):
            self.run_background(command, env)
        elif program in WINDOWED:
            ports = option_value(command, "-p")
            expect = []
            if program == "modemburn" and ports and fixture_out:
                expect = [os.path.join(fixture_out, "COM%s.bin" % n.strip())
                          for n in ports.split(",")]
            self.run_windowed(command, env, expect)
        elif "--station" in words_of(command):
            self.run_station(command, env)
        elif program == "scanlist":
            process = self.start(command, env, stdin=subprocess.PIPE)
            process.stdin.write(b"\n")
            process.stdin.close()
            self.finish(command, process, 60)
        else:
            process = self.start(command, env)
            self.finish(command, process)

    # ----- the sections -----

    def fixture(self, section, commands):
        """The devices a block of "The programs" talks to, behind ~/com as the README's COM port
        section sets it up; the other sections start their own emulators. Returns the processes,
        the environment and the folder the modems write their flash to."""
        if section != "The programs":
            return [], self.env, None
        com = os.path.join(self.home, "com")
        env = dict(self.env, COM_PORT_DIR=com)
        flash = os.path.join(self.home, "flash")
        if any(program_of(c) in ("scanlist", "scanpanel") for c in commands):
            emulator = "scansim --link-dir %s --com 2" % com
        else:
            shutil.rmtree(flash, ignore_errors=True)
            emulator = "modemsim --ports 1-4 --dir %s --out %s" % (com, flash)
        process = self.start(emulator, env)
        if not self.wait_for(lambda: "ready" in self.text(process.out), 30):
            self.failed(emulator, process, "the emulator did not start")
        return [process], env, flash

    def run_all(self, blocks):
        for section, commands in blocks:
            helpers, env, flash = self.fixture(section, commands)
            for command in commands:
                self.run(command, env, flash)
            for process in helpers + self.background:
                process.terminate()
                process.wait(timeout=30)
            self.background = []


def main():
    if len(sys.argv) == 4 and os.environ.get("README_EXAMPLES_INSIDE") != "1":
        # Root makes the namespaces itself; anyone else through a user namespace.
        for unshare in (["unshare", "--mount", "--pid", "--fork", "--mount-proc"],
                        ["unshare", "--user", "--map-root-user", "--mount", "--pid", "--fork",
                         "--mount-proc"]):
            try:
                made = subprocess.run(unshare + ["true"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL).returncode == 0
            except OSError:  # no unshare program at all
                made = False
            if made:
                env = dict(os.environ, README_EXAMPLES_INSIDE="1")
                return subprocess.run(unshare + [sys.executable] + sys.argv, env=env).returncode
        if os.environ.get("CI") == "true":
            print("README examples cannot run: no private mount and PID namespace can be made "
                  "here (unshare)")
            return 1
        print("no private mount and PID namespace can be made here (unshare)")
        return SKIPPED
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    source, build, ksl7 = (os.path.realpath(a) for a in sys.argv[1:])
    with open(os.path.join(source, "README.md")) as f:
        blocks = shell_blocks(f.read())
    found = {section for section, _ in blocks}
    missing = [s for s in SECTIONS if s not in found]
    if missing:
        print("README sections without shell examples: " + ", ".join(missing))
        return 1
    kept = kept_in_tmp([source, build, os.path.dirname(ksl7)])
    taken = {first_part(path) for path in kept}
    shared = sorted(taken & readme_tmp_names(blocks))
    if shared:
        print("the README's examples use /tmp/%s, where this clone lies: clone it elsewhere"
              % ", /tmp/".join(shared))
        return 1
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    fresh_tmp(kept)
    runner = Runner(source, build, ksl7, taken)
    runner.prepare()
    try:
        runner.run_all(blocks)
    except Failure as failure:
        print("README example failed: " + str(failure))
        return 1
    print("every README example worked (%d commands)" % sum(len(c) for _, c in blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
