# row: pid
unshare --user --map-root-user --pid --fork --mount-proc confprobe
# row: user
unshare --user confprobe
