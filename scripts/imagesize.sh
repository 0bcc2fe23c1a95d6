#!/bin/sh
# Print the size of KESTRANE.COM: file bytes, image paragraphs (PSP, code
# and all data) and the kept block (image plus stack).
elf=$1 com=$2
sym() { nm "$elf" | awk -v s="$1" '$3 == s { print $1 }'; }
image=$((0x$(sym __image_paras)))
kept=$((0x$(sym __kept_paras)))
bytes=$(stat -c %s "$com")
printf 'KESTRANE.COM: %d bytes; image %d bytes = %Xh paragraphs; kept %Xh paragraphs (%d bytes)\n' \
    "$bytes" $((image * 16)) "$image" "$kept" $((kept * 16))
