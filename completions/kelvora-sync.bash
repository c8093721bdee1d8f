# bash completion for kelvora-sync                                 -*- shell-script -*-

_kelvora_sync()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help -v --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'pair status sync logout version help' -- "$cur"))
        fi
        return
    fi

    # Only sync takes arguments: --dry-run, any number of times, and one folder.
    [[ ${COMP_WORDS[1]} == sync ]] || return

    local i folder=
    for ((i = 2; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == --dry-run || -z ${COMP_WORDS[i]} ]] || folder=${COMP_WORDS[i]}
    done

    if [[ $cur == -* || -n $folder ]]; then
        COMPREPLY=($(compgen -W '--dry-run' -- "$cur"))
        return
    fi

    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _kelvora_sync kelvora-sync

# ex: filetype=sh
