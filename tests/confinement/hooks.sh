# SPDX-License-Identifier: Apache-2.0
# A folder's setup.sh, the test's own set-up, which users never see: its
# hooks, the phase each runs in, as whom and under which shell options, and
# the helpers each may call. Every phase sources this file before the
# set-up, so a hook finds the same helpers wherever it runs; the plan
# refuses a set-up whose hook calls a helper of another phase
# (check_hooks), naming both. Sourced by plan.sh, enter.sh and steps.sh.
#
# phase       hook                 as whom, where, shell options
# ----------  -------------------  --------------------------------------------
# plan        plan                 whoever runs the test, wherever a plan is
#                                  made (CMake's configuration, a booted
#                                  host's test): it declares, changes nothing
#                                  and asks the machine nothing; plan.sh's
#                                  set -uo pipefail
# prepare     prepare WORK HOME    whoever runs the test, outside the runs'
#                                  namespaces, after the plan: makes files in
#                                  WORK (the run's folder) and HOME (the home
#                                  the runs get); plan.sh's set -uo pipefail
# namespaces  namespace_setup UID  root, in a user's run's namespaces, before
#                                  the commands (so a user's run needs
#                                  root); enter.sh's set -euo pipefail
# steps       before_commands WORK, after_commands WORK
#                                  the run's user, in the commands' own
#                                  shell, around them; steps.sh's
#                                  set -uo pipefail
#
# The helpers of each phase are below, each with what it is for. A set-up
# may also use `tests`, the folder of the tests, in any phase.

# What the plan phase's helpers set, plan.sh writes into the plan; invoker
# and session are plan.sh's, outs steps.sh's.
# shellcheck disable=SC2034,SC2154
hooks_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck disable=SC2034  # the set-ups'
tests=$(cd "$hooks_here/.." && pwd)
# shellcheck source=../lib/podman.sh
source "$hooks_here/../lib/podman.sh"
# shellcheck source=../lib/fixtures.sh
source "$hooks_here/../lib/fixtures.sh"
# shellcheck source=../lib/debian.sh
source "$hooks_here/../lib/debian.sh"

# The phase of each hook, and the helpers of each phase.
declare -A hook_phase=([plan]=plan [prepare]=prepare [namespace_setup]=namespaces
  [before_commands]=steps [after_commands]=steps)
declare -A phase_helpers=(
  [plan]="fresh_over tmpfs_over machine_folder home_outside_tmp probe_in_home in_top_cgroups
    no_pid_namespace login_session login_bus without_hooks setting on_path skip"
  [prepare]="setting on_path skip containers_conf podman_storage podman_home podman_settings
    podman_service_conf share_into agents_install agents_on_path box_make box_root
    system_containers_prepare debian_mirror overlay_root private_apt"
  [namespaces]=""
  [steps]="start_daemon start_dockerd dockerd_ready start_model_api model_api_ready unit_dropin
    unit_dropin_remove"
)
hook_names=(plan prepare namespace_setup before_commands after_commands)

# ---- plan: what the runs need, declared ------------------------------------------

fresh=() bare=() machine_folders=() top_cgroups=() settings=() paths=()
pid_namespace=own session_env=none skipped="" probe_in_home="" home_outside_tmp=""
declare -A hooks=()
# More places the tools write, each empty in a layer of its own, judged
# like any other.
fresh_over() { fresh+=("$@"); }  # DIR...
# Places hidden under a bare tmpfs, judged by nobody.
tmpfs_over() { bare+=("$@"); }  # DIR...
# The runs see the machine's own DIR, under any layer: a service
# manager's sockets, which the commands talk to; what they write there
# nobody judges.
machine_folder() { machine_folders+=("$@"); }  # DIR...
# The runs' homes are in /var/tmp, not in the run's folder in /tmp: for a
# tool that refuses to keep its files under the system's temporary folder,
# as no user's home is.
home_outside_tmp() { home_outside_tmp=1; }
# Root's runs, too, have the probe in ~/.local/bin (make install
# PREFIX=~/.local), as a user's do: for a command handed to the service
# manager, which does not see the /usr/local of a run's own.
probe_in_home() { probe_in_home=1; }
# The tools run in the machine's cgroups rather than the test's own, and
# make these at the top of each hierarchy, which are then what the run left.
in_top_cgroups() { top_cgroups+=("$@"); }  # NAME...
# The commands run in the machine's pid namespace.
no_pid_namespace() { pid_namespace=shared; }
# True where the user's run is in a login's session (its runtime folder
# and bus), which it then uses; login_bus: the same, but only the login's
# bus.
login_session() {
  [ "$invoker" = user ] && [ "$session" = login ] && session_env=login
}
login_bus() {
  [ "$invoker" = user ] && [ "$session" = login ] && session_env=bus
}
# These hooks do not run.
without_hooks() {  # NAME...
  local hook
  for hook; do unset "hooks[$hook]"; done
}

# ---- plan and prepare ------------------------------------------------------------

# The commands of every run get VAR ("UID" in VALUE is the run's uid).
setting() { settings+=("$@"); }  # VAR=VALUE...
# DIR comes first on their PATH.
on_path() { paths+=("$1"); }  # DIR
# The test does not run here, for WHY.
skip() { skipped=$1; }  # WHY

