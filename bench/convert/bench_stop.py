#!/usr/bin/env python3
"""How fast a stop reaches every output kind, and that it costs nothing.

For each kind, reelmill-convert converts a large noisy GIF (100 frames of
800 x 600, from make_hostile_gifs --stop) over an older output of the same
name, and is sent SIGINT after each delay given: early in the frames, in the
middle, and late, when the encoders flush or finish. A stopped conversion
must exit 130 within a second or so (SVT-AV1 takes a second of its own to
let go of an encode under way), report its input "not done", leave the
older output as it was and no hidden file beside it; one that ended before
the signal must have put its whole output in place.

    bench/convert/bench_stop.py BUILD_DIR [DELAY_SECONDS...]   (default 1.5 4 8)
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KINDS = [("avi", []), ("swf", []), ("png", []), ("mp4", []), ("mp4", ["--codec", "av1"]), ("webm", []),
         ("webp", []), ("animated-gif", []), ("avif", [])]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    delays = [float(d) for d in sys.argv[2:]] or [1.5, 4.0, 8.0]
    convert = os.path.join(build, "tools", "reelmill-convert")
    work = tempfile.mkdtemp()
    try:
        subprocess.run([os.path.join(build, "bench", "convert", "make_hostile_gifs"), work, "--stop"], check=True)
        gif = os.path.join(work, "noisy800.gif")
        print(f"{'kind':18} {'signal at':>9} {'exit':>4} {'stop s':>7}  verdict")
        bad = 0
        for kind, extra in KINDS:
            for delay in delays:
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                extension = {"animated-gif": "gif"}.get(kind, kind)
                if kind == "png":
                    os.makedirs(os.path.join(out, "varnle_reelmill", "png"))
                    old = os.path.join(out, "varnle_reelmill", "png", "noisy800.gif00000.png")
                else:
                    old = os.path.join(out, "noisy800." + extension)
                with open(old, "wb") as f:
                    f.write(b"old")
                report = os.path.join(work, "report.jsonl")
                process = subprocess.Popen([convert, "--quiet", "--to", kind, *extra, "--report", report, "-o",
                                            out + "/", gif], stderr=subprocess.DEVNULL)
                time.sleep(delay)
                sent = time.monotonic()
                if process.poll() is None:
                    process.send_signal(signal.SIGINT)
                status = process.wait()
                seconds = time.monotonic() - sent
                with open(report) as f:
                    lines = [json.loads(line) for line in f if line.strip()]
                outcome = lines[0]["outcome"] if lines else "-"
                with open(old, "rb") as f:
                    kept = f.read() == b"old"
                hidden = [name for _, _, names in os.walk(out) for name in names if name.startswith(".")]
                if status == 130:
                    verdict = "stopped" if kept and outcome == "not done" and not hidden and seconds < 2 else \
                        f"WRONG: old {'kept' if kept else 'replaced'}, {outcome}, {len(hidden)} hidden"
                else:
                    verdict = "ended first" if status == 0 and not kept and outcome == "converted" else \
                        f"WRONG: exit {status}, {outcome}"
                bad += verdict.startswith("WRONG")
                label = kind + (" " + " ".join(extra[1:]) if extra else "")
                print(f"{label:18} {delay:9.1f} {status:4} {seconds:7.2f}  {verdict}", flush=True)
        return 1 if bad else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
