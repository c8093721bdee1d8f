# Prints what zsh offers for each command line given: zsh -f zsh_complete.zsh FPATH_DIR LINE...
# It types each line into one interactive zsh on a pseudo-terminal, presses Tab and reports every word
# handed to compadd as "MATCH:word", after a line "CASE:n" for the n-th command line.
zmodload zsh/zpty || exit 1
zpty shell zsh -f -i
zpty -w shell "PROMPT=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  builtin compadd -A hits "$@"
  (( $#hits )) && print -lr -- "MATCH:"${^hits}
  builtin compadd "$@"
}'
zpty -w shell "zstyle ':completion:*' insert-tab false"
zpty -w shell 'kelvora-sync() { }'
# The next line may arrive while zsh still runs the previous command with the terminal in canonical mode,
# where Ctrl-U would be taken by the line discipline and erase the typed line before zle sees its Tab.
# Clearing the line with a key the line discipline leaves alone keeps every case whole. The line discipline
# then echoes the typed command as well, so the marker is quoted apart in the command and whole only in its output.
zpty -w shell "bindkey '^Xk' kill-whole-line"
zpty -w shell 'print SETUP""-DONE'
zpty -r shell line '*SETUP-DONE*'
shift
integer n=0
for command_line in "$@"; do
  (( ++n ))
  zpty -w -n shell "$command_line"$'\t'
  zpty -w shell $'\C-xk print CASE""-DONE'
  zpty -r shell output '*CASE-DONE*'
  print -r -- "CASE:$n"
  print -r -- "$output"
done
zpty -d shell
