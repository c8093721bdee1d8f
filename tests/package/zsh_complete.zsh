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
# A line typed while zsh is still between commands reaches the terminal in canonical mode, where the line
# discipline takes and echoes it before zle owns the terminal; so each case is typed only once zle has set the
# terminal up for the new line and says so from zle-line-init. Lines are cleared with a key the line discipline
# leaves alone all the same, and the markers are quoted apart in the typed commands, which zle shows as they are
# typed, so that they are whole only in the output.
zpty -w shell "bindkey '^Xk' kill-whole-line"
zpty -w shell 'zle-line-init() { print -rn -- LINE""-READY }; zle -N zle-line-init'
zpty -w shell 'print SETUP""-DONE'
zpty -r shell line '*SETUP-DONE*'
shift
integer n=0
for command_line in "$@"; do
  (( ++n ))
  zpty -r shell line '*LINE-READY'
  zpty -w -n shell "$command_line"$'\t'
  zpty -w shell $'\C-xk print CASE""-DONE'
  zpty -r shell output '*CASE-DONE*'
  print -r -- "CASE:$n"
  print -r -- "$output"
done
zpty -d shell
