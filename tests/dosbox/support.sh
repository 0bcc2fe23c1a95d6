# What the DOSBox runs share; each test script sources it:
#   here=$(dirname "$0"); . "$here/support.sh"
# A work folder of its own, drive C: of the runs, removed at exit; guest
# programs assembled into it; and the checks of the files that the DOS
# commands wrote there, each setting fail=1 when it does not hold.

work_folder() {  # work_folder NAME KESTRANE.COM: $work, holding KESTRANE.COM
    work=$(mktemp -d "/tmp/kestrane-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cp "$2" "$work/KESTRANE.COM"
}

assemble() {  # assemble FILE: NASM source on standard input into $work/FILE
    cat > "$work/$1.asm"
    nasm -f bin -o "$work/$1" "$work/$1.asm"
    rm "$work/$1.asm"
}

fail=0
check() {  # check FILE DESCRIPTION REGEX: a line of FILE matches
    if ! grep -q -E "$3" "$work/$1" 2>/dev/null; then
        echo "FAIL $1: $2 (no line matching: $3)"
        fail=1
    fi
}
absent() {  # absent FILE DESCRIPTION REGEX: no line of FILE matches
    if grep -q -E "$3" "$work/$1" 2>/dev/null; then
        echo "FAIL $1: $2 (a line matches: $3)"
        fail=1
    fi
}
value() {  # value FILE NAME: the first hexadecimal value after NAME=
    sed -n "s/.*\\b$2=\\([0-9A-F][0-9A-F]*\\).*/\\1/p" "$work/$1" 2>/dev/null | head -n 1
}
