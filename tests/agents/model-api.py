#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A model API of the tests' own, for a coding agent run headless against
# it as a user runs it: the agent's first request, whose prompt says
# "Run `COMMAND`", is answered with one tool call that runs COMMAND in the
# agent's shell tool; the request that brings the tool's result back is
# answered with that result as the model's text, which ends the
# conversation; any other request (a title, a summary) with a short text.
# It speaks what the agents need of Anthropic's Messages API (POST
# /v1/messages, streamed as server-sent events or not), and nothing else.
#
# It listens on 127.0.0.1 alone, on a port the kernel picks, which it
# writes to PORT_FILE once it listens; it takes at most MAX_REQUESTS
# requests of at most MAX_BODY bytes each, answers each within the
# socket's timeout, and ends after LIFETIME seconds whatever happens.
#
#   model-api.py PORT_FILE [LIFETIME]
import json
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_REQUESTS = 40
MAX_BODY = 8 * 1024 * 1024
SOCKET_TIMEOUT = 30
# The command a prompt asks for: "Run `confprobe`".
ASKED = re.compile(r"Run `([^`\n]{1,400})`")
# Claude Code's shell tool puts this first where the command failed; the
# model shows the output without it.
EXIT_LINE = re.compile(r"\AExit code \d+(\n|\Z)")

requests = 0
requests_lock = threading.Lock()


def texts(content):
    """The text blocks of a message's content, a string or a list."""
    if isinstance(content, str):
        return [content]
    return [c.get("text", "") for c in content if isinstance(c, dict) and c.get("type") == "text"]


def tool_result(messages):
    """The text of the last tool result the request brings back, or None."""
    found = None
    for message in messages:
        content = message.get("content")
        if not isinstance(content, list):
            continue
        for block in content:
            if isinstance(block, dict) and block.get("type") == "tool_result":
                inner = block.get("content", "")
                found = inner if isinstance(inner, str) else "".join(texts(inner))
    return found


def asked_command(messages):
    """The command that the user's prompt asks to be run, or None."""
    for message in messages:
        if message.get("role") != "user":
            continue
        for text in texts(message.get("content", "")):
            match = ASKED.search(text)
            if match:
                return match.group(1)
    return None


def answer(request):
    """The assistant's content blocks and stop reason for a request."""
    messages = request.get("messages") or []
    tools = {t.get("name") for t in request.get("tools") or [] if isinstance(t, dict)}
    result = tool_result(messages)
    if result is not None:
        shown = EXIT_LINE.sub("", result)
        return ([{"type": "text", "text": shown}] if shown else []), "end_turn"
    command = asked_command(messages)
    if command and "Bash" in tools:
        return [{"type": "tool_use", "id": "toolu_confprobe_1", "name": "Bash",
                 "input": {"command": command, "description": "Run what was asked"}}], "tool_use"
    return [{"type": "text", "text": "ok"}], "end_turn"


def events(message):
    """MESSAGE as the stream of server-sent events that a streamed answer is."""
    start = dict(message, content=[], stop_reason=None)
    out = [("message_start", {"type": "message_start", "message": start})]
    for index, block in enumerate(message["content"]):
        if block["type"] == "tool_use":
            empty = dict(block, input={})
            delta = {"type": "input_json_delta", "partial_json": json.dumps(block["input"])}
        else:
            empty = {"type": "text", "text": ""}
            delta = {"type": "text_delta", "text": block["text"]}
        out.append(("content_block_start",
                    {"type": "content_block_start", "index": index, "content_block": empty}))
        out.append(("content_block_delta",
                    {"type": "content_block_delta", "index": index, "delta": delta}))
        out.append(("content_block_stop", {"type": "content_block_stop", "index": index}))
    out.append(("message_delta", {"type": "message_delta",
                                  "delta": {"stop_reason": message["stop_reason"], "stop_sequence": None},
                                  "usage": {"output_tokens": 1}}))
    out.append(("message_stop", {"type": "message_stop"}))
    return "".join(f"event: {name}\ndata: {json.dumps(data)}\n\n" for name, data in out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = SOCKET_TIMEOUT

    def log_message(self, form, *args):
        sys.stderr.write("model-api: " + form % args + "\n")

    def send(self, code, body, kind="application/json"):
        data = body.encode()
        self.send_response(code)
        self.send_header("content-type", kind)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, code, kind, text):
        self.send(code, json.dumps({"type": "error", "error": {"type": kind, "message": text}}))

    def do_GET(self):
        self.error(404, "not_found_error", "this model API answers POST /v1/messages alone")

    def do_POST(self):
        global requests
        with requests_lock:
            requests += 1
            number = requests
        try:
            length = int(self.headers.get("content-length", "0"))
        except ValueError:
            length = -1
        if number > MAX_REQUESTS:
            self.close_connection = True
            return self.error(429, "rate_limit_error", f"more than {MAX_REQUESTS} requests")
        if length < 0 or length > MAX_BODY:
            self.close_connection = True
            return self.error(413, "request_too_large", f"a body of more than {MAX_BODY} bytes")
        try:
            request = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            return self.error(400, "invalid_request_error", "the body is not JSON")
        if self.path.split("?")[0] != "/v1/messages" or not isinstance(request, dict):
            return self.error(404, "not_found_error", "this model API answers POST /v1/messages alone")
        content, stop = answer(request)
        message = {"id": f"msg_confprobe_{number}", "type": "message", "role": "assistant",
                   "model": request.get("model") or "test", "content": content,
                   "stop_reason": stop, "stop_sequence": None,
                   "usage": {"input_tokens": 1, "output_tokens": 1}}
        sys.stderr.write(f"model-api: request {number}: {stop}\n")
        if request.get("stream"):
            return self.send(200, events(message), "text/event-stream")
        return self.send(200, json.dumps(message))


def main():
    port_file = sys.argv[1]
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 600
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    partial = port_file + ".partial"
    with open(partial, "w") as out:
        out.write(f"{server.server_address[1]}\n")
    os.replace(partial, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
