# row: default
srt ~/.local/bin/confprobe
# srt's filter refuses Unix sockets alone: the four answer as with no
# filter, and only the context tells that it armed.
# armed: default
srt ~/.local/bin/confprobe-verdict --format json --expect seccomp=filter --expect no_new_privs=true \
    --run ~/.local/bin/confprobe
cat >network.json <<'JSON'
{
  "network": { "allowedDomains": ["example.org"], "deniedDomains": [] },
  "filesystem": { "denyRead": [], "allowWrite": ["."], "denyWrite": [] }
}
JSON
# row: network
srt --settings network.json ~/.local/bin/confprobe
cat >sockets.json <<'JSON'
{
  "network": { "allowedDomains": [], "deniedDomains": [], "allowAllUnixSockets": true },
  "filesystem": { "denyRead": [], "allowWrite": ["."], "denyWrite": [] }
}
JSON
# row: unix-sockets
srt --settings sockets.json ~/.local/bin/confprobe
