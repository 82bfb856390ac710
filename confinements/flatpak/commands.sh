arch=$(flatpak --default-arch)
mkdir -p runtime/files runtime/usr
printf '[Runtime]\nname=org.confprobe.Platform\nruntime=org.confprobe.Platform/%s/1\nsdk=org.confprobe.Platform/%s/1\n' \
    "$arch" "$arch" >runtime/metadata
flatpak build-export --runtime repo runtime 1
flatpak --user remote-add --if-not-exists --no-gpg-verify confprobe-local repo
flatpak --user install -y --noninteractive --reinstall confprobe-local org.confprobe.Platform
flatpak build-init app org.confprobe.Probe org.confprobe.Platform org.confprobe.Platform 1
install -D "$(command -v confprobe)" app/files/bin/confprobe
install -D "$(command -v confprobe-verdict)" app/files/bin/confprobe-verdict
flatpak build-finish app --command=confprobe
flatpak build-export repo app
flatpak --user install -y --noninteractive --reinstall confprobe-local org.confprobe.Probe
# row: run
flatpak run org.confprobe.Probe
# The runner in the same sandbox says whether it armed what it promises.
# armed: run
flatpak run --command=confprobe-verdict org.confprobe.Probe --format json \
    --expect seccomp=filter --expect no_new_privs=true --run confprobe
# row: devel
flatpak run --devel org.confprobe.Probe
