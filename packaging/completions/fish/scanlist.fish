# fish completion for scanlist. To add an option, add its line below.

complete -c scanlist -f
complete -c scanlist -l json -d 'one JSON object per packet'
complete -c scanlist -l csv -d 'the same fields as CSV'
complete -c scanlist -l no-header -d 'with --csv: rows only, to append to a file'
complete -c scanlist -l com -x -d 'read the scanner on COMn (1 to 255)'
complete -c scanlist -l clear -d 'erase the scanner after every packet was written'
complete -c scanlist -s h -l help -d 'the usage'
complete -c scanlist -s V -l version -d 'the program\'s version'
