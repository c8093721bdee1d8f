"""Tests that cannot show their behaviour when the Windows build runs under Wine, with the reason.

Keys are test ids without the module ("Class.test_method"), or a class name for a whole class.
"""

SKIPS = {
    "StandardStreamFaults.test_standard_error_closed_too":
        "with descriptors 1 and 2 both closed, Wine's own start-up opens its files and sockets on them, so where "
        "the Windows program's standard handles lead depends on Wine's timing (exit 0 in 2 of 12 runs), not on "
        "the program",
    "LogoutTest.test_refused_removal_is_an_error":
        "Wine grants the removal without looking at the folder's permissions and unlinks the file only at its last "
        "close, where it ignores the refusal: the removal reads as done while the file stays",
    "TrustFileFaults":
        "the Windows build checks certificates against the system's store through WinHTTP and reads neither "
        "SSL_CERT_FILE nor SSL_CERT_DIR, which are OpenSSL's",
    "SyncReportTest.test_links_to_files_and_special_files_are_not_counted":
        "Wine marks only Linux symbolic links to folders as reparse points: it shows links to files as the files "
        "they lead to and FIFOs and sockets as plain files, so what the walk must leave out cannot be made here",
    "SyncReportTest.test_chain_deeper_than_the_descriptor_limit":
        "the chain's deepest paths are 8,000 bytes long, and Wine opens each Windows path as one Linux path, which "
        "cannot be longer than PATH_MAX (4096 bytes); its limit of 64 open descriptors is a POSIX resource limit too, "
        "which Wine itself passes while starting",
    "LogoutTest.test_stale_copies_of_other_users_in_a_shared_folder_are_left_alone":
        "Wine shows every file as the one user's that runs its prefix, whoever owns it on Linux, so a copy that "
        "another user owns cannot be made",
    "PairTest.test_pairing_in_a_shared_folder_leaves_the_copies_of_other_users":
        "Wine shows every file as the one user's that runs its prefix, whoever owns it on Linux, so a copy that "
        "another user owns cannot be made",
    "MemoryFaults":
        "the address-space limit is a POSIX resource limit, which would bind Wine itself, whose start-up reserves "
        "far more address space than the Windows program needs",
    "SyncReportTest.test_deep_chain_with_side_folders_under_the_smallest_descriptor_limits":
        "open-file limits are POSIX resource limits, far below what Wine itself needs to start; the Windows build "
        "holds no descriptor per folder, as it names each folder by its whole path",
    "FailoverTest.test_without_the_test_ca_nothing_is_trusted":
        "the test CA, once added to the Wine prefix's trusted roots for the other tests, stays trusted there",
    "FailoverTest.test_credentials_in_the_proxy_url_answer_its_challenge":
        "WinHTTP under Wine sends no proxy credentials with CONNECT and reports the proxy's 407 as a secure channel "
        "error, so there the attempt fails at once as when the credentials are refused",
    "PairTest.test_failed_write_keeps_the_previous_file":
        "the write is made to fail with a POSIX file-size limit, which under Wine also stops Wine's own writes, "
        "so a failed write of the pairing file alone cannot be made (PairingFileFaults fails it with a full disk)",
    "PairingFileFaults.test_pairing_file_that_is_a_dangling_link":
        "Wine shows a Linux symbolic link as the file it leads to, so a dangling one is no link to Windows",
    "TreeFaults.test_names_with_line_breaks_and_bytes_that_are_not_utf8":
        "Windows names are UTF-16 text, which cannot carry bytes that are not UTF-8: Wine shows them as U+FFFD",
    "TreeFaults.test_tree_a_thousand_levels_deep":
        "Wine opens each Windows path as one Linux path, which cannot be longer than Linux's PATH_MAX of 4096 "
        "bytes; SyncReportTest walks a tree past the 260 characters of Windows' classic limit",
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
