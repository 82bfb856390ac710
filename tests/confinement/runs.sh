# SPDX-License-Identifier: Apache-2.0
# The steps phase of a confinement's test, as run.sh drives it: each run of
# the plan (run_as_root, run_as_user) in its folder and home, with a
# login's environment, in namespaces and layers of the test's own where it
# is root's (enter.sh), starting steps.sh, which sources the commands; and
# what the runs' namespaces leave that is the harness's own, taken away.
# Sourced by run.sh, after core.sh, rows.sh, machine.sh, user.sh and the
# plan's plan_load; it uses run.sh's run, runtime_dir, homes, layers,
# own_cgroups, probe, pid_namespace and own_pid.
#
# The plan's values come from plan_load; run, runtime_dir, homes, layers,
# own_cgroups, probe, doors, here, pid_namespace, own_pid and user_services
# from run.sh, user_uid for it.
# shellcheck disable=SC2154,SC2034

# The environment of a run's commands, as steps.sh sources it: a login's
# of NAME with HOME and the runtime folder RUNTIME (none: no variable), the
# PATH of a Debian login (a user's: /etc/profile's, and ~/.local/bin,
# which ~/.profile adds; no /usr/sbin, where Debian keeps runc and
# dockerd), the login shell of UID's account (an unused uid's, which has
# its account in the run's namespaces alone: /bin/sh, as there), a login's
# session where the plan uses one, and the set-up's settings, "UID" in
# them UID.
run_environment() {  # NAME UID HOME RUNTIME
  local name=$1 uid=$2 home=$3 runtime=$4 path setting value dir id shell=""
  path=$home/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
  [ "$uid" -ne 0 ] || path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  for dir in "${plan_paths[@]}"; do path=$dir:$path; done
  while IFS=: read -r _ _ id _ _ _ shell; do
    [ "$id" != "$uid" ] || break
    shell=""
  done </etc/passwd
  printf 'export %s=%q\n' HOME "$home" USER "$name" LOGNAME "$name" LANG C.UTF-8 PATH "$path" \
    SHELL "${shell:-/bin/sh}"
  [ -z "$runtime" ] || printf 'export XDG_RUNTIME_DIR=%q\n' "$runtime"
  # The 32-bit doors whose passes steps.sh makes after the commands'.
  printf 'export confprobe_doors=%q\n' "${doors[*]}"
  # How long a door's row may take beyond four times its native time
  # (CONFPROBE_DOOR_GRACE, in seconds; the harness's own test sets a short
  # one).
  printf 'export confprobe_door_grace=%q\n' "${CONFPROBE_DOOR_GRACE:-60}"
  case $plan_session_env in
    login) printf 'export %s=%q\n' XDG_RUNTIME_DIR "$XDG_RUNTIME_DIR" \
      DBUS_SESSION_BUS_ADDRESS "unix:path=$XDG_RUNTIME_DIR/bus" ;;
    bus) printf 'export DBUS_SESSION_BUS_ADDRESS=%q\n' "unix:path=$XDG_RUNTIME_DIR/bus" ;;
  esac
  for setting in "${plan_settings[@]}"; do
    value=${setting#*=}
    printf 'export %s=%q\n' "${setting%%=*}" "${value//UID/$uid}"
  done
}

# make install's files, in PREFIX: from the build tree, or, on a host under
# test, which has no build tree, from those installed for it.
install_probe() {  # PREFIX
  if [ -n "${CONFPROBE_INSTALLED:-}" ]; then
    mkdir -p "$1" && cp -R "$CONFPROBE_INSTALLED/." "$1/"
  else
    cmake --install "$(dirname "$probe")" --prefix "$1" >/dev/null
  fi
}

# The entries below DIR, one a line.
tree_of() {  # DIR
  [ -d "$1" ] || return 0
  find "$1" -mindepth 1 -printf '%P\n' | sort
}
# What a run added below DIR to the entries BEFORE listed, each by its
# first new folder, after PREFIX: "~/.config/docker" for all of
# ~/.config/docker/daemon.json.
added() {  # BEFORE DIR PREFIX
  comm -13 <(printf '%s\n' "$1") <(tree_of "$2") | awk -v prefix="$3" '
    { added[$0] = 1; order[NR] = $0 }
    END {
      for (i = 1; i <= NR; i++) {
        n = split(order[i], part, "/")
        path = part[1]
        for (j = 2; j <= n && !(path in added); j++) path = path "/" part[j]
        print prefix path
      }
    }' | sort -u
}
# Runs COMMAND from the folder DIR/here, its output in DIR/log, and writes
# what it added to the home HOME and the runtime folder RUNTIME (if any)
# to DIR/left, as the leaves file names them.
run_judging_home() {  # DIR HOME RUNTIME COMMAND...
  local dir=$1 home=$2 runtime=$3 home_before runtime_before status
  shift 3
  home_before=$(tree_of "$home") runtime_before=$(tree_of "$runtime")
  (cd "$dir/here" && "$@") >"$dir/log" 2>&1
  status=$?
  # shellcheck disable=SC2088,SC2016  # the names as the leaves file writes them
  {
    added "$home_before" "$home" '~/'
    [ -z "$runtime" ] || added "$runtime_before" "$runtime" '$XDG_RUNTIME_DIR/'
  } >"$dir/left"
  return $status
}

