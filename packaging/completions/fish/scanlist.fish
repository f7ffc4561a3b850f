# fish completion for scanlist. To add an option, add its line below.

complete -c scanlist -f
complete -c scanlist -l json -d 'one JSON object per packet'
complete -c scanlist -l csv -d 'the same fields as CSV'
complete -c scanlist -l clear -d 'erase the scanner after every packet was written'
