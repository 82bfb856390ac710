# row: userns
unshare --user --map-root-user --pid --fork --mount-proc confprobe
