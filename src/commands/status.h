#pragma once

#include "base/error.h"
#include "commands/report_form.h"

namespace kelvora {

// Show the pairing record with its defaults and whether the service answers, in the `form` asked for.
result<void> showStatus(reportForm form = reportForm::text);

}  // namespace kelvora
