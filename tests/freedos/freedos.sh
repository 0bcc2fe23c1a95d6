#!/bin/sh
# Boot FreeDOS in qemu without a screen and run DOS commands there.
#   freedos.sh DIR MEMORY COMMAND...
# DIR's files and folders become drive C: of a 32 MiB hard disk made for
# this boot.  Each COMMAND is one line of AUTOEXEC.BAT, which FreeCOM runs
# in C:\; after the last one the machine powers itself off.  Then DIR holds
# what the drive holds, for the test to read, but the system's own files:
# KERNEL.SYS, FDCONFIG.SYS, AUTOEXEC.BAT and C:\FDOS (FreeCOM is
# C:\FDOS\COMMAND.COM).  Give DOS names in upper case:
# a lower-case name would be stored as a long name.
# MEMORY: jemmex (XMS and upper memory) or himemx (XMS only).
# In the environment, when set:
#   FREEDOS_CONFIG   more FDCONFIG.SYS lines (a menu), one a line
#   FREEDOS_SHELL    what SHELL= starts, instead of FreeCOM
#   FREEDOS_TIMEOUT  seconds before a boot that hangs is stopped (120)
# Each line writes its number to COM1 before it runs (DIR/.serial.log
# afterwards), and a boot that does not reach its end names the last line
# it started.  Exit status 0 when the
# machine powered off after the last line, 1 otherwise.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1 memory=$2
shift 2
tmp=$(mktemp -d /tmp/kestrane-freedos.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1

# The disk: 16 heads and 63 sectors a track, as qemu's BIOS reads them
# back from the partition table; 65 cylinders.  One FAT16 partition (type
# 06h, active) from sector 63 to the end of cylinder 64.
img=$tmp/disk.img c="-i $tmp/disk.img@@32256"
start=63 sectors=$((65 * 16 * 63 - 63))
truncate -s 32M "$img"
nasm -f bin -o "$tmp/mbr.bin" "$here/mbr.asm"
octal() { printf '\\%03o' "$1"; }
le32() { printf "$(octal $(($1 & 255)))$(octal $(($1 >> 8 & 255)))$(octal $(($1 >> 16 & 255)))$(octal $(($1 >> 24)))"; }
{
    cat "$tmp/mbr.bin"
    # active; first sector C0 H1 S1; type 06h; last sector C64 H15 S63
    printf '\200\001\001\000\006\017\077\100'
    le32 $start
    le32 $sectors
    head -c 48 /dev/zero
    printf '\125\252'
} | dd of="$img" conv=notrunc 2>/dev/null
mformat $c -T $sectors -h 16 -s 63 -H $start -c 4 -v FREEDOS ::
# The kernel's boot sector: its code (the jump, then from 3Eh on) under the
# BPB that mformat wrote, with the BPB's drive number 80h (the first hard
# disk), which the code reads.
nasm -f bin -dISFAT16 -o "$tmp/boot.bin" "$here/dos/boot.asm"
dd if="$img" of="$tmp/bpb.bin" bs=512 skip=$start count=1 2>/dev/null
{
    head -c 3 "$tmp/boot.bin"
    dd if="$tmp/bpb.bin" bs=1 skip=3 count=33 2>/dev/null
    printf '\200'
    dd if="$tmp/bpb.bin" bs=1 skip=37 count=25 2>/dev/null
    tail -c +63 "$tmp/boot.bin"
} | dd of="$img" bs=512 seek=$start conv=notrunc 2>/dev/null

# An empty diskette in drive A:.  Some programs look at A: (FIND does when
# it ends); with no diskette there, DOS would ask Abort, Retry, Fail and
# wait for a key.
truncate -s 1440K "$tmp/a.img"
mformat -i "$tmp/a.img" -f 1440 ::

# KERNEL.SYS with its configuration block set to show no drive assignment
# (byte 0Bh) and to wait for no F5/F8 at start-up (byte 0Ch).
cp "$here/dos/KERNEL.SYS" "$tmp/KERNEL.SYS"
chmod u+w "$tmp/KERNEL.SYS"
printf '\000\000' | dd of="$tmp/KERNEL.SYS" bs=1 seek=11 conv=notrunc 2>/dev/null
# OFF.COM powers the machine off through qemu's isa-debug-exit port.
printf 'org 100h\nmov al, 0\nout 0F4h, al\nhlt\n' > "$tmp/off.asm"
nasm -f bin -o "$tmp/OFF.COM" "$tmp/off.asm"

{
    case $memory in
        jemmex) printf 'DOS=HIGH,UMB\r\nDEVICE=C:\\FDOS\\JEMMEX.EXE NOEMS\r\n' ;;
        himemx) printf 'DOS=HIGH\r\nDEVICE=C:\\FDOS\\HIMEMX.EXE\r\n' ;;
        *) echo "freedos.sh: MEMORY is jemmex or himemx, not $memory" >&2; exit 2 ;;
    esac
    printf '%s\n' "${FREEDOS_CONFIG:-}" | sed '/^$/d; s/$/\r/'
    printf 'SHELL=%s\r\n' "${FREEDOS_SHELL:-C:\\FDOS\\COMMAND.COM C:\\FDOS /E:1024 /P=C:\\AUTOEXEC.BAT}"
} > "$tmp/FDCONFIG.SYS"
n=0
{
    printf '@echo off\r\n'
    for line in "$@"; do
        n=$((n + 1))
        printf 'echo %s > COM1\r\n%s\r\n' $n "$line"
    done
    printf 'echo end > COM1\r\nC:\\FDOS\\OFF\r\n'
} > "$tmp/AUTOEXEC.BAT"

