# A Landlock ruleset that handles every file access and allows none but
# reading and running the probe itself, set by setpriv before it runs it.
# row: fs
setpriv --no-new-privs --landlock-access fs \
    --landlock-rule "path-beneath:execute,read-file:$(command -v confprobe)" -- confprobe
