#pragma once
// The notices of the data folder. Any "*.msg" file there is a notice: ScanMessages shows each one in turn
// (its text, an empty line and the time it was written) through the caller's presenter and deletes it once
// the user has confirmed it; a notice left unconfirmed stays for the next scan. A notice whose first line
// is the close marker is no notice but the request to end the message program: it is deleted and the scan
// stops at once. Runs on the caller's thread; a file that cannot be read is skipped.
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The first line of the close request ("myclose.msg" holds exactly this, without a line end).
inline constexpr std::string_view kCloseMarker = "_PELLORY_CLOSE_";
// The most of a notice that is read and shown; the rest of a longer file is left out.
inline constexpr std::size_t kMaxNoticeBytes = 64 * 1024;

// Shows a notice's text; true when the user confirmed it.
using NoticePresenter = std::function<bool(const std::string& text)>;

// The lines as a text list loads them: split at CR LF, LF or CR; a line end at the very end adds no empty
// line, so an empty text has none.
std::vector<std::string> SplitNoticeLines(std::string_view text);

// Reads a notice: at most kMaxNoticeBytes of a regular file (a longer one is cut on a character boundary),
// as UTF-8, Windows-1253 text converted. written: its last-write time. False with errno when the file
// cannot be opened or read, or is no regular file.
bool ReadNotice(const std::string& path, std::string& text, std::time_t& written, int* error = nullptr);

// "Δημιουργήθηκε στις 05/03/2024 10:00:00" in local time; empty when the time cannot be converted.
std::string NoticeCreatedLine(std::time_t written);

// Shows the text and deletes the file when the user confirmed it (a failed delete shows it again later).
void ShowMessageFile(const NoticePresenter& show, const std::string& text, const std::string& path);

enum class eSCANRESULT { Scanned, CloseRequested };
// One pass over the data folder's notices.
eSCANRESULT ScanMessages(const std::string& dataDir, const NoticePresenter& show);
