#!/bin/sh
# Started by WebKitWebDriver in place of a browser: runs the program named by
# the first argument with the rest, recording its standard error and its exit
# status in the session's folder $KESTRILO_UI_RUN_DIR. The driver keeps its
# settings in memory; the program gets the settings backend the test asked for
# in KESTRILO_UI_GSETTINGS_BACKEND, or none, as a user's session gives it.
if [ -n "${KESTRILO_UI_GSETTINGS_BACKEND+set}" ]; then
    export GSETTINGS_BACKEND="$KESTRILO_UI_GSETTINGS_BACKEND"
    unset KESTRILO_UI_GSETTINGS_BACKEND
else
    unset GSETTINGS_BACKEND
fi
"$@" 2>"$KESTRILO_UI_RUN_DIR/stderr"
echo $? >"$KESTRILO_UI_RUN_DIR/status.tmp"
mv "$KESTRILO_UI_RUN_DIR/status.tmp" "$KESTRILO_UI_RUN_DIR/status"
