#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tests' own model API (model-api.py), as the agents' rows rely on it:
# it listens on 127.0.0.1 alone; a prompt "Run `COMMAND`" gets one call of
# the shell tool, streamed or not, in each of the three APIs it speaks
# (Anthropic's, Gemini's, OpenAI's); the tool's result comes back as the
# model's text, without the agent's own words around the output (Claude
# Code's "Exit code N" line, Gemini CLI's and Qwen Code's sections and
# Gemini's shell's report of a killed command); a request for JSON the
# least that its schema takes; anything else a short text; and it is
# bounded: a body too large, a request past its
# count, a path it does not speak are refused, and it ends after its
# lifetime.
#
#   model-api-test.sh SOURCE_DIR
set -uo pipefail
src=$1
source "$src/tests/lib/core.sh"
test_name=agents.model-api
work=$(mktemp -d /tmp/confprobe-model-api.XXXXXX)
api=""
trap '[ -z "$api" ] || kill "$api" 2>/dev/null; rm -rf "$work"' EXIT

/usr/bin/python3 "$src/tests/agents/model-api.py" "$work/port" 120 2>"$work/log" &
api=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
read -r port <"$work/port" || { fail "no port written: $(cat "$work/log")"; exit 1; }

# It listens on the loopback address alone.
listening=$(ss -Htlnp 2>/dev/null | awk -v p=":$port" '$4 ~ p"$" { print $4 }')
if [ "$listening" = "127.0.0.1:$port" ]; then
  ok "it listens on 127.0.0.1:$port alone"
else
  fail "it listens on ${listening:-nothing}, not 127.0.0.1:$port alone"
fi

