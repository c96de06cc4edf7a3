#!/usr/bin/env bash
# The bash completions of both programs, loaded as an interactive bash
# loads them, on a menu whose names hold a space and a '$', one of them
# deleted: the command words, the submenu names after -d, nothing in users
# mode, and vantrel-db's commands.
# Usage: completion_test.sh SOURCE_DIR VANTREL VANTREL_DB SCRATCH
set -euo pipefail
source_dir=$1 vantrel=$2 vantrel_db=$3 scratch=$4
if [ ! -r /usr/share/bash-completion/bash_completion ]; then
    echo "bash-completion is not installed"
    [ -n "${VANTREL_STRICT:-}" ] && exit 1
    exit 77
fi
rm -rf "$scratch" && mkdir -p "$scratch/bin" "$scratch/menu"
ln -s "$vantrel" "$scratch/bin/vantrel"
ln -s "$vantrel_db" "$scratch/bin/vantrel-db"
cd "$scratch/menu"

script='dbf_create MENU.DBF ID,C,9 TITLE,C,20
dbf_open MENU.DBF
ndx_create MENU.NDX "ID" 9 C
ndx_open MENU.NDX
'
n=0
for name in 'MAIN' 'NET A' 'A$B' 'TOOLS' 'GAMES'; do
    for d in 0 1 2 3 4 5 6 7 8 9; do
        n=$((n + 1))
        id=$(printf '%-9s' "$name$d")
        script+="dbf_add T0 $n \"$id\"
ndx_add X0 \"$id\" $n
"
    done
done
script+='dbf_close T0
ndx_close X0
'
printf '%s' "$script" | "$vantrel_db" run >/dev/null
printf 'y' | "$vantrel" -d GAMES >/dev/null

# Completes the words of line (the last one may be empty) in an
# interactive bash with the system's completion and the program's own.
complete_line() {
    PATH="$scratch/bin:$PATH" bash --norc -i 2>/dev/null <<SCRIPT
source /usr/share/bash-completion/bash_completion
source "$source_dir/tools/vantrel.bash-completion"
source "$source_dir/tools/vantrel-db.bash-completion"
line='$1'
read -ra COMP_WORDS <<< "\$line"
[[ \$line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1)); COMP_LINE=\$line; COMP_POINT=\${#line}
COMPREPLY=()
\$(complete -p \${COMP_WORDS[0]} | sed 's/.*-F \([^ ]*\) .*/\1/') \${COMP_WORDS[0]} "\${COMP_WORDS[-1]}" "\${COMP_WORDS[-2]}"
printf 'REPLY %s\n' "\${COMPREPLY[*]}"
exit
SCRIPT
}

failed=0
expect() {
    local got
    got=$(complete_line "$1" | sed -n 's/^REPLY //p')
    if [ "$got" != "$2" ]; then
        echo "'$1' completes as '$got', not '$2'"
        failed=1
    fi
}
expect 'vantrel -' '-l -d -r'
expect 'vantrel -d ' 'A\$B GAMES MAIN NET\ A TOOLS'
expect 'vantrel -D N' 'NET\ A'
expect 'vantrel -d T' 'TOOLS'
expect 'vantrel -l ' ''
expect 'vantrel-db dump-u' 'dump-users'
expect 'vantrel-db rec' 'recall'
expect 'vantrel-db recall --y' '--yes'
expect 'vantrel-db repair --write --marks ' 'live deleted'
expect 'vantrel-db repair --' '--write --marks'
touch Menu.Usr
expect 'vantrel -' '-l -d -r'
expect 'vantrel -d ' ''
exit $failed
