# The test's own set-up for LXD: an lxd of the test's own, in the
# test's namespaces (its state in /var/lib/lxd, its logs and cache under
# /var), with a storage pool of the dir driver and no network: the default
# profile holds the root disk alone. The image's init is the tests' pause
# program, on PATH as confprobe-pause.
prepare() {  # WORK HOME
  [ -x "${CONFPROBE_PAUSE:-}" ] || { echo "no pause program (CONFPROBE_PAUSE)" >&2; return 1; }
  mkdir -p "$1/bin" && cp "$CONFPROBE_PAUSE" "$1/bin/confprobe-pause" || return 1
  on_path "$1/bin"
  cat >"$1/preseed.yaml" <<'YAML'
storage_pools:
- name: default
  driver: dir
profiles:
- name: default
  devices:
    root:
      path: /
      pool: default
      type: disk
YAML
}
before_commands() {  # WORK
  start_daemon lxd.log lxd_ready -- lxd --group root || return 1
  lxd init --preseed <"$1/preseed.yaml"
}
lxd_ready() {
  lxd waitready --timeout 1
}