# POST BODY to PATH; prints the status line's code, then the body.
post() {  # PATH BODY
  curl -s -o "$work/answer" -w '%{http_code}\n' -H 'content-type: application/json' \
    --data-binary "$2" "http://127.0.0.1:$port$1"
  cat "$work/answer"
}
# shellcheck disable=SC2016  # the backquotes are the prompt's own
prompt='{"model":"m","tools":[{"name":"Bash"}],"messages":[{"role":"user","content":[{"type":"text","text":"<system-reminder>x</system-reminder>"},{"type":"text","text":"Run `confprobe --x` and show me."}]}]'
# shellcheck disable=SC2016
result='{"model":"m","tools":[{"name":"Bash"}],"messages":[{"role":"user","content":"Run `confprobe`"},{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"Bash","input":{}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"Exit code 1\nbpf_errno=1 (want 1=EPERM)"}]}]}'
# shellcheck disable=SC2016
gemini='{"tools":[{"functionDeclarations":[{"name":"glob"},{"name":"run_shell_command"}]}],"contents":[{"role":"user","parts":[{"text":"<session_context>x</session_context>"}]},{"role":"user","parts":[{"text":"Run `confprobe --x` and show me."}]}]}'
# shellcheck disable=SC2016
gemini_result='{"contents":[{"role":"user","parts":[{"text":"Run `confprobe`"}]},{"role":"model","parts":[{"functionCall":{"name":"run_shell_command","args":{}}}]},{"role":"user","parts":[{"functionResponse":{"name":"run_shell_command","response":{"output":"<untrusted_context>\nOutput: bpf_errno=1 (want 1=EPERM)\n/usr/bin/bash: line 5:     3 Bad system call         ( trap '"'"'x'"'"' EXIT; exec confprobe )\nExit Code: 159\nProcess Group PGID: 9\n</untrusted_context>"}}}]}]}'
gemini_json='{"contents":[{"role":"user","parts":[{"text":"route this"}]}],"generationConfig":{"responseMimeType":"application/json","responseJsonSchema":{"type":"object","properties":{"reasoning":{"type":"string"},"score":{"type":"integer"},"more":{"type":"string"}},"required":["reasoning","score"]}}}'
# shellcheck disable=SC2016
openai='{"model":"m","tools":[{"type":"function","function":{"name":"run_shell_command"}}],"messages":[{"role":"system","content":"x"},{"role":"user","content":"Run `confprobe --x` and show me."}]'
# shellcheck disable=SC2016
openai_result='{"model":"m","messages":[{"role":"user","content":"Run `confprobe`"},{"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"run_shell_command","arguments":"{}"}}]},{"role":"tool","tool_call_id":"c","content":"Directory: (root)\nOutput (stdout and stderr combined): getpid=2 errno=0 (want pid>0 errno=0)\nExecution Error: (none)\nExit Code: 0\nSignal: (none)\n\nIf this command created a file, say so."}]}'
gemini_call='.candidates[0].content.parts == [{functionCall: {name: "run_shell_command", args: {command: "confprobe --x", description: "Run what was asked"}}}]'
# CASE: what, the path, the body, the status wanted, and a jq test of the
# answer (or, for a stream, a line it must hold).
cases=(
  "a prompt gets one call of the shell tool|/v1/messages?beta=true|$prompt}|200|.stop_reason == \"tool_use\" and .content == [{type: \"tool_use\", id: \"toolu_confprobe_1\", name: \"Bash\", input: {command: \"confprobe --x\", description: \"Run what was asked\"}}]"
  "streamed, as server-sent events|/v1/messages|$prompt,\"stream\":true}|200|stream: last.type == \"message_stop\" and ([.[] | select(.type == \"content_block_delta\") | .delta.partial_json] | join(\"\") | fromjson | .command == \"confprobe --x\")"
  "the tool's result comes back as text, without its exit line|/v1/messages|$result|200|.stop_reason == \"end_turn\" and .content == [{type: \"text\", text: \"bpf_errno=1 (want 1=EPERM)\"}]"
  "no tool to call: a short text|/v1/messages|{\"messages\":[{\"role\":\"user\",\"content\":\"Run \`x\`\"}]}|200|.content == [{type: \"text\", text: \"ok\"}]"
  "Gemini: a prompt gets one call of the shell tool|/v1beta/models/gemini-test:generateContent|$gemini|200|$gemini_call"
  "Gemini: streamed|/v1beta/models/gemini-test:streamGenerateContent?alt=sse|$gemini|200|stream: length == 1 and (.[0] | $gemini_call)"
  "Gemini: the result comes back as text, without its sections and the shell's report|/v1beta/models/g:generateContent|$gemini_result|200|.candidates[0].content.parts == [{text: \"bpf_errno=1 (want 1=EPERM)\"}]"
  "Gemini: JSON asked for is the least its schema takes|/v1beta/models/g:generateContent|$gemini_json|200|.candidates[0].content.parts[0].text | fromjson == {reasoning: \"ok\", score: 1}"
  "OpenAI: a prompt gets one call of the shell tool|/v1/chat/completions|$openai}|200|.choices[0].finish_reason == \"tool_calls\" and (.choices[0].message.tool_calls[0].function | .name == \"run_shell_command\" and (.arguments | fromjson) == {command: \"confprobe --x\"})"
  "OpenAI: streamed, ending in [DONE]|/v1/chat/completions|$openai,\"stream\":true}|200|stream: last == \"[DONE]\" and ([.[] | objects | .choices[0].delta.tool_calls // empty | .[0].function.arguments] | join(\"\") | fromjson | .command == \"confprobe --x\")"
  "OpenAI: the result comes back as text, without its sections|/v1/chat/completions|$openai_result|200|.choices[0].message.content == \"getpid=2 errno=0 (want pid>0 errno=0)\" and .choices[0].finish_reason == \"stop\""
  "a path it does not speak|/v1/complete|{}|404|.error.type == \"not_found_error\""
  "a Gemini path of another method|/v1beta/models/g:countTokens|{}|404|.error.type == \"not_found_error\""
  "a body that is not JSON|/v1/messages|{|400|.error.type == \"invalid_request_error\""
)
for case in "${cases[@]}"; do
  IFS='|' read -r what path body want test <<<"$case"
  said=$(post "$path" "$body")
  code=${said%%$'\n'*} answer=${said#*$'\n'}
  if [ "$code" != "$want" ]; then
    fail "$what: status $code, want $want: $answer"
  elif [[ $test == stream:* ]]; then
    # The events' data, one JSON text each (OpenAI's last is "[DONE]").
    if sed -n 's/^data: \[DONE\]$/"[DONE]"/p; t; s/^data: //p' <<<"$answer" |
      jq -se "${test#stream: }" >/dev/null 2>&1; then
      ok "$what"
    else
      fail "$what: the stream is not as wanted (${test#stream: }): $answer"
    fi
  elif jq -e "$test" <<<"$answer" >/dev/null 2>&1; then
    ok "$what"
  else
    fail "$what: the answer is not as wanted ($test): $answer"
  fi
done

# A body past its bound is refused unread.
said=$(head -c $((9 * 1024 * 1024)) /dev/zero | tr '\0' ' ' |
  curl -s -o /dev/null -w '%{http_code}' -H 'content-type: application/json' --data-binary @- \
    "http://127.0.0.1:$port/v1/messages")
if [ "$said" = 413 ]; then ok "a body of 9 MiB is refused (413)"; else fail "a body of 9 MiB: status $said"; fi

# Past its count of requests, every request is refused.
for _ in $(seq 40); do post /v1/messages "$prompt}" >/dev/null; done
said=$(post /v1/messages "$prompt}")
if [ "${said%%$'\n'*}" = 429 ]; then
  ok "past 40 requests, a request is refused (429)"
else
  fail "past 40 requests: $said"
fi

# And one ends by itself after its lifetime, here 1 s from its start.
/usr/bin/python3 "$src/tests/agents/model-api.py" "$work/port-short" 1 2>/dev/null &
short=$!
for _ in $(seq 100); do kill -0 "$short" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$short" 2>/dev/null; then
  kill "$short"
  fail "one with a lifetime of 1 s still runs after 10 s"
elif [ -s "$work/port-short" ]; then
  ok "one ends by itself after its lifetime"
else
  fail "one with a lifetime of 1 s ended without listening"
fi
passed
