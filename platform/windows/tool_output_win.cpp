// Starting a tool for its output on Windows: CreateProcessW without a console
// window, its standard output through a pipe that is the only handle it
// inherits (besides the null device), and a job object that ends the tool and
// everything it started when the run is over.
#include "catalog/tool_output.hpp"

#include "windows/shell_open.hpp"
#include "windows/wide_text.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>

namespace vorn::catalog {
namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kPollStepMs = 50;

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool same_name(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

// The inherited environment with the run's variables set on top (names
// compared without case, as Windows does), sorted as CreateProcessW expects,
// as its double-NUL-terminated block.
std::wstring environment_block(const ToolRun& run) {
    std::vector<std::wstring> entries;
    std::vector<std::wstring> names;
    for (const auto& [name, value] : run.environment) names.push_back(platform::win::widen(name));
    wchar_t* strings = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\" start with '='; the name ends at the next one.
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return same_name(name, n); })) {
            entries.emplace_back(text);
        }
    }
    if (strings) ::FreeEnvironmentStringsW(strings);
    for (std::size_t i = 0; i < names.size(); ++i) entries.push_back(names[i] + L"=" + run.environment[i].second);
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

class Child {
public:
    ~Child() { stop(); }

    bool start(const ToolRun& run) {
        // The pipe is made non-inheritable; only its write end becomes
        // inheritable, and the handle list limits the child to it and NUL.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return false;
        out_.reset(read_end);
        Handle write(write_end);
        if (!::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
        Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
        if (null_device.get() == INVALID_HANDLE_VALUE) return false;

        HANDLE inherited[] = {write_end, null_device.get()};
        SIZE_T attribute_size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
        std::vector<unsigned char> attribute_memory(attribute_size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) return false;
        struct AttributesEnd {
            LPPROC_THREAD_ATTRIBUTE_LIST list;
            ~AttributesEnd() { ::DeleteProcThreadAttributeList(list); }
        } attributes_end{attributes};
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                         nullptr, nullptr)) {
            return false;
        }

        job_.reset(::CreateJobObjectW(nullptr, nullptr));
        if (!job_) return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            return false;
        }

        // Each argument quoted on its own: no path or text becomes another argument.
        std::wstring command_line = platform::win::quote_argument(run.program.wstring());
        for (const auto& argument : run.arguments) {
            command_line += L' ';
            command_line += platform::win::quote_argument(platform::win::widen(argument));
        }
        std::wstring environment = environment_block(run);

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_device.get();
        startup.StartupInfo.hStdOutput = write_end;
        startup.StartupInfo.hStdError = null_device.get();
        startup.lpAttributeList = attributes;
        PROCESS_INFORMATION info{};
        // Suspended until it is in the job, so nothing it starts escapes.
        const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
        if (!::CreateProcessW(run.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                              environment.data(), nullptr, &startup.StartupInfo, &info)) {
            return false;
        }
        process_.reset(info.hProcess);
        Handle thread(info.hThread);
        if (!::AssignProcessToJobObject(job_.get(), info.hProcess)) {
            ::TerminateProcess(info.hProcess, 1);
            return false;
        }
        ::ResumeThread(info.hThread);
        return true;
    }

    // Ends the tool and all it started, and waits for the tool itself.
    void stop() {
        if (job_) ::TerminateJobObject(job_.get(), 1);
        if (process_) ::WaitForSingleObject(process_.get(), INFINITE);
        process_.reset();
        job_.reset();
    }

    // Reads what the tool prints until it ends, the deadline passes or the
    // output grows past the bound. True when it exited by itself with 0 and
    // everything it printed was read.
    bool run(std::string& output, Clock::time_point deadline, std::size_t max_output) {
        bool eof = false;
        bool exited = false;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            bool got_data = false;
            if (!eof) {
                DWORD available = 0;
                if (!::PeekNamedPipe(out_.get(), nullptr, 0, nullptr, &available, nullptr)) {
                    if (::GetLastError() != ERROR_BROKEN_PIPE) return false;
                    eof = true;  // every holder of the write end has closed it
                } else if (available > 0) {
                    DWORD n = 0;
                    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
                    if (!::ReadFile(out_.get(), buffer.data(), want, &n, nullptr)) {
                        if (::GetLastError() != ERROR_BROKEN_PIPE) return false;
                        eof = true;
                    }
                    if (output.size() + n > max_output) return false;
                    output.append(buffer.data(), n);
                    got_data = n > 0;
                }
            }
            if (!exited) exited = ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
            if (eof && exited) {
                DWORD code = 1;
                return ::GetExitCodeProcess(process_.get(), &code) && code == 0;
            }
            const auto now = Clock::now();
            // Still running, or something it left behind still holds the output open.
            if (now >= deadline) return false;
            if (!got_data) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
                const DWORD wait = static_cast<DWORD>(std::min<long long>(left, kPollStepMs));
                if (exited) {
                    ::Sleep(wait);
                } else {
                    ::WaitForSingleObject(process_.get(), wait);
                }
            }
        }
    }

private:
    Handle out_;
    Handle job_;
    Handle process_;
};

}  // namespace

std::optional<std::string> run_tool_for_output(const ToolRun& run) {
    Child child;
    if (!child.start(run)) return std::nullopt;
    std::string output;
    if (!child.run(output, Clock::now() + run.run_limit, run.max_output)) return std::nullopt;
    return output;
}

}  // namespace vorn::catalog
