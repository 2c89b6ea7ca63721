// The Windows form of the process runner. Anonymous pipes have no
// non-blocking reads, so each output pipe is drained by a thread of its own
// and the runner waits on the process handle for its time limit.
#include "tests/support/process.hpp"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lateryn::test {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void close() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it
// back: quoted when it is empty or holds blanks or quotes; inside quotes a
// run of backslashes is doubled where a quote or the closing quote follows.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      line.append(2 * backslashes, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += argument[i];
  }
  line += L'"';
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program's own name is read up to the next quote, without escapes;
  // a path holds no quotes.
  std::wstring line = L"\"" + wide(program) + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    append_argument(line, wide(arg));
  }
  return line;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

// This process's environment with `env` set over it (names compare without
// case, as Windows does), as a block of UTF-16 "NAME=value" texts.
std::wstring environment_block(const std::vector<std::string>& env) {
  std::vector<std::wstring> set;
  for (const std::string& entry : env) set.push_back(wide(entry));
  // A variable's name ends at the first "=" after its first character
  // ("=C:=C:\\dir" is the current folder of drive C).
  const auto name_of = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
  std::wstring block;
  wchar_t* inherited = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring text = entry;
    const bool replaced =
        std::any_of(set.begin(), set.end(), [&](const std::wstring& s) { return same_name(name_of(s), name_of(text)); });
    if (!replaced) block += text + L'\0';
  }
  if (inherited != nullptr) ::FreeEnvironmentStringsW(inherited);
  for (const std::wstring& entry : set) block += entry + L'\0';
  block += L'\0';
  return block;
}

bool has_path_separator(const std::string& program) { return program.find_first_of("/\\:") != std::string::npos; }

// Drains one pipe on its own thread; others wait for what it has read.
class Drain {
 public:
  explicit Drain(Handle pipe) : pipe_(std::move(pipe)), thread_([this] { run(); }) {}
  ~Drain() { thread_.join(); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Waits until `ready` holds for the text read so far or the pipe has
  // ended; false when the deadline came first.
  template <class Ready>
  bool wait_until(Clock::time_point deadline, Ready ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return ended_ || ready(text_); });
  }
  bool wait_for_end(Clock::time_point deadline) {
    return wait_until(deadline, [](const std::string&) { return false; });
  }
  // Takes what was read up to the first line end (the line end dropped),
  // or all of it when there is none.
  std::string take_line() {
    std::lock_guard lock(mutex_);
    const std::size_t end = text_.find('\n');
    std::string line = text_.substr(0, end);
    text_.erase(0, end == std::string::npos ? text_.size() : end + 1);
    return line;
  }
  std::string take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
  }

 private:
  void run() {
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(pipe_.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
      std::lock_guard lock(mutex_);
      text_.append(buffer, got);
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  Handle pipe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// A pipe whose one end goes to the child. Both ends are made uninheritable;
// the child's end is made inheritable only while the child is created.
struct Pipe {
  Handle read_end;
  Handle write_end;
  Pipe() {
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) throw std::runtime_error("CreatePipe failed");
    read_end = Handle(read);
    write_end = Handle(write);
  }
};

// Children are created one at a time, so that no child inherits the pipe
// ends that were meant for another one made at the same moment.
std::mutex g_creating;

}  // namespace

struct WindowsChild {
  Handle process;
  Handle job;
  Handle input;
  std::unique_ptr<Drain> output;
  std::unique_ptr<Drain> errors;

  // Ends the program (if it still runs) with `code` and waits for it.
  void end(UINT code) {
    if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process.get(), code);
      ::WaitForSingleObject(process.get(), INFINITE);
    }
  }
  int exit_code() const {
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
  }
};

