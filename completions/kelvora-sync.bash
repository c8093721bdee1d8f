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

    # status takes --json; sync --dry-run and --json, each any number of times, and one folder.
    case ${COMP_WORDS[1]} in
        status)
            COMPREPLY=($(compgen -W '--json' -- "$cur"))
            return
            ;;
        sync) ;;
        *) return ;;
    esac

    local i folder=
    for ((i = 2; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == --dry-run || ${COMP_WORDS[i]} == --json || -z ${COMP_WORDS[i]} ]] ||
            folder=${COMP_WORDS[i]}
    done

    if [[ $cur == -* || -n $folder ]]; then
        COMPREPLY=($(compgen -W '--dry-run --json' -- "$cur"))
        return
    fi

    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _kelvora_sync kelvora-sync

# ex: filetype=sh
