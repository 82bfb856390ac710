# The profile with no ptrace rule, as in AppArmor's rows.
printf '%s\n' 'abi <abi/3.0>,' 'profile confprobe-noptrace {' '  /** rwlkmix,' '  signal,' '  unix,' '}' >confprobe-noptrace
apparmor_parser --replace --skip-cache confprobe-noptrace
# The probe as `make install PREFIX=~/.local` puts it (/usr/local/bin
# serves as well).
# row: service
systemd-run --pipe --wait --collect --quiet -p AppArmorProfile=confprobe-noptrace \
    ~/.local/bin/confprobe </dev/null
# row: service-shell
systemd-run --pipe --wait --collect --quiet -p AppArmorProfile=confprobe-noptrace \
    sh -c '"$0"; exit $?' ~/.local/bin/confprobe </dev/null
