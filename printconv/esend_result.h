#pragma once
// The job's e-send result file (".ese" beside the converted text): one "number=value" line per field in
// ascending order, Windows-1253, CR LF. Values are written on one line each: CR, LF and NUL inside a value
// become blanks, so a printed text cannot add a line of its own. Failures are logged for the job, reported
// (100065 cannot create, 100066 cannot write) and thrown as std::runtime_error.
#include "printconv/esend_fields.h"

class TConvert;
class cEPAR;

// Fields 1 to 52, a missing one written empty (and added to the map).
void WriteESendComplete(const TConvert& conv, cESENDMAP& fields);
// One line for every entry of the map, whatever its number.
void WriteESendMap(const TConvert& conv, const cESENDMAP& fields);
// "type.series.number" of the fields 9 (as C's atol reads it), 10 and 11 (trimmed).
std::string MakeProtoEkey(const cESENDMAP& fields);
// Stores the job's ProtoEkey and rewrites its parameter file.
void SetProtoEkey(cEPAR& job, const cESENDMAP& fields);

// Whether a name is not empty and holds only ASCII letters, digits, '-' and '_'.
bool IsDelayName(const std::string& name);
// The name a job's mark request is kept under for a later attempt: the device serial (field 3), "-" and
// field 7 as an integer of 8 digits. Empty (no name) when the serial is empty or holds anything but ASCII
// letters, digits, '-' and '_', so print data cannot steer the file elsewhere.
std::string MakeDelayName(const cESENDMAP& fields);
