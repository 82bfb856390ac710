tar -C /usr/local/bin -cf - confprobe |
    docker import --change 'ENTRYPOINT ["/confprobe"]' - confprobe
# One service a setting, each off the network.
cat >compose.yaml <<'YAML'
services:
  default:
    image: confprobe
    network_mode: none
  cap-sys-admin:
    image: confprobe
    network_mode: none
    cap_add: [SYS_ADMIN]
  eperm:
    image: confprobe
    network_mode: none
    security_opt: ["seccomp=/usr/local/share/confprobe/confprobe-eperm.json"]
  privileged:
    image: confprobe
    network_mode: none
    privileged: true
YAML
# row: default
docker-compose run --rm -T default
# row: cap-sys-admin
docker-compose run --rm -T cap-sys-admin
# row: eperm
docker-compose run --rm -T eperm
# row: privileged
docker-compose run --rm -T privileged
