# fish completion for scansim. To add an option, add its line below.

complete -c scansim -f
complete -c scansim -l scenario -r -F -d 'the scanner\'s scenario (JSON)'
complete -c scansim -l com -x -d 'serve as COM<N>'
complete -c scansim -l link-dir -x -a '(__fish_complete_directories)' -d 'folder for the COM link'
complete -c scansim -l report -r -F -d 'write what the host did as JSON'
complete -c scansim -l seconds -x -d 'run S seconds'
complete -c scansim -s h -l help -d 'the usage'
complete -c scansim -s V -l version -d 'the program\'s version'
