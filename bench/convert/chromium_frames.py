#!/usr/bin/env python3
"""Chromium's word on GIFs: headless Chromium decodes each GIF with its own
decoder (WebCodecs' ImageDecoder, the one its <img> plays) and reports the
frame count, how often it repeats, and each frame's duration and a checksum
of its composited pixels (transparent pixels alike whatever their colour).

    chromium_frames.py A.gif B.gif [C.gif D.gif...]   per pair "same" when Chromium shows B as A, else how not
    chromium_frames.py --dump X.gif...                what Chromium reads of each
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PAGE = r"""<!doctype html><body><script>
async function probe(name) {
  const data = await (await fetch(name)).arrayBuffer();
  const decoder = new ImageDecoder({data, type: 'image/gif'});
  await decoder.tracks.ready;
  await decoder.completed;
  const track = decoder.tracks.selectedTrack;
  const lines = ['frames ' + track.frameCount + ' repetitions ' + track.repetitionCount];
  for (let i = 0; i < track.frameCount; ++i) {
    const frame = (await decoder.decode({frameIndex: i})).image;
    const canvas = new OffscreenCanvas(frame.displayWidth, frame.displayHeight);
    const context = canvas.getContext('2d');
    context.drawImage(frame, 0, 0);
    const px = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let k = 0; k < px.length; k += 4) {
      const v = px[k + 3] < 128 ? 0 : px[k] * 65536 + px[k + 1] * 256 + px[k + 2] + 1;
      sum = (sum * 31 + v) % 1000000007;
    }
    lines.push('frame ' + i + ' ' + frame.duration / 1000 + ' ms ' + sum);
    frame.close();
  }
  return lines.join('\n');
}
(async () => {
  const names = new URLSearchParams(location.search).get('files').split(',');
  const out = [];
  for (const name of names) {
    try { out.push('== ' + name + '\n' + await probe(name)); } catch (e) { out.push('== ' + name + '\nerror ' + e); }
  }
  await fetch('/result', {method: 'POST', body: out.join('\n')});
})();
</script>"""


def chromium_reads(paths):
    work = tempfile.mkdtemp()
    names = []
    for i, path in enumerate(paths):
        names.append('%d.gif' % i)
        shutil.copyfile(path, os.path.join(work, names[-1]))
    with open(os.path.join(work, 'probe.html'), 'w') as page:
        page.write(PAGE)
    result = {}

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=work, **kwargs)

        def do_POST(self):
            result['text'] = self.rfile.read(int(self.headers['Content-Length'])).decode()
            self.send_response(200)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp()
    url = 'http://127.0.0.1:%d/probe.html?files=%s' % (server.server_address[1], ','.join(names))
    browser = subprocess.Popen(
        ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         '--user-data-dir=' + profile, url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 120
        while 'text' not in result and time.time() < deadline and browser.poll() is None:
            time.sleep(0.2)
    finally:
        browser.terminate()
        browser.wait()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    if 'text' not in result:
        sys.exit('Chromium gave no answer')
    reads = {}
    for block in result['text'].split('== ')[1:]:
        name, _, body = block.partition('\n')
        reads[paths[names.index(name)]] = body.strip().split('\n')
    return [reads[path] for path in paths]


def main():
    if shutil.which('chromium') is None:
        sys.exit('chromium is needed (apt-get install chromium)')
    if sys.argv[1:2] == ['--dump']:
        for path, lines in zip(sys.argv[2:], chromium_reads(sys.argv[2:])):
            print('== ' + path + '\n' + '\n'.join(lines))
        return
    paths = sys.argv[1:]
    if not paths or len(paths) % 2:
        sys.exit(__doc__)
    reads = chromium_reads(paths)
    differ = False
    for i in range(0, len(paths), 2):
        first, second = reads[i], reads[i + 1]
        if first == second:
            print('%s: same (%s)' % (paths[i + 1], first[0]))
            continue
        differ = True
        line = next(k for k in range(max(len(first), len(second))) if k >= len(first) or k >= len(second) or
                    first[k] != second[k])
        print('%s: DIFFERENT from %s at line %d: %s / %s' % (paths[i + 1], paths[i], line,
                                                             first[line] if line < len(first) else '-',
                                                             second[line] if line < len(second) else '-'))
    sys.exit(1 if differ else 0)

if __name__ == '__main__':
    main()
