"""Tests that cannot show their behaviour when the Windows build runs under Wine, with the reason.

Keys are test ids without the module ("Class.test_method"), or a class name for a whole class.
"""

# Reasons that several tests share.
# Also the reason of the part of a test that Wine cannot show (harness.StaleCopiesByName).
OTHER_USERS_FILES = ("Wine shows every file as the one user's that runs its prefix, whoever owns it on Linux, so a "
                     "copy that another user owns cannot be made")
JOB_CONTROL = ("a Windows console has no job control: Ctrl+Z is an ordinary key there, so there is no background job "
               "and no suspend to resume from")
POSIX_SIGNALS = "these are POSIX signals, which a Windows program never receives"
SHRUNK_PANE = "Wine's console keeps the width it started with when the pane shrinks"
OPENSSL_TRUST = ("the Windows build checks certificates against the system's store through WinHTTP and reads "
                 "neither SSL_CERT_FILE nor SSL_CERT_DIR, which are OpenSSL's")

SKIPS = {
    "StandardStreamFaults.test_standard_error_closed_too":
        "with descriptors 1 and 2 both closed, Wine's own start-up opens its files and sockets on them, so where "
        "the Windows program's standard handles lead depends on Wine's timing (exit 0 in 2 of 12 runs), not on "
        "the program",
    "LogoutTest.test_refused_removal_is_an_error":
        "Wine grants the removal without looking at the folder's permissions and unlinks the file only at its last "
        "close, where it ignores the refusal: the removal reads as done while the file stays",
    "TrustFileFaults": OPENSSL_TRUST,
    "TrustByNeedTest": OPENSSL_TRUST,
    "SyncReportTest.test_links_to_files_and_special_files_are_not_counted":
        "Wine marks only Linux symbolic links to folders as reparse points: it shows links to files as the files "
        "they lead to and FIFOs and sockets as plain files, so what the walk must leave out cannot be made here",
    "MemoryFaults":
        "the address-space limit is a POSIX resource limit, which would bind Wine itself, whose start-up reserves "
        "far more address space than the Windows program needs",
    "SyncReportTest.test_deep_chain_past_path_max_under_descriptor_limits_down_to_the_smallest":
        "the chain's deepest paths are 20,000 bytes long, and Wine opens each Windows path as one Linux path, which "
        "cannot be longer than PATH_MAX (4096 bytes); open-file limits are POSIX resource limits, far below what Wine "
        "itself needs to start, and the Windows build holds no descriptor per folder, as it names each folder by its "
        "whole path (SyncReportTest walks a tree past the 260 characters of Windows' classic limit)",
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
    "SyncJSONTest.test_names_that_are_not_utf8":
        "Windows names are UTF-16 text, which cannot carry bytes that are not UTF-8: Wine shows them as U+FFFD",
    "SyncJSONTest.test_names_with_control_characters_and_quotes":
        "Windows file names cannot hold control characters such as escape or line feed, so Wine refuses the names "
        "the test is made of ('Invalid name')",
    "ManualExamplesTest":
        "the manual's examples are the Linux program's output, with '/' between the parts of a path; "
        "SyncJSONTest.test_names_in_subfolders_with_the_native_separator shows the Windows form",
    "CommandLine.test_unknown_command_with_bytes_that_are_not_utf8":
        "Windows hands a program its arguments as UTF-16 text, which cannot carry a byte that is not UTF-8",
    "LibcurlLoadingTest": "the Windows build sends through WinHTTP and never loads libcurl",
    "KeyPromptTest.test_the_prompt_is_shown_again_after_a_suspend": JOB_CONTROL,
    "KeyPromptTest.test_a_prompt_resumed_in_the_background_waits_to_be_brought_back": JOB_CONTROL,
    "KeyPromptTest.test_a_pair_started_in_the_background_takes_the_terminal_as_it_is_in_front": JOB_CONTROL,
    "SilentNameServerTest":
        "the test points the system resolver of Linux at a silent name server through /etc/resolv.conf in a "
        "namespace of its own; the Windows build resolves through WinHTTP, with the time limits of "
        "transport_windows.cpp",
    "PseudoTerminalPromptTest": POSIX_SIGNALS + ", and Wine's console keeps the terminal's modes itself",
    "TerminalProgressTest.test_a_pane_shrunk_mid_scan_keeps_no_rows_of_the_old_line": SHRUNK_PANE,
    "TerminalProgressTest.test_a_background_job_draws_nothing_over_the_shell": JOB_CONTROL,
    "WaitingTest.test_a_pane_shrunk_while_waiting_keeps_no_rows_of_the_old_line": SHRUNK_PANE,
    "WaitingTest.test_a_background_job_draws_nothing_until_it_is_brought_to_the_foreground": JOB_CONTROL,
    "WaitingTest.test_a_suspend_takes_the_line_away_and_a_resume_draws_it_again": JOB_CONTROL,
    "WaitingTest.test_a_signal_that_ends_the_program_takes_the_line_away_first": POSIX_SIGNALS,
}


def reason_for(test_id):
    """The reason to skip `test_id` under Wine, or None."""
    parts = test_id.split(".")
    method = ".".join(parts[-2:])
    return SKIPS.get(method) or SKIPS.get(parts[-2] if len(parts) >= 2 else "")
