toolbox create --image localhost/confprobe-box:latest confprobe
# row: default
toolbox run --container confprobe ~/.local/bin/confprobe
# A profile for every container the user's podman makes, in a drop-in of
# its containers.conf, as toolbox passes podman no options of the user's.
mkdir -p ~/.config/containers/containers.conf.d
printf '[containers]\nseccomp_profile = "%s"\n' ~/.local/share/confprobe/confprobe-eperm.json \
    >~/.config/containers/containers.conf.d/confprobe.conf
toolbox create --image localhost/confprobe-box:latest confprobe-eperm
# row: eperm
toolbox run --container confprobe-eperm ~/.local/bin/confprobe
rm ~/.config/containers/containers.conf.d/confprobe.conf
toolbox rm --force confprobe confprobe-eperm
