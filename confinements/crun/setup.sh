# The test's own set-up for crun. crun makes a cgroup named after the
# container and removes it again; it looks at the controllers of the
# cgroup2 hierarchy's root, which a cgroup namespace's root does not have,
# so it runs in the machine's cgroups.
plan() {
  in_top_cgroups probe
}
