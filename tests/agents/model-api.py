#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A model API of the tests' own, for a coding agent run headless against
# it as a user runs it: the agent's first request, whose prompt says
# "Run `COMMAND`", is answered with one tool call that runs COMMAND in the
# agent's shell tool; the request that brings the tool's result back is
# answered with that result as the model's text, which ends the
# conversation; any other request (a title, a summary) with a short text.
# It speaks what the agents need of three APIs, streamed as server-sent
# events or not, and nothing else: Anthropic's Messages (POST
# /v1/messages), Gemini's (POST /v1beta/models/MODEL:generateContent and
# :streamGenerateContent) and OpenAI's chat completions (POST
# /v1/chat/completions).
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

GEMINI_PATH = re.compile(r"/v1beta/models/[A-Za-z0-9._-]{1,100}:(generateContent|streamGenerateContent)")
NOT_HERE = ("this model API answers POST /v1/messages, /v1/chat/completions and "
            "/v1beta/models/MODEL:generateContent or :streamGenerateContent alone")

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


# The shell tool, as Gemini CLI and Qwen Code name it, and as others do.
SHELL_TOOLS = ("run_shell_command", "shell", "Bash")


def shell_of(tools):
    """The name of the shell tool among the request's TOOLS, or None."""
    return next((name for name in SHELL_TOOLS if name in tools), None)


def gemini_texts(contents, role):
    return [part.get("text", "") for content in contents if content.get("role") == role
            for part in content.get("parts") or [] if isinstance(part, dict)]


def gemini_answer(request):
    """The model's parts for a Gemini request."""
    contents = [c for c in request.get("contents") or [] if isinstance(c, dict)]
    result = None
    for content in contents:
        for part in content.get("parts") or []:
            if isinstance(part, dict) and isinstance(part.get("functionResponse"), dict):
                response = part["functionResponse"].get("response") or {}
                if isinstance(response, dict):
                    response = response.get("output", response.get("error", response))
                result = response
    if result is not None:
        shown = shell_output(result) if isinstance(result, str) else json.dumps(result)
        return [{"text": shown}]
    tools = {d.get("name") for t in request.get("tools") or [] if isinstance(t, dict)
             for d in t.get("functionDeclarations") or [] if isinstance(d, dict)}
    shell = shell_of(tools)
    command = next((m.group(1) for text in gemini_texts(contents, "user")
                    for m in [ASKED.search(text)] if m), None)
    if command and shell:
        return [{"functionCall": {"name": shell, "args": {"command": command,
                                                          "description": "Run what was asked"}}}]
    config = request.get("generationConfig") or {}
    if isinstance(config, dict) and config.get("responseMimeType") == "application/json":
        schema = config.get("responseJsonSchema") or config.get("responseSchema") or {}
        return [{"text": json.dumps(least_of(schema))}]
    return [{"text": "ok"}]


def least_of(schema, depth=0):
    """The least value that SCHEMA (a JSON schema, or Gemini's form of
    one) takes: the agents ask for JSON to route a prompt or to check a
    turn, and read only that it parses."""
    if not isinstance(schema, dict) or depth > 8:
        return None
    if schema.get("enum"):
        return schema["enum"][0]
    kind = str(schema.get("type", "object")).lower()
    if kind == "object":
        properties = schema.get("properties") or {}
        return {name: least_of(properties.get(name), depth + 1)
                for name in schema.get("required") or [] if isinstance(name, str)}
    return {"string": "ok", "integer": 1, "number": 1, "boolean": False, "array": []}.get(kind)


# Gemini CLI's shell tool, and Qwen Code's after it, bring back "Output:
# ..." ("Output (stdout and stderr combined): ..."), and on lines of
# their own the error, exit code, signal and process group; Gemini's
# inside a tag that marks it as untrusted.
OUTPUT_START = re.compile(r"^Output(?: \([^)\n]*\))?: ", re.M)
SECTIONS = re.compile(r"\n(?:Error|Execution Error|Exit Code|Signal|Background PIDs|Process Group PGID): ")
UNTRUSTED = re.compile(r"\A\s*<untrusted_context[^>]*>\n?(.*?)\n?</untrusted_context>\s*\Z", re.S)


# Gemini CLI runs the command in a subshell, `( trap ... EXIT; COMMAND )`,
# of a bash that says so on the output where the subshell was killed
# ("bash: line 5:   3 Bad system call   ( trap ..."): the shell's words,
# not the command's, which the model leaves out.
WRAPPER_REPORT = re.compile(r"^\S*bash: line \d+: +\d+ [A-Z][^\n(]*\( trap [^\n]*\n?", re.M)


