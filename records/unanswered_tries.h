#pragma once
// A record a sender command tried but left without an answer (it handed the document over, then could not
// store what the platform said): the platform may hold it, so it is never sent again blindly. It is set
// aside, free of any claim and holding a state no run claims, until its fate is known: an answer stored
// later (read into its mark as any answer), or the operator's word (made ready again by hand).
#include <string>
#include <vector>

class cSQLITE3;

inline constexpr int kRetvalTriedNoAnswer = 102;
inline constexpr const char* kTriedNoAnswer = "tried, no answer";

// A record its sender command tried under the claim it carries and left without an answer: its try's time
// (LASTSENT, stored before the document is handed to the platform) is no longer what it was when the record
// was handed to the command (CLAIMLASTSENT, kept while that claim lasts, until the record is answered or set
// aside). Read from the record alone: no clock is compared, so a clock that steps during the answer wait (a
// station kept in local time at the spring change, a time service's correction) changes nothing, and whoever
// lets the claim go (the lease at its end, the online post, the send run, a station taking the claim back
// after the command died with its processor) tells such a record from one the command never reached.
// A sender command's lease claim (a value below 0) always notes the hand-over: one without the note was taken
// by an earlier build, which kept none, and every try stored on it counts.
inline constexpr const char* kTriedUnderClaim =
    "(LASTSENT IS NOT NULL AND (MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR RETDATA='') AND "
    "((CLAIMLASTSENT IS NOT NULL AND LASTSENT<>CLAIMLASTSENT) OR (CLAIMLASTSENT IS NULL AND COALESCE(ISREADY, 0)<0)))";

// What the hand-over of a record to a sender command's lease sets, in an UPDATE's SET list: the try's time as
// it stands then (a time no try has for a record never tried).
inline constexpr const char* kHandedToCommand = "CLAIMLASTSENT=COALESCE(LASTSENT, '1900-01-01 00:00:00')";

// What a record set aside as tried without an answer holds, in an UPDATE's SET list (with the claim freed).
std::string TriedNoAnswerSet();

// The log line's text for a record set aside: why it is not sent again. mayRun: the command may still run (on a
// machine that only stood still, or woken up), so its answer may still come.
std::string TriedNoAnswerLine(int rid, const std::string& whose, bool mayRun = false);

// Sets aside the records that meet held (a condition on their claim) and kTriedUnderClaim, each said in the
// log under who; whose names the claim (or command) in the line. In a transaction of its own unless the caller
// holds one. The records set aside; raises on a database error.
std::vector<int> SetAsideTriedUnderClaim(cSQLITE3& db, const std::string& held, const char* who,
                                         const std::string& whose);

// Record ids as an operator reads them: runs of consecutive ids joined ("RIDs 5-9, 12"), the first 30 runs.
std::string RidRanges(std::vector<int> rids);
