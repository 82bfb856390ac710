# The test's own set-up for Flatpak. A user runs it in the login's session
# where there is one with a user manager, as on a desktop. Elsewhere its
# system helper, which a user's `flatpak --user` asks over the session
# bus, is reached on the session bus when there is no system bus.
plan() {
  login_session || true
  setting FLATPAK_SYSTEM_HELPER_ON_SESSION=1
}
