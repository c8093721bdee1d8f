# PowerShell completion for kelvora-sync. Load it in a session or from $PROFILE:
#   . path\to\kelvora-sync.ps1

Register-ArgumentCompleter -Native -CommandName 'kelvora-sync', 'kelvora-sync.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commands = [ordered]@{
        'pair'    = 'Pair this computer with a depot'
        'status'  = 'Show pairing and synchronization status'
        'sync'    = 'Scan a folder and preview synchronization'
        'logout'  = 'Remove local pairing credentials'
        'version' = 'Print version information'
        'help'    = 'Show this help'
    }
    $options = [ordered]@{
        '-h'        = 'Show this help'
        '--help'    = 'Show this help'
        '-v'        = 'Print version information'
        '--version' = 'Print version information'
    }
    $jsonOption = 'Print the report as one JSON object'
    $statusOptions = [ordered]@{ '--json' = $jsonOption }
    $syncOptions = [ordered]@{ '--dry-run' = 'Only preview; nothing is uploaded'; '--json' = $jsonOption }

    # The words before the one being completed, without the program's name, as the program receives them.
    $words = @(
        foreach ($element in @($commandAst.CommandElements | Select-Object -Skip 1)) {
            if ($element.Extent.EndOffset -ge $cursorPosition) { break }
            if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
                $element.Value
            } else {
                $element.Extent.Text
            }
        }
    )

    $offered = [ordered]@{}
    if ($words.Count -eq 0) {
        $offered = if ($wordToComplete.StartsWith('-')) { $options } else { $commands }
    } elseif ($words[0] -ceq 'status') {
        # status takes --json; sync --dry-run and --json, each any number of times, and one folder.
        $offered = $statusOptions
    } elseif ($words[0] -ceq 'sync') {
        $folders = @($words | Select-Object -Skip 1 | Where-Object { $_ -cnotin '--dry-run', '--json', '' })
        if ($folders.Count -gt 0 -or $wordToComplete.StartsWith('-')) {
            $offered = $syncOptions
        } else {
            # PowerShell takes the typographic quotes for quotes too: a single-quoted name doubles each of its
            # single quotes, and a name holding any quote, blank or sign of the language is quoted.
            $singleQuote = '[''\u2018\u2019\u201A\u201B]'
            $doubleQuote = '["\u201C\u201D\u201E]'
            $needsQuotes = '[\s''"\u2018-\u201E`$;,(){}@&|<>#]'
            # A word may start with its opening quote, and a bare drive (C:) stands for its root.
            $bareDrive = '^[A-Za-z]:$'
            $typed = $wordToComplete
            $quoted = $typed -match "^$singleQuote"
            if ($quoted) {
                $typed = $typed.Substring(1) -replace "($singleQuote)\1", '$1'
            } elseif ($typed -match "^$doubleQuote") {
                $quoted = $true
                $typed = $typed.Substring(1)
            }
            if ($typed -match $bareDrive) { $typed += '\' }
            $cut = $typed.LastIndexOfAny([char[]]@('/', '\')) + 1
            $typedFolder = $typed.Substring(0, $cut)
            $leaf = $typed.Substring($cut)
            $base = if ($typedFolder) { $typedFolder } else { '.' }
            Get-ChildItem -LiteralPath $base -Directory -ErrorAction SilentlyContinue |
                Where-Object { $_.Name.StartsWith($leaf, [System.StringComparison]::OrdinalIgnoreCase) } |
                Sort-Object -Property Name |
                ForEach-Object {
                    $path = $typedFolder + $_.Name
                    $text = if ($quoted -or $path -match $needsQuotes) {
                        "'" + ($path -replace $singleQuote, '$0$0') + "'"
                    } else {
                        $path
                    }
                    [System.Management.Automation.CompletionResult]::new($text, $path, 'ProviderContainer', $path)
                }
            return
        }
    }

    foreach ($name in $offered.Keys) {
        if ($name.StartsWith($wordToComplete, [System.StringComparison]::Ordinal)) {
            [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $offered[$name])
        }
    }
}
