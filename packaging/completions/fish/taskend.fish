# fish completion for taskend: one argument, a text that executable names contain, completed as
# the names taskend itself lists (list mode only reads). To add an option, add its line below.

function __taskend_names
    set -l program (commandline -opc)[1]
    string match -q -- '*/*' $program; and test -x $program; or set program taskend
    timeout 5 $program 2>/dev/null | tail -n +2 | sort -u
end

complete -c taskend -f
complete -c taskend -n '__fish_is_first_arg' -a '(__taskend_names)' -d 'running process'
