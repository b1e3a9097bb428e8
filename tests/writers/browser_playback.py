#!/usr/bin/env python3
"""Plays videos in headless Chromium and prints, one line per video, the
duration the page sees and the seconds from "playing" to "ended":

    browser_playback.py VIDEO...  ->  "3.2 3.215" per line

Chromium is driven over its DevTools pipe (file descriptors 3 and 4), so no
port is opened; it runs with a fresh profile that is removed afterwards. The
videos play at once, muted; the whole run gives up after 30 seconds.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

DEADLINE_S = 30
PAGE = """<!doctype html><body><script>
function play(src) {
  return new Promise(done => {
    const v = document.createElement('video');
    let started = 0;
    v.muted = true;
    v.onloadedmetadata = () => v.play().catch(e => done({error: String(e)}));
    v.onplaying = () => { if (!started) started = performance.now(); };
    v.onended = () => done({duration: v.duration, ended: (performance.now() - started) / 1000});
    v.onerror = () => done({error: v.error ? v.error.message || String(v.error.code) : 'error'});
    v.src = src;
    document.body.appendChild(v);
  });
}
</script></body>"""


class Browser:
    def __init__(self, profile, deadline):
        self.deadline = deadline
        commands_r, self.commands = os.pipe()
        self.replies, replies_w = os.pipe()

        def on_pipe_fds():
            os.dup2(commands_r, 3)
            os.dup2(replies_w, 4)

        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile,
             "--remote-debugging-pipe", "about:blank"],
            preexec_fn=on_pipe_fds, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_r)
        os.close(replies_w)
        self.pending = b""
        self.last_id = 0

    def call(self, method, session=None, **params):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                left = self.deadline - time.monotonic()
                if left <= 0 or not select.select([self.replies], [], [], left)[0]:
                    raise RuntimeError("Chromium did not answer " + method + " in time")
                chunk = os.read(self.replies, 1 << 16)
                if not chunk:
                    raise RuntimeError("Chromium closed its pipe")
                self.pending += chunk
            line, self.pending = self.pending.split(b"\0", 1)
            reply = json.loads(line)
            if reply.get("id") == self.last_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply["result"]

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)


def main(videos):
    work = tempfile.mkdtemp(prefix="reelmill-browser-")
    browser = None
    try:
        page = os.path.join(work, "page.html")
        with open(page, "w") as f:
            f.write(PAGE)
        browser = Browser(os.path.join(work, "profile"), time.monotonic() + DEADLINE_S)
        target = browser.call("Target.createTarget", url="file://" + page)["targetId"]
        session = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        while browser.call("Runtime.evaluate", session, expression="typeof play")["result"].get("value") != "function":
            time.sleep(0.05)
        sources = ",".join("play(%s)" % json.dumps("file://" + os.path.abspath(v)) for v in videos)
        result = browser.call("Runtime.evaluate", session, expression="Promise.all([%s]).then(JSON.stringify)" % sources,
                              awaitPromise=True, returnByValue=True)["result"]
        for video, outcome in zip(videos, json.loads(result["value"])):
            if "error" in outcome:
                raise RuntimeError(video + ": " + outcome["error"])
            print(outcome["duration"], outcome["ended"])
    except (RuntimeError, KeyError, ValueError) as e:
        print("error:", e)
        return 1
    finally:
        if browser:
            browser.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