def shell_output(result):
    """What the command printed, from the shell tool's result."""
    match = UNTRUSTED.match(result)
    inner = match.group(1) if match else result
    start = OUTPUT_START.search(inner)
    if not start:
        return inner
    printed = WRAPPER_REPORT.sub("", SECTIONS.split(inner[start.end():], 1)[0]).rstrip("\n")
    return "" if printed == "(empty)" else printed


def gemini_body(parts):
    return {"candidates": [{"content": {"role": "model", "parts": parts},
                            "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 1, "totalTokenCount": 2},
            "modelVersion": "test"}


def openai_answer(request):
    """The assistant's message and finish reason for a chat completion."""
    messages = [m for m in request.get("messages") or [] if isinstance(m, dict)]
    results = [m for m in messages if m.get("role") == "tool"]
    if results:
        content = results[-1].get("content", "")
        shown = shell_output(content if isinstance(content, str) else "".join(texts(content)))
        return {"role": "assistant", "content": shown}, "stop"
    tools = {t.get("function", {}).get("name") for t in request.get("tools") or [] if isinstance(t, dict)}
    shell = shell_of(tools)
    command = asked_command(messages)
    if command and shell:
        call = {"id": "call_confprobe_1", "type": "function",
                "function": {"name": shell, "arguments": json.dumps({"command": command})}}
        return {"role": "assistant", "content": None, "tool_calls": [call]}, "tool_calls"
    return {"role": "assistant", "content": "ok"}, "stop"


def openai_chunks(number, model, message, finish):
    """A chat completion as the stream of chunks that a streamed one is."""
    delta = {"role": "assistant", "content": message.get("content") or ""}
    if message.get("tool_calls"):
        delta["tool_calls"] = [dict(call, index=i) for i, call in enumerate(message["tool_calls"])]
    base = {"id": f"chatcmpl-confprobe-{number}", "object": "chat.completion.chunk",
            "created": 0, "model": model}
    chunks = [dict(base, choices=[{"index": 0, "delta": delta, "finish_reason": None}]),
              dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": finish}],
                   usage={"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2})]
    return "".join(f"data: {json.dumps(c)}\n\n" for c in chunks) + "data: [DONE]\n\n"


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
        self.error(404, "not_found_error", NOT_HERE)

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
        path = self.path.split("?")[0]
        if not isinstance(request, dict):
            return self.error(400, "invalid_request_error", "the body is not a JSON object")
        gemini = GEMINI_PATH.fullmatch(path)
        if gemini:
            parts = gemini_answer(request)
            sys.stderr.write(f"model-api: request {number}: gemini {list(parts[0])[0]}\n")
            body = json.dumps(gemini_body(parts))
            if gemini.group(1) == "streamGenerateContent":
                return self.send(200, f"data: {body}\n\n", "text/event-stream")
            return self.send(200, body)
        if path == "/v1/chat/completions":
            message, finish = openai_answer(request)
            model = request.get("model") or "test"
            sys.stderr.write(f"model-api: request {number}: openai {finish}\n")
            if request.get("stream"):
                return self.send(200, openai_chunks(number, model, message, finish), "text/event-stream")
            return self.send(200, json.dumps({
                "id": f"chatcmpl-confprobe-{number}", "object": "chat.completion", "created": 0,
                "model": model, "choices": [{"index": 0, "message": message, "finish_reason": finish}],
                "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}))
        if path != "/v1/messages":
            return self.error(404, "not_found_error", NOT_HERE)
        content, stop = answer(request)
        message = {"id": f"msg_confprobe_{number}", "type": "message", "role": "assistant",
                   "model": request.get("model") or "test", "content": content,
                   "stop_reason": stop, "stop_sequence": None,
                   "usage": {"input_tokens": 1, "output_tokens": 1}}
        sys.stderr.write(f"model-api: request {number}: {stop}\n")
        if request.get("stream"):
            return self.send(200, events(message), "text/event-stream")
        return self.send(200, json.dumps(message))


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # An agent that hangs up between requests is no fault of ours.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    port_file = sys.argv[1]
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 600
    server = Server(("127.0.0.1", 0), Handler)
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    partial = port_file + ".partial"
    with open(partial, "w") as out:
        out.write(f"{server.server_address[1]}\n")
    os.replace(partial, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
