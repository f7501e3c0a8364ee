#!/usr/bin/env python3
"""A stand-in for the update web service, for tests: answers "/update" and "/detcode" on 127.0.0.1.

Each detector name has a scenario file <scenarios>/<name>.json, read afresh on every request, so
tests that run at the same time never share state. See README.md for the scenario keys.
The port, picked by the system, is printed as "PORT <n>" once the service listens; the service ends
when its standard input closes (so it cannot outlive the test that started it) or on SIGTERM.
"""

import argparse
import base64
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SEGMENT_BYTES = 740000
REFUSAL = "Segment number requested is not valid "
NAME = re.compile(r"[A-Za-z0-9_-]{1,64}")


class Service(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, scenarios):
        super().__init__(address, Handler)
        self.scenarios = scenarios
        self.lock = threading.Lock()
        self.in_flight = {}

    def scenario(self, name):
        try:
            with open(os.path.join(self.scenarios, name + ".json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def note_request(self, name, line):
        with self.lock:
            count = self.in_flight.get(name, 0) + 1
            self.in_flight[name] = count
            with open(os.path.join(self.scenarios, name + ".log"), "a", encoding="utf-8") as f:
                f.write(f"{line} inflight={count}\n")

    def request_done(self, name):
        with self.lock:
            self.in_flight[name] -= 1


class Handler(BaseHTTPRequestHandler):
    server_version = "TuuUpdateService/1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        items = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        self.item = lambda key: items.get(key, [""])[0]
        name = self.item("detectorname")
        if not NAME.fullmatch(name):
            self.send_error(404)
            return
        self.name = name
        self.done = False
        self.server.note_request(name, f"{url.path}?{url.query}")
        try:
            scenario = self.server.scenario(name)
            if url.path == "/update":
                self.answer(self.update_answer(scenario), scenario.get("updateFault", {}))
            elif url.path == "/detcode":
                n, answer = self.segment_answer(scenario)
                segments = scenario.get("segments", {})
                self.answer(answer, segments.get(str(n), segments.get("*", {})))
            else:
                self.finish_request()
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            self.finish_request()

    def finish_request(self):
        if not self.done:
            self.done = True
            self.server.request_done(self.name)

    def wait_for_release(self):
        # The test says when, so that what the client has read by then does not depend on its speed.
        release = os.path.join(self.server.scenarios, self.name + ".release")
        deadline = time.monotonic() + 600
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.01)

    @staticmethod
    def package(scenario):
        path = scenario.get("package")
        if not path:
            return None
        with open(path, "rb") as f:
            return f.read()

    def update_answer(self, scenario):
        data = self.package(scenario)
        if data is None:
            return {"update": False, "appsize": 0, "totalsegments": 0, "detver": "0.0.0", "podver": "0.0.0"}
        return {
            "update": True,
            "appsize": len(data),
            "totalsegments": (len(data) + SEGMENT_BYTES - 1) // SEGMENT_BYTES,
            "detver": scenario.get("detver", "0.0.0"),
            "podver": scenario.get("podver", "0.0.0"),
        }

    def segment_answer(self, scenario):
        text = self.item("segnum")
        data = self.package(scenario) or b""
        total = (len(data) + SEGMENT_BYTES - 1) // SEGMENT_BYTES
        n = int(text) if text.isdigit() else 0
        if not 1 <= n <= total:
            return n, {"request": REFUSAL + text}
        # A short package: the segments the offer announces, each carrying fewer bytes.
        size = scenario.get("segmentBytes", SEGMENT_BYTES)
        segment = data[(n - 1) * size:n * size]
        return n, {"segmentNumber": n, "detectorName": self.name,
                   "segment": base64.b64encode(segment).decode("ascii")}

    def answer(self, answer, fault):
        if fault.get("redirect") and not self.item("redirected"):
            self.send_response(302)
            self.send_header("Location", self.path + "&redirected=1")
            self.send_header("Content-Length", "0")
            self.finish_request()
            self.end_headers()
            return
        if "status" in fault:
            self.send_body(fault["status"], b"refused", True, {})
            return
        if fault.get("never"):
            threading.Event().wait(600)
            return
        if "answer" in fault:
            answer = fault["answer"]
        for key, value in fault.get("members", {}).items():
            if value is None:
                answer.pop(key, None)
            else:
                answer[key] = value
        if "pad" in fault:
            answer["padding"] = "A" * fault["pad"]
        if "body" in fault:
            body = fault["body"].encode("utf-8")
        else:
            body = (self.item("callback") + "(" + json.dumps(answer) + ")").encode("utf-8")
        self.send_body(200, body, fault.get("announceLength", True), fault)

    def send_body(self, status, body, announce_length, fault):
        self.send_response(status)
        self.send_header("Content-Type", "application/javascript")
        if announce_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault.get("cut"):
            self.finish_request()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            return
        if "hold" in fault:
            first, pause_ms = fault["hold"]
            self.wfile.flush()
            time.sleep(pause_ms / 1000)
            self.wfile.write(body[:first])
            self.wfile.flush()
            self.wait_for_release()
            body = body[first:]
        if "drip" in fault:
            size, pause_ms = fault["drip"]
            while len(body) > size:
                time.sleep(pause_ms / 1000)
                self.wfile.write(body[:size])
                self.wfile.flush()
                body = body[size:]
            time.sleep(pause_ms / 1000)
        # The request counts as done before its last byte leaves, so that a client that asks again
        # as soon as it has the whole answer never finds this one still in flight.
        self.wfile.write(body[:-1])
        self.wfile.flush()
        self.finish_request()
        self.wfile.write(body[-1:])
        self.wfile.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenarios", required=True, help="folder of the scenario files and request logs")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: one the system picks)")
    args = parser.parse_args()
    service = Service(("127.0.0.1", args.port), args.scenarios)

    def end_with_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    print(f"PORT {service.server_address[1]}", flush=True)
    threading.Thread(target=end_with_stdin, daemon=True).start()
    service.serve_forever()


if __name__ == "__main__":
    main()