mcopy $c "$tmp/KERNEL.SYS" "$tmp/FDCONFIG.SYS" "$tmp/AUTOEXEC.BAT" ::
mmd $c ::FDOS
mcopy $c "$here/dos/COMMAND.COM" "$here/dos/JEMMEX.EXE" "$here/dos/HIMEMX.EXE" "$tmp/OFF.COM" ::FDOS
for f in KERNEL.SYS FDCONFIG.SYS AUTOEXEC.BAT FDOS; do
    [ ! -e "$dir/$f" ] || { echo "freedos.sh: $dir/$f would stand in for the system's own" >&2; exit 2; }
done
for f in "$dir"/*; do
    [ -e "$f" ] && mcopy $c -s -m "$f" ::
done

# TCG, no KVM.  The clock starts at one fixed time on every boot, so that
# files that DOS programs write carry comparable dates.  Powered off, qemu
# exits with status (0 << 1) | 1.
status=0
timeout -k 5 "${FREEDOS_TIMEOUT:-120}" qemu-system-i386 -machine pc,accel=tcg -m 16 \
    -display none -monitor none -nic none -no-reboot -rtc base=2024-01-01T12:00:00 \
    -drive file="$img",format=raw,if=ide -drive file="$tmp/a.img",format=raw,if=floppy -boot c \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -serial file:"$tmp/serial.log" >"$tmp/qemu.log" 2>&1 || status=$?

# What the drive holds now, for the test, less the system's own files (so
# that DIR can be the drive of the next boot).
rm -rf "$dir"
mkdir "$dir"
mcopy $c -s -m -n "::*" "$dir/"
rm -rf "$dir/KERNEL.SYS" "$dir/FDCONFIG.SYS" "$dir/AUTOEXEC.BAT" "$dir/FDOS"
cp "$tmp/serial.log" "$dir/.serial.log"

last=$(tr -d '\r ' < "$tmp/serial.log" | tail -n 1)
if [ $status = 1 ] && [ "$last" = end ]; then
    exit 0
fi
case $status in
    124|137) why="stopped after ${FREEDOS_TIMEOUT:-120} s" ;;
    *) why="qemu ended with status $status" ;;
esac
case $last in
    ''|*[!0-9]*) where="before AUTOEXEC.BAT's first line" ;;
    *) where="in AUTOEXEC.BAT line $last: $(eval "printf '%s' \"\${$last}\"")" ;;
esac
echo "freedos.sh: the boot did not end ($why), $where" >&2
sed 's/^/qemu: /' "$tmp/qemu.log" >&2
exit 1
