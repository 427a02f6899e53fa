/*
 * Opens targets through ShellExecuteW, hands one quoted file to a named program, and runs the COM
 * IFileOpenDialog to pick a file or folder. quote_argument builds the single-argument text that
 * open_file_with passes, and filter_pattern turns a filter's extensions into the dialog's pattern.
 * Each dialog call sets up and tears down COM on the calling thread through ComScope, and releases
 * its interfaces through ComPtr.
 */
#include "windows/shell_open.hpp"

#include "windows/wide_text.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

namespace vorn::platform::win {

namespace {

// describe_error turns the system code into text appended to the fixed message prefix.
Unexpected<AppError> open_failure(DWORD code) { return fail("io", "打开失败：" + describe_error(code)); }

// ShellExecuteW reports success as a value above 32.
bool shell_execute(const std::wstring& file, const std::wstring* parameters) {
    // ShellExecuteW returns an HINSTANCE only for compatibility; it is cast to an integer to
    // compare against 32.
    const auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", file.c_str(),
                                                               parameters ? parameters->c_str() : nullptr,
                                                               nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

// Holds one interface reference and releases it when destroyed; out() gives the slot a creating
// call fills.
template <class T>
class ComPtr {
public:
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class ComScope {
public:
    // The shell's dialogs need a single-threaded apartment on the calling thread.
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        // Only a successful initialise is balanced; S_FALSE for an already initialised thread
        // counts as success and is balanced too.
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

std::optional<std::filesystem::path> run_open_dialog(std::string_view title, const std::vector<FileFilter>& filters,
                                                     bool folders, std::uintptr_t owner) {
    ComScope com;
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.out())))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    // Starting from the dialog's own options so only the listed flags are added to them.
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    // Folder mode replaces the must-exist file check with folder picking.
    options |= folders ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    dialog->SetOptions(options);
    const std::wstring wide_title = widen(title);
    dialog->SetTitle(wide_title.c_str());
    std::vector<std::wstring> names, patterns;
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& f : filters) {
        names.push_back(widen(f.name));
        patterns.push_back(filter_pattern(f.extensions));
    }
    // specs is filled only after names and patterns are complete, so no later growth of those
    // vectors moves the strings its pointers refer to.
    for (std::size_t i = 0; i < filters.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    // With its owner the dialog stays in front of the window and blocks it.
    if (FAILED(dialog->Show(reinterpret_cast<HWND>(owner)))) return std::nullopt;  // cancelled or failed
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out()))) return std::nullopt;
    PWSTR chosen = nullptr;
    // FOS_FORCEFILESYSTEM keeps results to items that have a file-system path, which
    // SIGDN_FILESYSPATH then returns.
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || !chosen) return std::nullopt;
    std::filesystem::path out(chosen);
    ::CoTaskMemFree(chosen);
    return out;
}

}  // namespace

Result<> open_with_system(std::string_view target) {
    // GetLastError is read straight after the failed call, before anything else can change it.
    if (!shell_execute(widen(target), nullptr)) return open_failure(::GetLastError());
    return {};
}

std::wstring quote_argument(std::wstring_view argument) {
    // Text with no space, tab, newline, vertical tab or quote passes unchanged; an empty argument
    // becomes "" so it still counts as one argument.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

Result<> open_file_with(std::string_view program, const std::filesystem::path& file) {
    const std::wstring parameters = quote_argument(file.wstring());
    if (!shell_execute(widen(program), &parameters)) return open_failure(::GetLastError());
    return {};
}

std::wstring filter_pattern(const std::vector<std::string>& extensions) {
    std::wstring pattern;
    for (const auto& extension : extensions) {
        if (!pattern.empty()) pattern += L';';
        pattern += L"*." + widen(extension);
    }
    // Example: {"msix", "appx"} gives "*.msix;*.appx"; an empty list gives "*.*".
    return pattern.empty() ? L"*.*" : pattern;
}

std::optional<std::filesystem::path> pick_file(std::string_view title, const std::vector<FileFilter>& filters,
                                               std::uintptr_t owner) {
    return run_open_dialog(title, filters, false, owner);
}

std::optional<std::filesystem::path> pick_folder(std::string_view title, std::uintptr_t owner) {
    // Folder picking uses no file types, so the dialog gets no filter list.
    return run_open_dialog(title, {}, true, owner);
}

}  // namespace vorn::platform::win
