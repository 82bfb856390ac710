#!/usr/bin/env bash
# crun, with the bundle of the runc test.
package=crun binary=crun measured=1.8.1-1+deb12u1
rows='
eperm | crun, `PROFILE` | root | 1 1 1 1 | 0
'
source "$(dirname "$0")/lib.sh"

# crun refuses a cgroup v2 mount that lists controllers while v1 is in use
# ("cgroups in hybrid mode not supported"); without that mount, in a private
# mount namespace, it runs. Where there is no such mount, the umount's
# failure is of no matter.
recipe() {
  make_bundle "$work/eperm" "$profile"
  check eperm -- \
    unshare -m --propagation private sh -c \
    'umount -n /sys/fs/cgroup/unified 2>/dev/null; exec "$@"' sh \
    timeout 60 crun --root "$work/state" run --bundle "$work/eperm" "confprobe-$$"
}

run_recipe
