#pragma once

namespace kelvora {

// How a command writes its report: as text for people, or as one JSON object for scripts.
enum class reportForm { text, json };

}  // namespace kelvora
