# fish completion for modemburn-cli. To add an option, add its line below.

# The COM numbers --list-ports finds, less those the list already holds (a port named twice is
# refused): "-p 1,<Tab>" offers "1,3" and "1,5".
function __modemburn_cli_ports
    set -l program (commandline -opc)[1]
    string match -q -- '*/*' $program; and test -x $program; or set program modemburn-cli
    set -l token (commandline -ct)
    set -l head (string match -r -- '^.*,' "$token"; or echo '')
    set -l taken (string split , -- "$head")
    for number in (timeout 5 $program --list-ports 2>/dev/null | string replace -rf '^COM([0-9]{1,3}) .*' '$1')
        contains -- $number $taken; or echo $head$number
    end
end

# Stable device paths first; a path outside /dev/serial/by-id completes as a file.
function __modemburn_cli_devices
    set -l token (commandline -ct)
    set -l devices
    for path in /dev/serial/by-id/*
        string match -q -- "$token*" $path; and set -a devices $path
    end
    if set -q devices[1]
        printf '%s\n' $devices
    else
        __fish_complete_path "$token"
    end
end

# Folders, to go down into, and HEX images.
function __modemburn_cli_images
    set -l token (commandline -ct)
    for path in $token*
        if test -d $path
            echo $path/
        else if string match -qi -- '*.hex' $path
            echo $path
        end
    end
end

complete -c modemburn-cli -f
complete -c modemburn-cli -s p -x -a '(__modemburn_cli_ports)' -d 'port numbers, e.g. 1,3,5'
complete -c modemburn-cli -l device -x -a '(__modemburn_cli_devices)' -d 'a serial device by path'
complete -c modemburn-cli -s f -x -a '(__modemburn_cli_images)' -d 'the Intel HEX image to write'
complete -c modemburn-cli -s r -x -a '300 1200 2400 4800 9600 19200 38400 57600 115200' -d 'highest line rate'
complete -c modemburn-cli -s b -d 'boot-code mode'
complete -c modemburn-cli -s q -l quiet -d 'print the results and the summary only'
complete -c modemburn-cli -l json -d 'one JSON object per line'
complete -c modemburn-cli -l log -r -F -d 'append one JSON record per device update to FILE'
complete -c modemburn-cli -l trace -x -a '(__fish_complete_directories)' -d 'write what each port exchanged into DIR'
complete -c modemburn-cli -l check -d 'check the image alone, open no port'
complete -c modemburn-cli -l retries -x -d 'run the ports that failed again, up to N more rounds'
complete -c modemburn-cli -l station -d 'keep running: update every device that appears'
complete -c modemburn-cli -l config -r -F -d 'read the options from FILE'
complete -c modemburn-cli -l list-ports -d 'list the serial devices of this machine'
complete -c modemburn-cli -s V -l version -d 'the program\'s version'
complete -c modemburn-cli -s h -l help -d 'the usage'
