# The test's own set-up for Flatpak: its system helper, which a user's
# `flatpak --user` asks over the session bus, is reached on the session bus
# when there is no system bus.
prepare() {
  user_environment FLATPAK_SYSTEM_HELPER_ON_SESSION=1
}
