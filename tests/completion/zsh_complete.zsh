# The candidates zsh offers on Tab for one command line, one a line: an interactive zsh on a
# pseudo-terminal (zpty) with compinit and the kit's completion functions first on fpath. Every
# candidate given to compadd is printed (and still added, so fallbacks behave as on Tab); the
# end of the completion is marked, so no time-out decides when it is over. The terminal echoes
# what is typed, and on a loaded machine that echo may come late: the markers are spelled so that
# only their output, never the typed text, holds them.
#
#   zsh -f zsh_complete.zsh FUNCTIONS_DIR 'modemburn-cli -f ' [DUMP_FILE]
#
# DUMP_FILE keeps compinit's list of functions between calls (made at the first), which saves
# most of each call's time.
zmodload zsh/zpty || exit 1
zpty completion zsh -f -i
if [[ -n $3 ]]; then dump="-d ${(q)3}"; else dump=-D; fi
zpty -w completion "PS1=''; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u $dump"
zpty -w completion 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  local -A prefix
  builtin compadd -A hits "$@"
  zparseopts -E P:=prefix
  local hit; for hit in $hits; do print -r -- "<${:-CANDIDATE}>$IPREFIX$prefix[-P]$hit"; done
  builtin compadd "$@"
}'
zpty -w completion '_tab_done() { print -r -- "<${:-DONE}>" }'
zpty -w completion '_tab() { comppostfuncs=(_tab_done); _main_complete "$@" }'
zpty -w completion 'zle -C tab complete-word _tab; bindkey "^I" tab; print -r -- "<${:-READY}>"'
zpty -r completion line '*<READY>*'
zpty -n -w completion "$2"$'\t'
while zpty -r completion line; do
  [[ $line == *'<CANDIDATE>'* ]] && print -r -- ${${line##*<CANDIDATE>}%%$'\r'*}
  [[ $line == *'<DONE>'* ]] && break
done
zpty -d completion
