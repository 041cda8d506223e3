/*
 * Starts a child process on Windows and wraps what the parent keeps of it: pipe ends to read and
 * write, and the process handle to wait on and kill. spawn_process sets up each standard stream as
 * a pipe, the null device or a copy of this process's own handle, and lets the child inherit only
 * those handles. It quotes the program and arguments into one command line, lays the environment
 * overlay over the inherited environment, and calls CreateProcessW. Handles are held as intptr_t,
 * with -1 meaning closed. wait stores the exit status, and later calls to wait and try_wait return
 * it without touching the handle.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/wide_text_windows.hpp"

namespace nurv::platform {

namespace {

HANDLE as_handle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}
std::intptr_t as_native(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// A HANDLE closed when it goes out of scope.
struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  // Gives the handle to the caller and leaves null behind, so the destructor no longer closes it.
  HANDLE release() { return std::exchange(handle, nullptr); }
};

// Quotes one argument so that the C runtime's command-line splitter gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An argument with no space, tab, newline, vertical tab or quote goes in bare. An empty argument
  // is written as "", because bare it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote, so a\"b becomes
    // "a\\\"b". Backslashes anywhere else stand as they are.
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Compares ordinally while ignoring case, so Path and PATH are one key. The overlay therefore
// replaces an inherited variable whatever its case, and the block comes out ordered without regard
// to case.
struct CaseInsensitiveLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// The inherited environment with the overlay laid over it, as a sorted Unicode block.
std::vector<wchar_t> environment_block(const std::map<std::string, std::string>& overlay) {
  std::map<std::wstring, std::wstring, CaseInsensitiveLess> entries;
  // The system block is a run of NUL-terminated entries that ends with an empty one, and the loop
  // stops there.
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring text(entry);
      // Names such as "=C:" begin with '='; the separator is the first '=' after that.
      std::size_t eq = text.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      entries.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : overlay) entries.insert_or_assign(widen(name), widen(value));
  std::vector<wchar_t> block;
  for (const auto& [name, value] : entries) {
    block.insert(block.end(), name.begin(), name.end());
    block.push_back(L'=');
    block.insert(block.end(), value.begin(), value.end());
    block.push_back(L'\0');
  }
  // The block ends with one extra NUL. One entry A=1 gives A,=,1,NUL,NUL, and no entries give
  // NUL,NUL.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An inheritable duplicate of this process's own standard handle, or null when it has none.
HANDLE inheritable_std_handle(DWORD which) {
  HANDLE own = GetStdHandle(which);
  // When this process has no such handle the result is null, and the child then receives null as
  // that standard handle.
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  // The copy is inheritable while this process's own handle keeps its flag. spawn_process owns the
  // copy and closes it after the child has started.
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

std::expected<std::size_t, SystemError> PipeEnd::read(std::span<char> buffer) {
  DWORD got = 0;
  // A request larger than a DWORD is cut to its maximum, and the count actually read is returned
  // as is.
  DWORD want =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  if (ReadFile(as_handle(native_), buffer.data(), want, &got, nullptr)) return got;
  DWORD err = GetLastError();
  if (err == ERROR_BROKEN_PIPE) return 0;  // the writer closed its end
  return std::unexpected(system_error_from_os(static_cast<int>(err)));
}

std::expected<void, SystemError> PipeEnd::write_all(std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(data.size(), std::numeric_limits<DWORD>::max()));
    if (!WriteFile(as_handle(native_), data.data(), want, &put, nullptr)) {
      return std::unexpected(last_system_error());
    }
    data.remove_prefix(put);
  }
  return {};
}

void PipeEnd::close() {
  if (native_ != -1) {
    CloseHandle(as_handle(native_));
    native_ = -1;
  }
}

void Process::release() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (handle_ != -1) {
    CloseHandle(as_handle(handle_));
    handle_ = -1;
  }
}

std::expected<void, SystemError> Process::wait_exited() {
  if (handle_ == -1) return {};
  if (WaitForSingleObject(as_handle(handle_), INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

std::expected<ExitStatus, SystemError> Process::wait() {
  // Once a status is stored it is returned without using the handle, even after release.
  if (status_) return *status_;
  if (handle_ == -1) return std::unexpected(system_error_from_os(ERROR_INVALID_HANDLE));
  if (auto exited = wait_exited(); !exited) return std::unexpected(exited.error());
  DWORD code = 0;
  if (!GetExitCodeProcess(as_handle(handle_), &code)) return std::unexpected(last_system_error());
  reaped_ = true;
  // The unsigned exit code is reinterpreted as signed, so 0xFFFFFFFF becomes -1.
  status_ = ExitStatus{static_cast<std::int32_t>(code)};
  return *status_;
}

std::expected<std::optional<ExitStatus>, SystemError> Process::try_wait() {
  if (status_) return status_;
  if (handle_ == -1) return std::unexpected(system_error_from_os(ERROR_INVALID_HANDLE));
  DWORD r = WaitForSingleObject(as_handle(handle_), 0);
  if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
  if (r != WAIT_OBJECT_0) return std::unexpected(last_system_error());
  // The process has exited, so wait returns at once and stores the status for later calls.
  auto status = wait();
  if (!status) return std::unexpected(status.error());
  return std::optional<ExitStatus>{*status};
}

bool Process::kill() {
  // Returns false without acting once the status is known. The killed process exits with code 1,
  // which a later wait reports.
  if (handle_ == -1 || status_) return false;
  return TerminateProcess(as_handle(handle_), 1) != 0;
}

std::expected<Process, SystemError> spawn_process(const ProcessSpec& spec) {
  if (auto checked = check_env_overlay(spec.env_overlay); !checked) {
    return std::unexpected(checked.error());
  }
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof(inheritable);
  inheritable.bInheritHandle = TRUE;

  const std::array modes{spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  const std::array<DWORD, 3> std_ids{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::array<OwnedHandle, 3> child_ends;   // inheritable, handed to the child
  std::array<OwnedHandle, 3> parent_ends;  // not inheritable, kept by us
  for (std::size_t stream = 0; stream < 3; ++stream) {
    switch (modes[stream]) {
      case Stdio::Pipe: {
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
          return std::unexpected(last_system_error());
        }
        // Stream 0 is standard input, so the child reads from this pipe and the parent writes to
        // it; for output and error the roles are reversed. Any return from here on closes both
        // ends through the OwnedHandle arrays.
        bool child_reads = stream == 0;
        child_ends[stream].handle = child_reads ? read_end : write_end;
        parent_ends[stream].handle = child_reads ? write_end : read_end;
        if (!SetHandleInformation(parent_ends[stream].handle, HANDLE_FLAG_INHERIT, 0)) {
          return std::unexpected(last_system_error());
        }
        break;
      }
      case Stdio::Null: {
        HANDLE null_device =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inheritable, OPEN_EXISTING, 0, nullptr);
        if (null_device == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
        child_ends[stream].handle = null_device;
        break;
      }
      case Stdio::Inherit:
        // This can be null when this process has no such handle, and a null is left out of the
        // handle list.
        child_ends[stream].handle = inheritable_std_handle(std_ids[stream]);
        break;
    }
  }

  // Only the child's three standard handles are inherited, even while other threads create
  // inheritable handles of their own.
  std::vector<HANDLE> inherited;
  for (const auto& end : child_ends) {
    if (end.handle != nullptr &&
        std::find(inherited.begin(), inherited.end(), end.handle) == inherited.end()) {
      inherited.push_back(end.handle);
    }
  }
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    return std::unexpected(last_system_error());
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } list_guard{attributes};
  // When there is no handle to pass, the attribute is not set and inheritance is turned off in the
  // CreateProcessW call.
  if (!inherited.empty() &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(last_system_error());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0].handle;
  startup.StartupInfo.hStdOutput = child_ends[1].handle;
  startup.StartupInfo.hStdError = child_ends[2].handle;
  startup.lpAttributeList = attributes;

  const std::wstring program = spec.program.wstring();
  std::wstring command_line;
  append_quoted(command_line, program);
  for (const auto& arg : spec.args) {
    command_line += L' ';
    append_quoted(command_line, widen(arg));
  }
  auto environment = environment_block(spec.env_overlay);
  const std::wstring cwd = spec.cwd ? spec.cwd->wstring() : std::wstring();
  // A path with a folder part is started exactly; a bare name goes through the system search.
  const wchar_t* application = spec.program.has_parent_path() ? program.c_str() : nullptr;

  PROCESS_INFORMATION info{};
  // CREATE_UNICODE_ENVIRONMENT matches the wide block, and EXTENDED_STARTUPINFO_PRESENT makes
  // CreateProcessW read the attribute list. CREATE_NO_WINDOW starts a console program without a
  // console window.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // CreateProcessW may write into the command line, which is why a mutable buffer is passed.
  if (!CreateProcessW(application, command_line.data(), nullptr, nullptr,
                      inherited.empty() ? FALSE : TRUE, flags, environment.data(),
                      spec.cwd ? cwd.c_str() : nullptr, &startup.StartupInfo, &info)) {
    return std::unexpected(last_system_error());
  }
  CloseHandle(info.hThread);

  // On return, child_ends closes this process's copies of the child's ends. Once the child exits,
  // a read on its output pipe sees the writer gone and returns 0.
  Process process;
  process.pid_ = info.dwProcessId;
  process.handle_ = as_native(info.hProcess);
  process.reaped_ = false;
  if (parent_ends[0].handle) process.stdin_.emplace(as_native(parent_ends[0].release()));
  if (parent_ends[1].handle) process.stdout_.emplace(as_native(parent_ends[1].release()));
  if (parent_ends[2].handle) process.stderr_.emplace(as_native(parent_ends[2].release()));
  return process;
}

}  // namespace nurv::platform