namespace {

// Starts `program` with the three pipes; nullptr when there is no such program.
std::unique_ptr<WindowsChild> start_child(const std::string& program, const std::vector<std::string>& args,
                                             const RunOptions& options, DWORD& id) {
  std::string path = find_program(program);
  if (path.empty()) return nullptr;
  Pipe in, out, err;
  std::wstring line = command_line(program, args);
  std::wstring environment = environment_block(options.env);
  auto child = std::make_unique<WindowsChild>();
  if (options.address_space_limit != 0) {
    child->job = Handle(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(options.address_space_limit);
    if (!child->job ||
        !::SetInformationJobObject(child->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
      throw std::runtime_error("cannot make a job with a memory limit");
  }
  // Suspended until it is in its job. A new session has no console at all:
  // nothing to ask a password on.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (options.new_session) flags |= DETACHED_PROCESS;
  PROCESS_INFORMATION info{};
  {
    std::lock_guard creating(g_creating);
    for (HANDLE end : {in.read_end.get(), out.write_end.get(), err.write_end.get()})
      ::SetHandleInformation(end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read_end.get();
    startup.hStdOutput = out.write_end.get();
    startup.hStdError = err.write_end.get();
    const BOOL made = ::CreateProcessW(wide(path).c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                       environment.data(), nullptr, &startup, &info);
    const DWORD error = ::GetLastError();
    in.read_end.close();
    out.write_end.close();
    err.write_end.close();
    if (!made) {
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return nullptr;
      throw std::runtime_error("cannot start " + program + " (Windows error " + std::to_string(error) + ")");
    }
  }
  child->process = Handle(info.hProcess);
  Handle thread(info.hThread);
  if (child->job && !::AssignProcessToJobObject(child->job.get(), info.hProcess)) {
    ::TerminateProcess(info.hProcess, 1);
    throw std::runtime_error("cannot put " + program + " in its job");
  }
  ::ResumeThread(thread.get());
  id = info.dwProcessId;
  child->input = std::move(in.write_end);
  child->output = std::make_unique<Drain>(std::move(out.read_end));
  child->errors = std::make_unique<Drain>(std::move(err.read_end));
  return child;
}

// Writes the whole input on a thread of its own (the program may not read
// it all before it writes), then closes the pipe.
std::thread feed(Handle& input, const std::string& text) {
  return std::thread([pipe = std::move(input), text] {
    for (std::size_t done = 0; done < text.size();) {
      DWORD wrote = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 16));
      if (!::WriteFile(pipe.get(), text.data() + done, piece, &wrote, nullptr)) break;
      done += wrote;
    }
  });
}

[[noreturn]] void overran(WindowsChild& child, const std::string& program, std::chrono::seconds timeout) {
  child.end(1);
  throw std::runtime_error(program + " did not finish within " + std::to_string(timeout.count()) + " s");
}

// Waits for the program to end and both outputs to close.
RunResult finish(WindowsChild& child, const std::string& program, Clock::time_point deadline,
                 std::chrono::seconds timeout) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (::WaitForSingleObject(child.process.get(), static_cast<DWORD>(std::max<long long>(left, 0))) != WAIT_OBJECT_0)
    overran(child, program, timeout);
  // What the program wrote last is still in the pipes, or held open by a
  // program it started.
  if (!child.output->wait_for_end(deadline) || !child.errors->wait_for_end(deadline))
    overran(child, program, timeout);
  RunResult result;
  result.exit_code = child.exit_code();
  result.out = child.output->take_all();
  result.err = child.errors->take_all();
  return result;
}

}  // namespace

std::string find_program(const std::string& program) {
  const auto is_program = [](const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  if (has_path_separator(program)) return program;
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "";
  // A name without an extension is tried as a program (.exe) first.
  std::vector<std::string> names = {program};
  if (program.find('.') == std::string::npos) names.insert(names.begin(), program + ".exe");
  for (std::size_t start = 0; start < folders.size();) {
    const std::size_t end = std::min(folders.find(';', start), folders.size());
    if (end > start) {
      const std::string folder = folders.substr(start, end - start);
      for (const std::string& name : names)
        if (const std::string candidate = folder + "\\" + name; is_program(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  const auto deadline = Clock::now() + options.timeout;
  DWORD id = 0;
  auto child = start_child(program, args, options, id);
  if (!child) return RunResult{127, "", ""};  // as from a shell
  std::thread feeding = feed(child->input, options.input);
  feeding.detach();  // it ends when the program has read its input or gone
  return finish(*child, program, deadline, options.timeout);
}

TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>&,
                            const std::vector<TerminalStep>&) {
  throw std::runtime_error("no pseudo-terminal to run " + program + " on here");
}

Process::Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options)
    : program_(program), timeout_(options.timeout) {
  DWORD id = 0;
  child_ = start_child(program, args, options, id);
  if (!child_) throw std::runtime_error("no such program: " + program);
  pid_ = static_cast<pid_t>(id);
  if (!options.input.empty()) {
    DWORD wrote = 0;
    ::WriteFile(child_->input.get(), options.input.data(), static_cast<DWORD>(options.input.size()), &wrote, nullptr);
  }
}

Process::~Process() {
  if (child_ && pid_ > 0) {
    try {
      stop();
    } catch (const std::exception&) {
      // stop() has ended the program already.
    }
  }
  if (child_) {
    child_->end(1);
    child_->input.close();
  }
}

std::string Process::read_line() {
  const auto deadline = Clock::now() + timeout_;
  if (!child_->output->wait_until(deadline, [](const std::string& text) { return text.find('\n') != std::string::npos; })) {
    pid_ = -1;
    overran(*child_, program_, timeout_);
  }
  return child_->output->take_line();
}

void Process::close_input() { child_->input.close(); }

RunResult Process::wait() {
  close_input();
  if (pid_ <= 0) {
    RunResult result;
    result.out = child_->output->take_all();
    result.err = child_->errors->take_all();
    return result;
  }
  pid_ = -1;
  return finish(*child_, program_, Clock::now() + timeout_, timeout_);
}

RunResult Process::stop() {
  // The exit status a program ended by SIGTERM shows on POSIX.
  if (pid_ > 0) child_->end(128 + SIGTERM);
  return wait();
}

}  // namespace lateryn::test
