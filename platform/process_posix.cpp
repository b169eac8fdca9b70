// Processes on POSIX: posix_spawn with the standard descriptors on
// /dev/null and every other descriptor closed in the child.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/syserror.h"

extern char** environ;

// waitProcess reaps under the lock and terminateProcess signals under it,
// so a kill never reaches a process id the system has given to another.
struct processHandle {
    pid_t pid = 0;
    std::mutex lock;
    std::atomic<bool> reaped = false;
    int status = 0;
};

void processCloser::operator()(processHandle* p) const {
    // An unreaped child that has ended is collected; a running one is left
    // to run (the game outlives the launcher).
    if (!p->reaped) waitpid(p->pid, nullptr, WNOHANG);
    delete p;
}

namespace {

// Owns the spawn attributes and file actions for one start.
struct spawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    spawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~spawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    spawnSetup(const spawnSetup&) = delete;
    spawnSetup& operator=(const spawnSetup&) = delete;
};

// Standard descriptors on /dev/null, nothing else inherited, signals as a
// fresh program expects them (the parent may ignore SIGPIPE).
int prepare(spawnSetup& s, const std::string& workDir) {
    int rc = 0;
    for (int fd = 0; fd <= 2 && rc == 0; ++fd)
        rc = posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", O_RDWR, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (rc == 0 && !workDir.empty()) rc = posix_spawn_file_actions_addchdir_np(&s.actions, workDir.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
    if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
}

bool holdsNul(const processOptions& o) {
    auto nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (nul(o.program) || nul(o.workDir)) return true;
    for (const std::string& arg : o.args)
        if (nul(arg)) return true;
    return false;
}

// posix_spawn changes directory before it runs the program, so a relative
// path is anchored to the launcher's own directory first, as on Windows.
Result<std::string> absoluteProgram(const std::string& program) {
    if (program.empty() || program[0] == '/') return program;
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return lastSystemError();
        cwd.resize(cwd.size() * 2);
    }
    return joinPath(cwd.data(), program);
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);  // the shell's convention for a signal
}

}  // namespace

Result<std::string> findProgram(std::string_view name) {
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::string path = getEnv("PATH").value_or("");
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        // Relative entries ("", ".") would mean the current directory.
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = joinPath(dir, name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return systemError(ENOENT);
}

Result<process> startProcess(const processOptions& options) {
    if (holdsNul(options)) return systemError(EINVAL);
    Result<std::string> found = findProgram(options.program);
    if (!found) return found.error();
    Result<std::string> program = absoluteProgram(*found);
    if (!program) return program.error();
    std::vector<char*> argv{program->data()};
    std::vector<std::string> args = options.args;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    spawnSetup setup;
    int rc = prepare(setup, options.workDir);
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return systemError(rc);
    auto* handle = new processHandle;
    handle->pid = pid;
    return process{std::shared_ptr<processHandle>(handle, processCloser{})};
}

Result<int> waitProcess(process& p) {
    processHandle& h = *p.handle;
    siginfo_t info;
    // Waits without reaping, so terminateProcess can still signal safely.
    while (!h.reaped && waitid(P_PID, h.pid, &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR) return lastSystemError();
    std::lock_guard<std::mutex> guard(h.lock);
    if (!h.reaped) {
        if (waitpid(h.pid, &h.status, 0) < 0) return lastSystemError();
        h.reaped = true;
    }
    return exitStatus(h.status);
}

Status terminateProcess(process& p) {
    processHandle& h = *p.handle;
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.reaped) return Status{};
    if (kill(h.pid, SIGKILL) != 0) return lastSystemError();
    return Status{};
}
