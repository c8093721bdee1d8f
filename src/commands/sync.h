#pragma once

#include <string_view>

#include "base/error.h"
#include "commands/report_form.h"

namespace kelvora {

// Preview a synchronization of `folder`, given exactly as typed, and ask whether an upload would be granted; the
// report in the `form` asked for.
result<void> scanFolder(std::string_view folder, reportForm form = reportForm::text);

}  // namespace kelvora
