tar -C /usr/local/bin -cf - confprobe confprobe-verdict |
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
# The runner in the same service says whether it armed what Compose
# promises: a filter, and no capability past docker's default set.
# armed: default
docker-compose run --rm -T --entrypoint /confprobe-verdict default --format json --expect seccomp=filter \
    --expect cap_eff\<=chown,dac_override,fowner,fsetid,kill,setgid,setuid,setpcap,net_bind_service,net_raw,sys_chroot,mknod,audit_write,setfcap \
    --run /confprobe
# row: cap-sys-admin
docker-compose run --rm -T cap-sys-admin
# row: eperm
docker-compose run --rm -T eperm
# row: privileged
docker-compose run --rm -T privileged
