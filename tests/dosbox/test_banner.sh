#!/bin/sh
# KESTRANE.COM in DOSBox without a program: the banner is printed, the
# entry prompt reads an empty line and the exit code is 0FFh.
set -eu
here=$(dirname "$0")
. "$here/support.sh"
work_folder banner "$1"
printf '\r\n' > "$work/EMPTY.TXT"
"$here/dosbox.sh" "$work" \
    'KESTRANE < EMPTY.TXT > OUT.TXT' \
    'if errorlevel 255 echo 255 > CODE.TXT'
if ! grep -q 'KESTRANE.COM :  Ver. 1.0, ' "$work/OUT.TXT" 2>/dev/null; then
    echo "banner missing; output was:"; cat "$work/OUT.TXT" 2>/dev/null || echo "(none)"; fail=1
fi
if [ "$(tr -d '\r\n ' < "$work/CODE.TXT" 2>/dev/null)" != 255 ]; then
    echo "exit code not 0FFh: $(cat "$work/CODE.TXT" 2>/dev/null || echo none)"; fail=1
fi
[ $fail = 0 ] && echo "banner printed, exit code 0FFh"
exit $fail
