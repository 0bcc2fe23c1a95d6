#!/bin/sh
# Run DOS commands in DOSBox without a screen.
#   dosbox.sh DIR COMMAND...
# DIR is mounted as drive C: and is the current directory; each COMMAND is
# one line of the autoexec.  DOSBox exits after the last one.  Output that
# the commands redirect to files lands in DIR.  DOSBOX_UMB=false runs it
# without upper memory (umb=true, DOSBox's default, otherwise).
set -eu
dir=$1; shift
conf=$(mktemp /tmp/kestrane-dosbox.XXXXXX.conf)
trap 'rm -f "$conf"' EXIT
{
    printf '[sdl]\nfullscreen=false\noutput=surface\n'
    printf '[dosbox]\nmachine=svga_s3\nmemsize=16\n'
    printf '[cpu]\ncore=normal\ncputype=auto\ncycles=max\n'
    printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n'
    printf '[dos]\nxms=true\nems=false\numb=%s\n' "${DOSBOX_UMB:-true}"
    printf '[autoexec]\n'
    printf 'mount c "%s"\n' "$dir"
    printf 'c:\n'
    for line in "$@"; do printf '%s\n' "$line"; done
    printf 'exit\n'
} > "$conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=${HOME:-/tmp} \
    timeout -k 5 60 dosbox -conf "$conf" -exit >"$dir/.dosbox.log" 2>&1 || true
