# fish completion for kelvora-sync

# The words before the one being completed, without the program's name.
function __kelvora_sync_words
    set -l words (commandline -opc)
    set -e words[1]
    string join \n -- $words
end

function __kelvora_sync_at_command
    test (count (__kelvora_sync_words)) -eq 0
end

# status takes --json; sync --dry-run and --json, each any number of times, and one folder.
function __kelvora_sync_in
    set -l words (__kelvora_sync_words)
    test "$words[1]" = $argv[1]
end

function __kelvora_sync_has_folder
    set -l words (__kelvora_sync_words)
    test "$words[1]" = sync; or return 1
    set -e words[1]
    for word in $words
        if not contains -- "$word" --dry-run --json ''
            return 0
        end
    end
    return 1
end

complete -c kelvora-sync -f

complete -c kelvora-sync -n __kelvora_sync_at_command -a pair -d 'Pair this computer with a depot'
complete -c kelvora-sync -n __kelvora_sync_at_command -a status -d 'Show pairing and synchronization status'
complete -c kelvora-sync -n __kelvora_sync_at_command -a sync -d 'Scan a folder and preview synchronization'
complete -c kelvora-sync -n __kelvora_sync_at_command -a logout -d 'Remove local pairing credentials'
complete -c kelvora-sync -n __kelvora_sync_at_command -a version -d 'Print version information'
complete -c kelvora-sync -n __kelvora_sync_at_command -a help -d 'Show this help'
complete -c kelvora-sync -n __kelvora_sync_at_command -s h -l help -d 'Show this help'
complete -c kelvora-sync -n __kelvora_sync_at_command -s v -l version -d 'Print version information'

complete -c kelvora-sync -n '__kelvora_sync_in status' -a --json -d 'Print the report as one JSON object'

complete -c kelvora-sync -n '__kelvora_sync_in sync; and not __kelvora_sync_has_folder' -l dry-run \
    -d 'Only preview; nothing is uploaded'
complete -c kelvora-sync -n '__kelvora_sync_in sync; and not __kelvora_sync_has_folder' -l json \
    -d 'Print the report as one JSON object'
complete -c kelvora-sync -n '__kelvora_sync_in sync; and not __kelvora_sync_has_folder' \
    -a '(__fish_complete_directories)'
# Once the folder is there, the options are all that may follow.
complete -c kelvora-sync -n __kelvora_sync_has_folder -a --dry-run -d 'Only preview; nothing is uploaded'
complete -c kelvora-sync -n __kelvora_sync_has_folder -a --json -d 'Print the report as one JSON object'
