# row: default
srt ~/.local/bin/confprobe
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
