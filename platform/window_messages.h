#pragma once
// Window properties and window messages between programs. A program that others find "by window property"
// listens on the Unix datagram socket <run folder>/<property>.sock; posting a message sends one datagram
// (message, wParam, lParam and an optional text); sending one also waits for the handler's result.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace platform {

inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_APP = 0x8000;
// The message's text is the data; no window handle goes along.
inline constexpr uint32_t WM_COPYDATA = 0x004A;

struct WindowMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  std::string text;  // what the Windows callers passed by address in wParam or lParam
};

// A window found by its property; empty when none was found.
struct WindowHandle {
  std::string socketPath;
  explicit operator bool() const { return !socketPath.empty(); }
};

// The socket of a program that carries the property and is alive; a socket left by a dead program is
// removed and not reported.
WindowHandle FindWindowSocket(const std::string& property);

// Posts the message and returns at once. False with errno (ECONNREFUSED: the program is gone; EAGAIN:
// its queue is full because it reads nothing).
bool PostWindowMessage(const WindowHandle& window, const WindowMessage& message, int* error = nullptr);
// Sends the message and waits, at most timeoutMs, for the handler's result. ETIMEDOUT when none came.
bool SendWindowMessage(const WindowHandle& window, const WindowMessage& message, int64_t* result,
                       int timeoutMs = 30000, int* error = nullptr);

// The receiving side: the window property of this program.
class MessageWindow {
 public:
  using Handler = std::function<int64_t(const WindowMessage&)>;

  MessageWindow() = default;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  ~MessageWindow();

  // Puts the property on: binds the socket. EADDRINUSE when a live program carries it already; a stale
  // socket of a dead program is replaced.
  bool Create(const std::string& property, int* error = nullptr);
  void Destroy();
  bool Created() const { return fd_ >= 0; }
  // The descriptor to watch for readability (a GUI's socket notifier, a poll loop).
  int Fd() const { return fd_; }
  WindowHandle Handle() const { return WindowHandle{path_}; }

  // The handler that answers every message; set before messages are processed.
  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  // Handles the messages waiting now, after waiting up to waitMs for the first; the number handled.
  int ProcessMessages(int waitMs = 0);

 private:
  int fd_ = -1;
  std::string path_;
  int folderFd_ = -1;  // the run folder the socket was put in, for its removal by name there
  std::string name_;
  Handler handler_;
  std::thread::id owner_;
  friend bool SendWindowMessage(const WindowHandle&, const WindowMessage&, int64_t*, int, int*);
};

}  // namespace platform
