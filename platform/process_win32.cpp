// Processes on Windows: CreateProcessW with a quoted command line, the
// standard handles on NUL, and only that handle inherited.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/syserror.h"
#include "platform/utf16.h"
#include "platform/win32.h"

// Owns the process handle. While it is open, Windows keeps the process object even after the
// program ends, so waiting and terminating need no lock or reaped flag as they do on POSIX.
struct processHandle {
    HANDLE handle = nullptr;
};

// Closing the handle does not end the program; it only gives up the launcher's hold on it.
void processCloser::operator()(processHandle* p) const {
    if (p->handle) CloseHandle(p->handle);
    delete p;
}

namespace {

// HANDLE is a void*, so unique_ptr<void> can own one. unique_ptr skips the closer only for null,
// not for INVALID_HANDLE_VALUE, which is why openNul tests for that before wrapping.
struct handleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using ownedHandle = std::unique_ptr<void, handleCloser>;

// An inheritable handle on the null device for the child's standard handles.
Result<ownedHandle> openNul() {
    // TRUE makes the handle inheritable, which a handle must be to stand in the attribute list.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastSystemError();
    return ownedHandle(h);
}

// The attribute list that limits inheritance to one handle. The handle
// variable must outlive the list: the list keeps its address.
struct attributeList {
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    attributeList() = default;
    attributeList(const attributeList&) = delete;
    attributeList& operator=(const attributeList&) = delete;
    ~attributeList() {
        // list is set only once the storage is initialised, so a failure before that leaves
        // nothing to delete here.
        if (list) DeleteProcThreadAttributeList(list);
    }
};

Status inheritOnly(attributeList& a, HANDLE* handle) {
    SIZE_T size = 0;
    // This call is expected to fail: with no buffer it only reports the bytes needed for one
    // attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    a.storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(a.storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return lastSystemError();
    // Handed over before the update, so the destructor also cleans up when
    // UpdateProcThreadAttribute fails.
    a.list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle, sizeof(HANDLE), nullptr,
                                   nullptr))
        return lastSystemError();
    return Status{};
}

STARTUPINFOEXW startupInfo(const processOptions& o, HANDLE nul, LPPROC_THREAD_ATTRIBUTE_LIST list) {
    STARTUPINFOEXW si{};
    // The size of the extended structure, not of the inner STARTUPINFOW:
    // EXTENDED_STARTUPINFO_PRESENT requires it for lpAttributeList to be read.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul;
    if (o.hideWindow) {
        si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        si.StartupInfo.wShowWindow = SW_HIDE;
    }
    si.lpAttributeList = list;
    return si;
}

// wstr gives the empty text for a text holding a NUL byte; such a path or
// argument cannot reach Windows whole.
bool converted(const std::string& utf8, const std::u16string& utf16) { return utf8.empty() || !utf16.empty(); }

// The colon counts as well, so a drive-relative name such as "C:tool" is not looked up in PATH.
bool hasSeparator(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

bool isAbsolute(std::string_view dir) {
    // "C:\bin" and "C:/bin" pass; "C:bin" and "\bin" do not, since both depend on the current
    // directory or drive.
    bool drive = dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
    return drive || dir.starts_with("\\\\");
}

// PATH and PATHEXT are ";"-separated; entries may be quoted.
std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> out;
    for (size_t start = 0; start <= list.size();) {
        // Without a further ";" find gives npos, which min turns into the list's size; start then
        // passes the size and the loop ends. "a;;b" gives "a" and "b", as empty items are dropped.
        size_t end = std::min(list.find(';', start), list.size());
        std::string item(list.substr(start, end - start));
        start = end + 1;
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// The file names tried in each directory: with each PATHEXT extension when
// the name has none, then the name itself.
std::vector<std::string> candidateNames(std::string_view name) {
    std::vector<std::string> names;
    // A dot anywhere counts as an extension: "tool" is tried as "tool.COM", "tool.EXE" and so on,
    // "tool.v2" only as it stands.
    if (name.find('.') == std::string_view::npos) {
        std::string exts = getEnv("PATHEXT").value_or("");
        for (const std::string& ext : splitList(exts.empty() ? ".COM;.EXE;.BAT;.CMD" : exts))
            names.push_back(std::string(name) + ext);
    }
    names.emplace_back(name);
    return names;
}

}  // namespace

Result<std::string> findProgram(std::string_view name) {
    if (hasSeparator(name)) return std::string(name);
    std::vector<std::string> names = candidateNames(name);
    for (const std::string& dir : splitList(getEnv("PATH").value_or(""))) {
        // A relative entry (".") would mean the current directory.
        if (!isAbsolute(dir)) continue;
        // Directory order wins over extension order: every name is tried in one directory before
        // the next one is looked at.
        for (const std::string& candidate : names) {
            std::string path = joinPath(dir, candidate);
            if (pathExists(path) && !isDirectory(path)) return path;
        }
    }
    return systemError(ERROR_FILE_NOT_FOUND);
}

// Resolves the program, converts the texts, then builds the startup data around one null-device
// handle. The owners are locals, so each early return releases what was opened so far.
Result<process> startProcess(const processOptions& options) {
    Result<std::string> program = findProgram(options.program);
    if (!program) return program.error();
    std::string line = windowsCommandLine(*program, options.args);
    // cmd must be a modifiable buffer of its own, because CreateProcessW may write into the
    // command line.
    std::u16string app = wstr(*program), cmd = wstr(line), dir = wstr(options.workDir);
    if (!converted(*program, app) || !converted(line, cmd) || !converted(options.workDir, dir))
        return systemError(ERROR_INVALID_PARAMETER);
    Result<ownedHandle> nul = openNul();
    if (!nul) return nul.error();
    // Declared before attributes, so it is destroyed after the list that keeps its address.
    HANDLE inherited = nul->get();
    attributeList attributes;
    if (Status s = inheritOnly(attributes, &inherited); !s) return s.error();
    STARTUPINFOEXW si = startupInfo(options, inherited, attributes.list);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.noWindow) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    // Inheritance has to be TRUE for the standard handles to reach the child; the attribute list
    // narrows it to that one handle.
    if (!CreateProcessW(wideChars(app), reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, TRUE, flags, nullptr,
                        options.workDir.empty() ? nullptr : wideChars(dir), &si.StartupInfo, &pi))
        return lastSystemError();
    // The thread handle is not needed and closes on return, as does the launcher's own null-device
    // handle; the child keeps its inherited copy.
    ownedHandle thread(pi.hThread);
    return process{std::shared_ptr<processHandle>(new processHandle{pi.hProcess}, processCloser{})};
}

Result<int> waitProcess(process& p) {
    HANDLE h = p.handle->handle;
    if (WaitForSingleObject(h, INFINITE) == WAIT_FAILED) return lastSystemError();
    DWORD code = 0;
    if (!GetExitCodeProcess(h, &code)) return lastSystemError();
    // Exit codes are unsigned 32-bit, so a crash code such as 0xC0000005 comes out negative, as
    // -1073741819.
    return static_cast<int>(code);
}

Status terminateProcess(process& p) {
    // The 1 becomes the program's exit code, which waitProcess then returns. The call does not
    // wait for the program to be gone.
    if (!TerminateProcess(p.handle->handle, 1)) return lastSystemError();
    return Status{};
}