# A run's folder, DIR: its home (a copy of the one prepare made, at
# home_of DIR), the folder its commands run in (not the home: what they make
# where they run is theirs, what they make in the home is what a user's own
# run would keep in theirs) and its outputs.
run_folder() {  # DIR
  mkdir -p "$1/outs" "$1/here" "$homes/${1##*/}" && cp -a "$run/home" "$(home_of "$1")"
}
home_of() {  # DIR
  printf '%s/%s/home\n' "$homes" "${1##*/}"
}

# The options of enter.sh that root's runs share: the test's own cgroups
# (unless the tools run in the machine's) and network, a layer over every
# place the tools may write (WHO's), bare tmpfs where asked, and the test's
# own folders and the machine's that the set-up names kept as they are.
isolation_options() {  # WHO
  [ ${#plan_top_cgroups[@]} -gt 0 ] || own_cgroups_entry "$own_cgroups" "${run##*/}"
  echo --network-namespace
  layer_options "$layers" "$1" "$run/installed" "${plan_fresh[@]}"
  local dir
  for dir in "${plan_tmpfs[@]}"; do printf '%s\n' --tmpfs "$dir"; done
  for dir in "${plan_machine_folders[@]}"; do printf '%s\n' --keep "$dir"; done
  printf '%s\n' --keep "$run" --keep "$runtime_dir"
  [ "$homes" = "$run" ] || printf '%s\n' --keep "$homes"
}

# As root, as the commands show it: from a folder of their own, after
# `make install` into /usr/local (and into ~/.local where the plan says
# so). A root login's XDG_RUNTIME_DIR (/run/user/0) is in the /run the run
# does not see; where the test has one, the run gets a runtime folder of
# its own in its place.
run_as_root() {  # -> its status
  local dir=$run/root options runtime="" home
  home=$(home_of "$dir")
  run_folder "$dir" && install_probe "$run/installed"
  [ -z "$plan_probe_in_home" ] || install_probe "$home/.local"
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    runtime=$dir/runtime
    mkdir -m 700 "$runtime"
  fi
  run_environment root 0 "$home" "$runtime" >"$dir/env"
  mapfile -t options < <(isolation_options root)
  run_judging_home "$dir" "$home" "$runtime" bash "$here/enter.sh" "${options[@]}" -- \
    "${pid_namespace[@]}" env -i timeout "$plan_limit" bash "$run/harness/confinement/steps.sh" "${own_pid[@]}" \
    "$run" "$dir/outs" "$dir/env"
}

# As a user, after `make install PREFIX=~/.local`, in a login's
# environment: as an unused uid under root, with an account and
# subordinate ids in the test's namespaces; else as the user who runs the
# test, whose processes must be as they were.
run_as_user() {  # -> its status
  local dir=$run/user uid options=() status before left home
  home=$(home_of "$dir")
  run_folder "$dir" && chmod 700 "$runtime_dir" && install_probe "$home/.local"
  if [ "$EUID" -ne 0 ]; then
    uid=$EUID
    run_environment "$(id -un)" "$uid" "$home" "$runtime_dir" >"$dir/env"
    before=$(user_processes "$uid" $$ "${user_services[@]}")
    run_judging_home "$dir" "$home" "$runtime_dir" \
      env -i timeout "$plan_limit" bash "$run/harness/confinement/steps.sh" "$run" "$dir/outs" "$dir/env"
    status=$?
    left=$(comm -13 <(sort <<<"$before") <(user_processes "$uid" $$ "${user_services[@]}" | sort))
    if [ -n "$left" ]; then
      fail "the run left processes of $(id -un) behind:"
      printf '%s\n' "$left"
    fi
    return "$status"
  fi
  uid=$(unused_uid) || { fail "no unused uid from 70000 to 70999"; return 1; }
  user_uid=$uid
  mapfile -t options < <(isolation_options user)
  mapfile -t -O ${#options[@]} options < <(account_files "$run/etc" confprobe-user "$uid" "$home")
  [ -z "${plan_hooks[namespace_setup]:-}" ] || options+=(--hook "$run/setup.sh" "$uid")
  run_environment confprobe-user "$uid" "$home" "$runtime_dir" >"$dir/env"
  chmod 755 "$run"
  chown -R "$uid:$uid" "$home" "$dir/outs" "$dir/here" "$runtime_dir"
  run_judging_home "$dir" "$home" "$runtime_dir" bash "$here/enter.sh" "${options[@]}" -- \
    "${pid_namespace[@]}" setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i timeout "$plan_limit" bash "$run/harness/confinement/steps.sh" "${own_pid[@]}" "$run" "$dir/outs" "$dir/env"
  status=$?
  if left=$(pgrep -a -u "$uid"); then
    fail "the run left processes of uid $uid behind:"
    printf '%s\n' "$left"
  fi
  return "$status"
}

# enter.sh makes a mount point for a machine's folder where a place that starts
# empty (root's /run) lacks it: the harness's, not what the tools wrote.
remove_mount_points() {
  local dir place
  for dir in "${plan_machine_folders[@]}"; do
    for place in /run /var/lib "${plan_fresh[@]}"; do
      [[ $dir == "$place"/* ]] || continue
      rmdir -- "$layers/${place//\//_}/upper/${dir#"$place"/}" 2>/dev/null || true
    done
  done
}
