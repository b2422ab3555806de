#pragma once
// Late e-send preparation: after a job's conversion, finds its e-line by the job's e-send profile, splits it
// into the e-send fields, cuts it (and a trailing XML document) out of the print file when asked, hands the
// special layouts to the line filters and ends with the completed result file. The print file is rewritten
// only once the result file is written, through a temporary file renamed over it: a stage that fails, or a
// run killed before, leaves the print file with its e-line for the next run.
#include <string>

#include "foundation/conv_tables.h"
#include "printconv/esend_fields.h"

class TConvert;

// Failures are logged for the job; an unexpected location (100061) and failures of the final step throw
// std::runtime_error; when no e-line was found (location 1 or 2 without its separator) the final step's
// error names that first. False when the run stopped without its result file (failure: the logged reason);
// true when it wrote the result or had nothing to do (no profile for the job, location 4).
bool PrepareESendLate(TConvert& conv, std::string* failure = nullptr);
// Splits an e-line (bytes of the print file when sourceLoaded, else of the converted text) by the
// profile's organisation; fields already in the map keep their values. False (100062) for an unknown one.
bool ParseELine(TConvert& conv, bool sourceLoaded, const std::string& eline, cESENDMAP& fields,
                const cESPARAM& profile);
