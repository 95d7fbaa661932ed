"""The demo's update server: Python's static file server on 127.0.0.1, which
sends Last-Modified and answers HEAD. The program file is sent in slow pieces
so the download dialog stays on screen long enough to be seen."""
import http.server
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        if not self.path.endswith("pimzu.exe"):
            return super().copyfile(source, outputfile)
        while True:
            block = source.read(64 * 1024)
            if not block:
                break
            outputfile.write(block)
            outputfile.flush()
            time.sleep(0.05)

    def log_message(self, fmt, *args):
        sys.stderr.write("server: " + (fmt % args) + "\n")
        sys.stderr.flush()


if __name__ == "__main__":
    port, root = int(sys.argv[1]), sys.argv[2]
    handler = lambda *a, **k: Handler(*a, directory=root, **k)
    http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
