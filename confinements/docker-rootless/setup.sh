# The test's own set-up for rootless docker: it needs a subordinate id
# range for the user, which an unused uid run by root is given.
prepare() {
  if [ "$(id -u)" -ne 0 ] && ! grep -qs "^$(id -un):" /etc/subuid; then
    skip "rootless docker needs a subordinate id range for $(id -un) in /etc/subuid"
  fi
}