# prepare also has tests/lib/podman.sh's, fixtures.sh's and debian.sh's
# functions: podman's configuration and storage, the coding agents'
# packages, the boxes' Debian root, Debian's archive.

# ---- steps: around the commands, in their shell --------------------------------

daemons=()

# Starts COMMAND in the background and waits up to 300 tries of READY,
# a tenth of a second apart, for READY to succeed, and no longer than the
# daemon lives; the daemon is stopped when the run ends. Its output goes
# to LOG in the run's outputs (steps.sh's `outs`).
start_daemon() {  # LOG READY -- COMMAND...
  local daemon_log=$1 ready=$2 tries why="did not come up"
  shift 3
  "$@" >"$outs/$daemon_log" 2>&1 &
  daemons+=($!)
  for ((tries = 300; tries > 0; tries--)); do
    "$ready" >/dev/null 2>&1 && return 0
    if ! kill -0 "${daemons[-1]}" 2>/dev/null; then
      why="ended before it answered"
      break
    fi
    [ "$tries" -eq 1 ] || sleep 0.1
  done
  echo "the daemon $why: $*" >"$outs/stopped"
  tail -n 20 "$outs/$daemon_log" >>"$outs/stopped"
  return 1
}

# A dockerd of the test's own at the usual socket: off the network, with
# no bridge, no rules in iptables and no IP forwarding, which it would
# otherwise turn on for the whole machine. Its set-up's plan gives it a
# fresh /etc/docker and /opt.
start_dockerd() {
  start_daemon dockerd.log dockerd_ready -- \
    dockerd --iptables=false --ip-masq=false --bridge=none --ip-forward=false
}
dockerd_ready() {
  docker version
}

# The tests' own model API (tests/agents/model-api.py) on 127.0.0.1, for a
# coding agent run headless against it: the real ones need an account and
# the network. It answers the prompt "Run `COMMAND`" with one call of the
# agent's shell tool and then shows its output; model_api is its address.
start_model_api() {
  start_daemon model-api.log model_api_ready -- \
    /usr/bin/python3 "$tests/agents/model-api.py" "$outs/model-api.port" 900 || return
  local port
  read -r port <"$outs/model-api.port"
  model_api=http://127.0.0.1:$port
}
model_api_ready() {
  [ -s "$outs/model-api.port" ]
}

# A drop-in of the test's own for the unit UNIT of a service manager, in
# DIR, the manager's runtime folder of units (/run/systemd/system, or a
# user's $XDG_RUNTIME_DIR/systemd/user): its [Service] lines LINE..., for
# what the test gives the service that the commands cannot (their
# settings), and which unit_dropin_remove takes away again.
unit_dropin() {  # DIR UNIT LINE...
  local dir=$1/$2.d
  shift 2
  mkdir -p "$dir" && printf '%s\n' '[Service]' "$@" >"$dir/confprobe-test.conf"
}
unit_dropin_remove() {  # DIR UNIT
  rm -f "$1/$2.d/confprobe-test.conf"
  rmdir "$1/$2.d" 2>/dev/null
  return 0
}

# ---- The check -------------------------------------------------------------------

# The words of function NAME's body and of the set-up's functions it calls,
# each once, one a line: what the hook may end up calling. Another hook's
# name is no call (plan's without_hooks names hooks): each hook is held to
# its own phase.
hook_words() {  # NAME [SEEN...]
  local name=$1 word
  shift
  local -A seen=()
  for word; do seen[$word]=1; done
  seen[$name]=1
  local words
  words=$(declare -f "$name" | sed 1d | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
  for word in $words; do
    echo "$word"
    if [ -z "${seen[$word]:-}" ] && [ -n "${setup_functions[$word]:-}" ] &&
      [ -z "${hook_phase[$word]:-}" ]; then
      seen[$word]=1
      hook_words "$word" "${!seen[@]}"
    fi
  done
}

# Whether each hook of the set-up, sourced now, calls only the helpers of
# its own phase; says on standard error which calls which of another's.
# SETUP_FUNCTIONS (set by the caller) names the set-up's own functions.
check_hooks() {  # NAME
  local hook phase other helper word wrong=0
  local -A helper_phases=()
  for phase in "${!phase_helpers[@]}"; do
    for helper in ${phase_helpers[$phase]}; do helper_phases[$helper]+=" $phase"; done
  done
  for hook in "${hook_names[@]}"; do
    declare -F "$hook" >/dev/null || continue
    phase=${hook_phase[$hook]}
    while read -r word; do
      other=${helper_phases[$word]:-}
      if [ -z "$other" ] || [[ " $other " == *" $phase "* ]]; then continue; fi
      read -r -a other <<<"$other"
      local phases=" ${other[0]}" more
      [ ${#other[@]} -eq 1 ] || phases="s ${other[0]}"
      for more in "${other[@]:1}"; do phases+=" and $more"; done
      echo "plan.sh: $1's $hook, of the phase $phase, calls $word, a helper of the phase$phases alone (tests/confinement/hooks.sh)" >&2
      wrong=1
    done < <(hook_words "$hook" | sort -u)
  done
  return "$wrong"
}
