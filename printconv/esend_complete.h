#pragma once
// Completion of a job's e-send fields: defaults, document types by name or code, currency and fuel
// codes, copy and cancellation, signs, rounding, dates, withholding and the packing of the sub-fields
// into the compound fields 4, 9 and 10; ends by writing the complete result file.
#include <optional>
#include <string>
#include <string_view>

#include "foundation/conv_tables.h"
#include "printconv/esend_fields.h"

class TConvert;

// The code pair of the first name that matches the text: mode 0 exactly, 1 without regard to case, 2 also
// without whitespace, 3 also without punctuation; {0, 0} when none matches or for another mode.
cINT2 FindInSet(std::string_view text, const cDOCTYPEMAP& names, uint8_t mode);

// The fields 1 to 44 by their fixed formats (amounts "%.2lf", integers, texts cut to their widths, lists).
void FormatESendValues(const TConvert& conv, const cESPARAM& profile, cESENDMAP& fields);

// Completes the map and writes the result file. A document type that cannot be resolved reports 100063
// and throws std::runtime_error unless the environment's alert level is 2; result-file failures throw.
void FinalizeESendFields(const TConvert& conv, const cESPARAM& profile, cESENDMAP& fields);

// The rounding step on its own: the difference between the total and the sum of the amounts goes into
// the largest net (mode 2) or VAT (mode 3) amount when it is within the limits. Returns the field changed.
std::optional<int32_t> RoundIntoLargest(cESENDMAP& fields, int mode, int valueLimit, int percentLimit,
                                        bool netENegative, std::string* error = nullptr);
