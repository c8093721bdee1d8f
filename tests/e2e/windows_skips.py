"""Tests that cannot show their behaviour when the Windows build runs under Wine, with the reason.

Keys are test ids without the module ("Class.test_method"), or a class name for a whole class.
"""

SKIPS = {
    "SyncReportTest.test_order_separator_and_what_is_not_counted":
        "Wine shows Linux symbolic links, FIFOs and sockets as the files they lead to, not as reparse points "
        "or special files, so what the walk must leave out cannot be made here",
    "SyncReportTest.test_folder_argument_that_is_a_link_to_a_folder_yields_no_files":
        "Wine shows a Linux symbolic link to a folder as a plain folder, not as a junction or symbolic link",
    "SyncReportTest.test_chain_deeper_than_the_descriptor_limit":
        "the limit of 64 open descriptors is a POSIX resource limit, which Wine itself passes while starting; the "
        "Windows build holds no descriptor per folder, as it names each folder by its whole path",
    "FailoverTest.test_without_the_test_ca_nothing_is_trusted":
        "the test CA, once added to the Wine prefix's trusted roots for the other tests, stays trusted there",
    "FailoverTest.test_a_redirect_to_plain_http_uses_the_http_proxy_rules":
        "WinHTTP under Wine writes the default port into the target it sends an HTTP proxy (http://host:80/...), "
        "which the test compares as text",
    "FailoverTest.test_proxy_credentials_in_the_url_are_percent_decoded":
        "WinHTTP under Wine does not answer a proxy's 407 to CONNECT with the credentials set on the request (it "
        "ends with error 12157 and sends no Proxy-Authorization), so whether they arrive decoded cannot be shown here",
    "PairTest.test_failed_write_keeps_the_previous_file":
        "the write is made to fail with a POSIX file-size limit, which under Wine also stops Wine's own writes, "
        "so a failed write of the pairing file alone cannot be made",
    "TerminalPairTest.test_echo_comes_back_after_a_signal_at_the_prompt":
        "SIGTERM and SIGHUP are POSIX signals with no Windows counterpart, and Wine ends a console program on "
        "Ctrl+C with status 0 instead of STATUS_CONTROL_C_EXIT, so the statuses cannot be compared",
    "TerminalPairTest.test_key_stays_hidden_after_suspend_and_resume":
        "a Windows console has no job control: Ctrl+Z is an ordinary key there, so there is no suspend to resume from",
    "TerminalProgressTest.test_a_pane_shrunk_mid_scan_keeps_no_rows_of_the_old_line":
        "Wine's console takes the terminal's width when the program starts and keeps it when the pane is made "
        "narrower, so the program is never told of the new width",
    "WaitingTest.test_a_pane_shrunk_while_waiting_keeps_no_rows_of_the_old_line":
        "Wine's console takes the terminal's width when the program starts and keeps it when the pane is made "
        "narrower, so the program is never told of the new width",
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
