# Sourced by the start scripts: the console is a desktop application.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
Cannot start the console: it is a desktop application and needs a graphical display,
but neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop session, or
under a virtual display: xvfb-run -a scripts/run.sh
MSG
  exit 1
fi
