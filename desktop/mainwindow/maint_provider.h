#pragma once
// Provider records (TAXORIG 2) straight from the main window: the selected unmarked records posted again
// with the provider JSON stored for them, and the upload of a PDF as the printed form of an accepted one.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class cSQLITE3;
namespace platform {
class NamedMutex;
}

// The provider's base address for a company channel: ParochosUrl for 0, 2 and 4, ParochosDevUrl for 1, 3
// and 5; nothing for any other channel.
std::optional<std::string> ProviderUrlForChannel(int channel);

// Holds "Global\OstrelPost" while the main window posts; null after the warning when it could not be made.
std::unique_ptr<platform::NamedMutex> HoldPostMutex();

// "Provider direct send" for the selected ids: the unmarked provider records with a stored JSON, posted in
// ascending id order with the credentials and address of the lowest one's company. The number posted.
int DoDirectPostProvider(cSQLITE3& db, const std::vector<int>& ids);

// "Upload PDF" for one record: every refusal comes before chooseFile is asked for the file (except that of
// the channel, which the address needs); true when the provider took the file.
bool UploadPdf(cSQLITE3& db, int rid, const std::function<bool(std::string& path)>& chooseFile);
