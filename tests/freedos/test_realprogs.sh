#!/bin/bash
# The real programs of tests/realprogs on FreeDOS, each scenario of
# scenarios.txt run twice: started by FreeCOM, and through KESTRANE /N.
# The two runs must give the same standard output bytes, exit code
# (%ERRORLEVEL%), files and MCB chain after each step.
#
# Two boots, one per way of starting, with the same drive: each scenario in
# a folder of its own, C:\NAME, its current directory, which holds the
# twelve programs and the scenario's input files; KESTRANE.COM,
# CHAIN.COM (chain.asm) and TYPEKEYS.COM (both from tests/realprogs) in
# C:\PROGS, the PATH.  Keys typed ahead (keys:TEXT) are put in the BIOS
# buffer by TYPEKEYS on the line before the step.  Both boots run the
# scenarios in the same order on the same paths, so a program that prints
# a path or the free disk space prints the same in both.  The runner's own
# files are in C:\OUT: NAME.k the output of step k (unless the command
# redirects it itself), NAME.Ek its exit code, NAME.Mk the chain after it
# as CHAIN /U lists it (every MCB, upper memory's too: segment, type,
# owner, size, name).  The files compared are the scenario's folder: names
# and bytes (the dates are DOS's clock, which starts at one fixed time on
# both boots but runs on with the work done).  No output is normalised but
# what MEM says of free upper memory (see same_output).
#
# A scenario that hangs is reported as such, and a new boot goes on with
# the scenarios after it (each boot stopped after 60 s; a boot takes a few
# seconds; after three hangs the scenarios left are reported as not run).
# At the end: the number of scenarios, how many are identical, and each
# that is not, with what differs.  KEEP=1 keeps the work folder.
#   test_realprogs.sh KESTRANE.COM REALPROGS_DIR MEMORY
set -eu
here=$(cd "$(dirname "$0")" && pwd)
kestrane=$1 real=$2 memory=$3
work=$(mktemp -d /tmp/kestrane-realprogs.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# Standard output compared byte for byte, but for what MEM says of free
# upper memory: KESTRANE's copy waits there during the load, and DOS joins
# the free blocks it walks past when it allocates there.  With JemmEx two
# free blocks of the boot (CD1F and E72E) come out of the run as one, one
# MCB fewer: the same memory free, in fewer pieces, which MEM /C shows as
# its largest free upper memory block and MEM /F as its list of them.
# Every other byte, MEM's conventional and upper memory in use included,
# is compared.
same_output() {  # same_output SHELL KESTRANE
    upper() { tr -d '\r' < "$1" | sed '/^Largest free upper memory block/d; /^Free Upper Memory:/,/^Total:/d'; }
    cmp -s "$1" "$2" || [ "$(upper "$1")" = "$(upper "$2")" ]
}

# The table: one step a line.
step_name=() step_files=() step_stdin=() step_cmd=() step_cmp=()
scenarios=()
while IFS=$'\t' read -r name files stdin cmd cmp; do
    case $name in ''|'#'*) continue ;; esac
    step_name+=("$name") step_files+=("$files") step_stdin+=("$stdin")
    step_cmd+=("$cmd") step_cmp+=("$cmp")
    [ ${#scenarios[@]} -gt 0 ] && [ "${scenarios[-1]}" = "$name" ] || scenarios+=("$name")
done < "$real/scenarios.txt"
[ ${#scenarios[@]} -gt 0 ] || { echo "FAIL: no scenario in $real/scenarios.txt"; exit 1; }

# drive DIR FIRST: a drive in DIR for the scenarios from number FIRST on.
drive() {
    mkdir -p "$1/PROGS" "$1/OUT"
    cp "$kestrane" "$1/PROGS/KESTRANE.COM"
    nasm -f bin -o "$1/PROGS/CHAIN.COM" "$real/chain.asm"
    nasm -f bin -o "$1/PROGS/TYPEKEYS.COM" "$real/typekeys.asm"
    local i s
    for ((i = 0; i < ${#step_name[@]}; i++)); do
        s=${step_name[i]}
        [ "$(index "$s")" -ge "$2" ] || continue
        [ -d "$1/$s" ] || { mkdir "$1/$s"; cp "$real"/*.EXE "$real"/*.COM "$1/$s/"; }
        for f in ${step_files[i]}; do
            [ "$f" = - ] || cp -r "$real/files/$f" "$1/$s/"
        done
    done
    # One date on every input file and folder: TAR and XCOPY keep them.
    find "$1" -exec touch -d '2024-01-01 12:00:00' {} +
}
index() {  # index NAME: the scenario's number
    local i
    for ((i = 0; i < ${#scenarios[@]}; i++)); do
        [ "${scenarios[i]}" = "$1" ] && { echo $i; return; }
    done
}
# lines HOW FIRST: the AUTOEXEC lines of the scenarios from number FIRST on,
# each started as HOW says ("" for the shell, "KESTRANE /N "); sets
# first_line[n], the line where scenario n begins.
lines=() first_line=()
make_lines() {
    lines=('set PATH=C:\PROGS')
    local i k=0 s prev= redirect
    for ((i = 0; i < ${#step_name[@]}; i++)); do
        s=${step_name[i]}
        [ "$(index "$s")" -ge "$2" ] || continue
        if [ "$s" != "$prev" ]; then
            [ -z "$prev" ] || lines+=('cd \')
            first_line[$(index "$s")]=$((${#lines[@]} + 1))
            lines+=("cd \\$s")
            k=0 prev=$s
        fi
        k=$((k + 1))
        redirect=
        for input in ${step_stdin[i]}; do
            case $input in
                -) ;;
                keys:*) lines+=("TYPEKEYS ${input#keys:}") ;;
                *) redirect=" < $input" ;;
            esac
        done
        case ${step_cmd[i]} in *'>'*) ;; *) redirect="$redirect > C:\\OUT\\$s.$k" ;; esac
        lines+=("$1${step_cmd[i]}$redirect"
                "echo %ERRORLEVEL% > C:\\OUT\\$s.E$k"
                "CHAIN /U > C:\\OUT\\$s.M$k")
    done
    lines+=('cd \')
}

# run HOW LABEL: boots until every scenario has run or hung; the drive of
# the boot that ran scenario n is in $work/LABEL.b, b in boot_of_LABEL[n].
hung=()
run() {
    local first=0 boot=0 last n
    while [ $first -lt ${#scenarios[@]} ]; do
        if [ $boot = 4 ]; then
            for ((n = first; n < ${#scenarios[@]}; n++)); do hung+=("${scenarios[n]} $2 not run"); done
            return
        fi
        boot=$((boot + 1))
        drive "$work/$2.$boot" $first
        make_lines "$1" $first
        for ((n = first; n < ${#scenarios[@]}; n++)); do eval "boot_of_$2[$n]=$boot"; done
        if FREEDOS_TIMEOUT=60 "$here/freedos.sh" "$work/$2.$boot" "$memory" "${lines[@]}"; then
            return
        fi
        last=$(tr -d '\r ' < "$work/$2.$boot/.serial.log" | grep -E '^[0-9]+$' | tail -n 1 || true)
        [ -n "$last" ] || { echo "FAIL: the $2 boot did not reach its first line"; exit 1; }
        # The scenario whose lines hold the last one reached.
        for ((n = ${#scenarios[@]} - 1; n >= first; n--)); do
            [ "${first_line[n]}" -gt "$last" ] || break
        done
        [ $n -ge $first ] || n=$first
        hung+=("${scenarios[n]} $2")
        first=$((n + 1))
    done
}
run "" D
run "KESTRANE /N " K

same=0 differ=()
note() { why="$why${why:+; }$1"; }
for ((n = 0; n < ${#scenarios[@]}; n++)); do
    s=${scenarios[n]} why=
    for h in "${hung[@]+"${hung[@]}"}"; do
        case $h in
            "$s D") note "hangs started by the shell" ;;
            "$s K") note "hangs through KESTRANE" ;;
            "$s "?" not run") note "not run after three hangs" ;;
        esac
    done
    eval "d=\$work/D.\${boot_of_D[$n]} k=\$work/K.\${boot_of_K[$n]}"
    if [ -z "$why" ]; then
        k_step=0
        for ((i = 0; i < ${#step_name[@]}; i++)); do
            [ "${step_name[i]}" = "$s" ] || continue
            k_step=$((k_step + 1)) cmp=" ${step_cmp[i]} "
            case ${step_cmd[i]} in *'>'*) out= ;; *) out=$s.$k_step ;; esac
            # The shell's run must have run: it has its exit code, and its
            # output when the runner wrote one.
            [ -s "$d/OUT/$s.E$k_step" ] || note "step $k_step: no exit code from the shell's run"
            [ -z "$out" ] || [ -e "$d/OUT/$out" ] || note "step $k_step: no output from the shell's run"
            case $cmp in *' out '*)
                [ -z "$out" ] || same_output "$d/OUT/$out" "$k/OUT/$out" || note "step $k_step: standard output differs" ;;
            esac
            case $cmp in *' rc '*)
                cmp -s "$d/OUT/$s.E$k_step" "$k/OUT/$s.E$k_step" ||
                    note "step $k_step: exit code $(tr -d '\r ' < "$d/OUT/$s.E$k_step") from the shell, $(tr -d '\r ' < "$k/OUT/$s.E$k_step" 2>/dev/null) through KESTRANE" ;;
            esac
            case $cmp in *' mcb '*)
                chain() { cat "$1" 2>/dev/null; }
                chain "$d/OUT/$s.M$k_step" | grep -q '^END' || note "step $k_step: no whole MCB chain after the shell's run"
                [ "$(chain "$d/OUT/$s.M$k_step")" = "$(chain "$k/OUT/$s.M$k_step")" ] || note "step $k_step: the MCB chain after it differs" ;;
            esac
            case $cmp in *' tree '*) tree=1 ;; esac
        done
        if [ "${tree:-}" = 1 ]; then
            diff -r "$d/$s" "$k/$s" > /dev/null || note "the files differ"
        fi
        tree=
    fi
    if [ -z "$why" ]; then
        same=$((same + 1))
        echo "same: $s"
    else
        differ+=("$s: $why")
        echo "DIFFERS: $s: $why"
        for f in "$d/OUT/$s".* "$d/$s"; do
            [ -e "$f" ] || continue
            b=${f#"$d/"}
            diff -r -a "$f" "$k/$b" 2>&1 | sed "s|^|    $b: |" | head -n 20 || true
        done
    fi
done

# The comparison is only as good as the shell's own runs: a few of them
# checked for what they must have done.
fail=0
if [ -n "$(index XCOPY)" ]; then
    d=$work/D.${boot_of_D[$(index XCOPY)]}
    # XCOPY SUB DEST /S /E /I copies SUB's three files.
    [ "$(find "$d/XCOPY/DEST" -type f 2>/dev/null | wc -l)" = 3 ] ||
        { echo "FAIL: XCOPY from the shell did not copy three files"; fail=1; }
fi
if [ -n "$(index SORTR)" ]; then
    d=$work/D.${boot_of_D[$(index SORTR)]}
    tr -d '\r' < "$real/files/IN.TXT" | LC_ALL=C sort -r -f | cmp -s - <(tr -d '\r' < "$d/OUT/SORTR.1") ||
        { echo "FAIL: SORT /R from the shell did not sort IN.TXT in reverse"; fail=1; }
fi
if [ -n "$(index GZIP)" ]; then
    # GZIP -c, then GZIP -dc, gives IN.TXT back.
    d=$work/D.${boot_of_D[$(index GZIP)]}
    cmp -s "$d/OUT/GZIP.2" "$real/files/IN.TXT" ||
        { echo "FAIL: GZIP -dc from the shell did not give IN.TXT back"; fail=1; }
fi

echo "FreeDOS ($memory): ${#scenarios[@]} real-program scenarios, $same identical started by FreeCOM and through KESTRANE /N"
for line in "${differ[@]+"${differ[@]}"}"; do echo "  not identical: $line"; done
[ $same = ${#scenarios[@]} ] && [ $fail = 0 ]
