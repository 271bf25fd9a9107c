#!/bin/sh
# Started by WebKitWebDriver in place of a browser: runs the program named by
# the first argument with the rest, recording its standard error and its exit
# status in the session's folder $KESTRILO_UI_RUN_DIR.
"$@" 2>"$KESTRILO_UI_RUN_DIR/stderr"
echo $? >"$KESTRILO_UI_RUN_DIR/status.tmp"
mv "$KESTRILO_UI_RUN_DIR/status.tmp" "$KESTRILO_UI_RUN_DIR/status"
