#pragma once
// The VAT-number (AFM) client of the companion suite's local server. The named pipe of the suite is stood
// in for by a Unix-domain stream socket (the environment's VatPipePath, else VarnelPipe.sock in the run
// folder): the client sends "GetAfm <query>" and ends its side, then copies everything the server sends
// until it closes into the caller's stream.
#include <cstddef>
#include <ostream>
#include <string>

// Reading stops after this many answer bytes (an AFM answer is a few lines) or after this long without
// data, so a server cannot hold the caller or fill its memory.
inline constexpr std::size_t kMaxAfmAnswer = std::size_t{1} << 20;
inline constexpr int kAfmReadIdleSeconds = 30;

// The socket the client connects to.
std::string VatPipePath();

// True when the request went out and the answer was read to its end (it may be empty). False when the
// server could not be reached or written; the stream then holds one error line:
// "<code>\tERRORDESCRIPTION=<what failed><code>" (errno as the code, no line end).
bool QueryAfmByPipe(const std::string& query, std::ostream& answer);
