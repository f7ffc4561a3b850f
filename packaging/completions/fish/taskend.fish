# fish completion for taskend: one argument, a text that executable names contain, completed as
# the names taskend itself lists (list mode only reads). To add an option, add its line below.

function __taskend_names
    set -l program (commandline -opc)[1]
    string match -q -- '*/*' $program; and test -x $program; or set program taskend
    # The list is taken whole first and filtered afterwards: a helper running beside taskend
    # would be listed as a name. taskend leaves itself out.
    set -l listing ($program 2>/dev/null)
    printf '%s\n' $listing[2..-1] | sort -u
end

# The one argument, or the name after "--" (a name that begins with "-").
function __taskend_wants_name
    set -l words (commandline -opc)
    test (count $words) -eq 1; or begin
        test (count $words) -eq 2; and test "$words[2]" = --
    end
end

function __taskend_wants_option
    test (count (commandline -opc)) -eq 1
end

complete -c taskend -f
complete -c taskend -n __taskend_wants_name -a '(__taskend_names)' -d 'running process'
complete -c taskend -n __taskend_wants_option -s h -l help -d 'the usage'
complete -c taskend -n __taskend_wants_option -s V -l version -d 'the program\'s version'
