"""Tests that cannot show their behaviour when the Windows build runs under Wine, with the reason.

Keys are test ids without the module ("Class.test_method"), or a class name for a whole class.
"""

SKIPS = {
    "StandardStreamFaults.test_standard_error_closed_too":
        "with descriptors 1 and 2 both closed, Wine's own start-up opens its files and sockets on them, so where "
        "the Windows program's standard handles lead depends on Wine's timing (exit 0 in 2 of 12 runs), not on "
        "the program",
    "PairingFileFaults.test_full_disk_while_pairing_keeps_the_previous_file":
        "the full disk is a tmpfs mounted in a private mount namespace, but Wine opens files in the wineserver, "
        "which the test run started outside that namespace, so the program's writes never meet the full disk",
    "TrustFileFaults":
        "the Windows build checks certificates against the system's store through WinHTTP and reads neither "
        "SSL_CERT_FILE nor SSL_CERT_DIR, which are OpenSSL's",
    "InterruptedPairFaults":
        "a pair is held inside its write by delaying its fsync with strace, and under Wine the flush is made by the "
        "wineserver, a process of its own that the tracer does not hold",
    "SyncReportTest.test_order_separator_and_what_is_not_counted":
        "Wine marks Linux symbolic links to folders as reparse points but shows links to files, FIFOs and sockets "
        "as plain files, so what the walk must leave out cannot be made here",
    "SyncReportTest.test_chain_deeper_than_the_descriptor_limit":
        "the limit of 64 open descriptors is a POSIX resource limit, which Wine itself passes while starting; the "
        "Windows build holds no descriptor per folder, as it names each folder by its whole path",
    "SyncReportTest.test_deep_chain_with_side_folders_under_the_smallest_descriptor_limits":
        "open-file limits are POSIX resource limits, far below what Wine itself needs to start; the Windows build "
        "holds no descriptor per folder, as it names each folder by its whole path",
    "FailoverTest.test_without_the_test_ca_nothing_is_trusted":
        "the test CA, once added to the Wine prefix's trusted roots for the other tests, stays trusted there",
    "FailoverTest.test_a_redirect_to_plain_http_uses_the_http_proxy_rules":
        "WinHTTP under Wine writes the default port into the target it sends an HTTP proxy (http://host:80/...), "
        "which the test compares as text",
    "FailoverTest.test_credentials_in_the_proxy_url_answer_its_challenge":
        "WinHTTP under Wine sends no proxy credentials with CONNECT and reports the proxy's 407 as a secure channel "
        "error, so there the attempt fails at once as when the credentials are refused",
    "PairTest.test_failed_write_keeps_the_previous_file":
        "the write is made to fail with a POSIX file-size limit, which under Wine also stops Wine's own writes, "
        "so a failed write of the pairing file alone cannot be made",
    "PairingFileFaults.test_pairing_file_that_is_a_dangling_link":
        "Wine shows a Linux symbolic link as the file it leads to, so a dangling one is no link to Windows",
    "TreeFaults.test_names_with_line_breaks_and_bytes_that_are_not_utf8":
        "Windows names are UTF-16 text, which cannot carry bytes that are not UTF-8: Wine shows them as U+FFFD",
    "TreeFaults.test_tree_a_thousand_levels_deep":
        "Wine opens each Windows path as one Linux path, which cannot be longer than Linux's PATH_MAX of 4096 "
        "bytes; SyncReportTest walks a tree past the 260 characters of Windows' classic limit",
    "TerminalPairTest.test_echo_comes_back_after_a_signal_at_the_prompt":
        "SIGTERM and SIGHUP are POSIX signals with no Windows counterpart, and Wine ends a console program on "
        "Ctrl+C with status 0 instead of STATUS_CONTROL_C_EXIT, so the statuses cannot be compared",
    "TerminalPairTest.test_key_stays_hidden_after_suspend_and_resume":
        "a Windows console has no job control: Ctrl+Z is an ordinary key there, so there is no suspend to resume from",
    "HostileTextTest.test_sync_report_names":
        "Windows file names cannot hold control characters such as escape or line feed, so Wine refuses the names "
        "the test is made of ('Invalid name')",
    "HostileTextTest.test_folder_errors":
        "Windows file names cannot hold control characters such as escape or line feed, so Wine refuses the names "
        "the test is made of ('Invalid name')",
    "CommandLine.test_unknown_command_with_bytes_that_are_not_utf8":
        "Windows hands a program its arguments as UTF-16 text, which cannot carry a byte that is not UTF-8",
}


def reason_for(test_id):
    """The reason to skip `test_id` under Wine, or None."""
    parts = test_id.split(".")
    method = ".".join(parts[-2:])
    return SKIPS.get(method) or SKIPS.get(parts[-2] if len(parts) >= 2 else "")
