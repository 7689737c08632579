// What the report of a changed file says of its times, with -p.
#pragma once

#include <string>

#include "commands.h"

namespace quillmark::tool {

// `report` as it stands when the times were not asked to be kept. With -p:
// in JSON, "times_kept" after the action (true, or false with the system's
// "times_errno"); in text mode the action line stays, and a file whose
// times could not be set (one the user does not own) gets the line
// "quillmark: PATH: times not kept (REASON)" on standard error. Either
// way such a file counts as failed, as cp -p counts it, though its record
// was written.
FileReport NoteTimes(const Request& request, const std::string& path, const Outcome& outcome,
                     FileReport report);

}  // namespace quillmark::tool
