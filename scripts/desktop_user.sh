# shellcheck shell=bash
# Sourced by the scripts: only package installation runs as root; the build and the application
# run as the desktop user. Started through sudo from a user's shell, that user is $SUDO_USER and
# `desktop_user_prefix` goes back to them; started directly as root (as CI is), or as the user, it
# runs commands as they are.
desktop_user=
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  # A user of uid 0 (root by another name) is root: nothing to go back to.
  if [ "$(id -u "$SUDO_USER" 2>/dev/null || echo 0)" -ne 0 ]; then desktop_user=$SUDO_USER; fi
fi

# The command prefix that runs a program as the desktop user, in the array `as_user` (empty when
# none is needed), with this environment and the user's own session: sudo leaves out the session
# bus and the runtime folder, without which the application has no desktop. runuser sets HOME,
# USER, LOGNAME and SHELL to the user's and resets PATH, which is given back.
desktop_user_prefix() {
  as_user=()
  if [ -z "$desktop_user" ]; then return; fi
  local runtime
  runtime=/run/user/$(id -u "$desktop_user")
  local session=()
  if [ -d "$runtime" ]; then
    session+=(XDG_RUNTIME_DIR="$runtime")
    if [ -S "$runtime/bus" ]; then session+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"); fi
  fi
  as_user=(runuser -u "$desktop_user" -- env PATH="$PATH" "${session[@]}")
}

# Gives the desktop user back what an earlier run as root left in the checkout (a build tree, the
# front end's packages), so their build can write there. Only in a checkout that is theirs.
reclaim_checkout() {
  local top=$1
  if [ -z "$desktop_user" ]; then return; fi
  if [ "$(stat -c %u "$top")" != "$(id -u "$desktop_user")" ]; then return; fi
  find "$top" -xdev -uid 0 -exec chown -h "$desktop_user": {} +
}
