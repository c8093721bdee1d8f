"""Tests that cannot show their behaviour when the Windows build runs under Wine, with the reason.

Keys are test ids without the module ("Class.test_method"), or a class name for a whole class.
"""

SKIPS = {
}


def reason_for(test_id):
    """The reason to skip `test_id` under Wine, or None."""
    parts = test_id.split(".")
    method = ".".join(parts[-2:])
    return SKIPS.get(method) or SKIPS.get(parts[-2] if len(parts) >= 2 else "")
