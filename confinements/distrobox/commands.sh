distrobox create --yes --image localhost/confprobe-box --name confprobe \
    --additional-flags "--runtime runc"
# row: default
distrobox enter confprobe -- ~/.local/bin/confprobe
distrobox create --yes --image localhost/confprobe-box --name confprobe-eperm \
    --additional-flags "--runtime runc --security-opt seccomp=$HOME/.local/share/confprobe/confprobe-eperm.json"
# row: eperm
distrobox enter confprobe-eperm -- ~/.local/bin/confprobe
distrobox rm --force confprobe
distrobox rm --force confprobe-eperm
