#!/usr/bin/python3
"""Animated AVIF as Chromium shows it: GIFs written here are converted with
`reelmill-convert --to avif`, and headless Chromium decodes each AVIF with the
image decoder its <img> elements use (the ImageDecoder interface of a page,
driven over the DevTools pipe): the frames, their durations, the loop count,
the size, the transparent pixels and the colours must be the GIF's.
Exits 77 (skipped) when Chromium is not installed.

    avif_in_chromium_test.py REELMILL_CONVERT
"""
import base64
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PALETTE = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255),
           (255, 0, 255)]


def lzw(indices):
    """Image data for 3-bit indices: literal codes only, a clear code every six, so the codes stay 4 bits wide."""
    codes, bits, nbits, out = [8], 0, 0, bytearray()
    for n, index in enumerate(indices):
        if n and n % 6 == 0:
            codes.append(8)
        codes.append(index)
    codes.append(9)
    for code in codes:
        bits |= code << nbits
        nbits += 4
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits)
    blocks = bytearray([3])
    for at in range(0, len(out), 255):
        chunk = out[at:at + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def gif(width, height, frames, transparent=None):
    """A looping GIF of whole-screen frames, (delay in hundredths, indices) each; `transparent` is the
    transparent index, and each frame is cleared away before the next, so it shows alone."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF2, 0, 0))
    out += bytes(c for colour in PALETTE for c in colour)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for delay, indices in frames:
        flags = 2 << 2 | (1 if transparent is not None else 0)
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, delay, transparent or 0, 0)
        out += struct.pack("<BHHHHB", 0x2C, 0, 0, width, height, 0) + lzw(indices)
    return bytes(out + b";")


def blocks(width, height, frame, transparent_left=False):
    """16 x 16 blocks of the eight colours that move with the frame; colour 0 (transparent where asked)
    fills the first column of blocks when `transparent_left`."""
    return [0 if transparent_left and x < 16 else (x // 16 + y // 16 + frame) % 7 + 1
            for y in range(height) for x in range(width)]


# What Chromium shows of an AVIF, given in base64 for the %s.
DECODE = """
(async (avif) => {
  const out = {};
  try {
    const bytes = Uint8Array.from(atob(avif), c => c.charCodeAt(0));
    const decoder = new ImageDecoder({data: bytes, type: 'image/avif'});
    await decoder.tracks.ready;
    await decoder.completed;
    const track = decoder.tracks.selectedTrack;
    out.animated = track.animated;
    out.repetition = String(track.repetitionCount);
    out.frames = [];
    for (let i = 0; i < track.frameCount; ++i) {
      const image = (await decoder.decode({frameIndex: i})).image;
      const canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const rgba = context.getImageData(0, 0, image.displayWidth, image.displayHeight).data;
      let text = '';
      for (let p = 0; p < rgba.length; ++p) text += String.fromCharCode(rgba[p]);
      out.frames.push({width: image.displayWidth, height: image.displayHeight, ms: image.duration / 1000,
                       rgba: btoa(text)});
      image.close();
    }
  } catch (e) {
    out.error = String(e);
  }
  return JSON.stringify(out);
})('%s')
"""


class Chromium:
    """Headless Chromium driven over --remote-debugging-pipe (fds 3 and 4, NUL-ended JSON)."""

    def __init__(self, page):
        self.profile = tempfile.mkdtemp()
        commands, self.to_browser = os.pipe()
        self.from_browser, replies = os.pipe()

        def fds():
            for fd, at in ((commands, 3), (replies, 4)):
                if fd == at:
                    os.set_inheritable(fd, True)
                else:
                    os.dup2(fd, at)

        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"],
            preexec_fn=fds, close_fds=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands)
        os.close(replies)
        self.buffer, self.last = b"", 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=self.session)
        # A file page is a secure context, where the image decoder is offered.
        self.send("Page.navigate", {"url": "file://" + page}, self.session)
        self.reply(event="Page.loadEventFired")

    def send(self, method, params=None, session=None):
        self.last += 1
        message = {"id": self.last, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.last

    def reply(self, ident=None, event=None):
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise RuntimeError("Chromium closed its pipe")
                self.buffer += chunk
            text, self.buffer = self.buffer.split(b"\0", 1)
            message = json.loads(text)
            if ident is not None and message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError(message["error"])
                return message["result"]
            if event and message.get("method") == event:
                return message

    def call(self, method, params=None, session=None):
        return self.reply(self.send(method, params, session))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, self.session)
        if "exceptionDetails" in result:
            return {"error": result["exceptionDetails"].get("text", "the page's script failed")}
        return json.loads(result["result"]["value"])

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)


def psnr(frame, width, indices, transparent):
    """Of the colours inside the opaque blocks against the GIF's palette entries. Pixels within two of
    a block's edge are left out: there 4:2:0 shares colour with the next block, which no reader undoes."""
    rgba = base64.b64decode(frame["rgba"])
    squared = count = 0
    for p, index in enumerate(indices):
        x, y = p % width, p // width
        if index == transparent or not 2 <= x % 16 < 14 or not 2 <= y % 16 < 14:
            continue
        for c in range(3):
            squared += (rgba[p * 4 + c] - PALETTE[index][c]) ** 2
            count += 1
    return 99.0 if squared == 0 else 10 * math.log10(255 ** 2 * count / squared)


def main(convert):
    if shutil.which("chromium") is None:
        print("SKIP: chromium is not installed")
        return 77
    work = tempfile.mkdtemp()
    failures = []
    try:
        # name: (width, height, [(delay, indices)], transparent index, durations in ms Chromium must show)
        cases = {
            "delays": (48, 32, [(d, blocks(48, 32, f)) for f, d in enumerate([0, 1, 2, 30])], None,
                       [100, 100, 20, 300]),
            "clear": (33, 17, [(7, blocks(33, 17, f, transparent_left=f != 1)) for f in range(3)], 0, [70, 70, 70]),
            "still": (21, 13, [(40, blocks(21, 13, 0))], None, [0]),
        }
        page = os.path.join(work, "page.html")
        with open(page, "w") as f:
            f.write("<!doctype html><title>AVIF</title>")
        browser = Chromium(page)
        try:
            for name, (width, height, frames, transparent, durations) in cases.items():
                source, avif = os.path.join(work, name + ".gif"), os.path.join(work, name + ".avif")
                with open(source, "wb") as f:
                    f.write(gif(width, height, frames, transparent))
                subprocess.run([convert, "--quiet", "--to", "avif", "-o", avif, source], check=True)
                with open(avif, "rb") as f:
                    shown = browser.evaluate(DECODE % base64.b64encode(f.read()).decode())
                if "error" in shown:
                    failures.append("%s: Chromium: %s" % (name, shown["error"]))
                    continue
                got = [frame["ms"] for frame in shown["frames"]]
                if got != durations:
                    failures.append("%s: durations %s, not %s" % (name, got, durations))
                animated = len(frames) > 1
                if shown["animated"] != animated or shown["repetition"] != ("Infinity" if animated else "0"):
                    failures.append("%s: animated %s, repetition %s" % (name, shown["animated"], shown["repetition"]))
                for index, (frame, (_, indices)) in enumerate(zip(shown["frames"], frames)):
                    if (frame["width"], frame["height"]) != (width, height):
                        failures.append("%s %d: %dx%d" % (name, index, frame["width"], frame["height"]))
                        continue
                    alpha = base64.b64decode(frame["rgba"])[3::4]
                    expected = bytes(0 if i == transparent else 255 for i in indices)
                    if alpha != expected:
                        failures.append("%s %d: the transparent pixels differ" % (name, index))
                    closeness = psnr(frame, width, indices, transparent)
                    if closeness < 35:
                        failures.append("%s %d: %.1f dB from the GIF's colours" % (name, index, closeness))
        finally:
            browser.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
