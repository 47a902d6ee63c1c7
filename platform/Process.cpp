// Child processes with the DevTools pipes, and the end of this process.
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

struct Guarded {
    int group = -1; // the browser's process group (its pid)
    int lifeline = -1; // closes when we end: the guardian's signal
};
std::mutex gChildMutex;
std::map<int, Guarded> gChildren; // guardian pid -> what it guards
std::map<int, int> gEndedChildren; // guardian pid -> wait status, once reaped

void RememberEnd(int pid, int status)
{
    std::lock_guard lock(gChildMutex);
    gEndedChildren[pid] = status;
    auto it = gChildren.find(pid);
    if (it != gChildren.end()) {
        if (it->second.lifeline >= 0)
            ::close(it->second.lifeline);
        gChildren.erase(it);
    }
}

int GroupOf(int pid)
{
    std::lock_guard lock(gChildMutex);
    auto it = gChildren.find(pid);
    return it == gChildren.end() ? -1 : it->second.group;
}

// Reaps the child if it has ended. True when it is gone (now or before).
bool ReapIfEnded(int pid)
{
    {
        std::lock_guard lock(gChildMutex);
        if (gEndedChildren.count(pid))
            return true;
    }
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        RememberEnd(pid, status);
        return true;
    }
    // Not our child (any more): nothing to wait for.
    return r < 0 && errno == ECHILD;
}

void CloseQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Records the guardian sends on the status pipe (8 bytes: atomic on a pipe).
struct StatusRecord {
    int tag; // 'P' the browser's pid, 'E' its exec errno, 'F' fork errno, 'U' user switch
             // errno, 'D' chdir errno
    int value;
};

void SendRecord(int fd, int tag, int value)
{
    const StatusRecord r { tag, value };
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

void CloseFrom(int first)
{
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
    struct rlimit rl;
    int maxFd = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        maxFd = static_cast<int>(rl.rlim_cur);
    for (int fd = first; fd < maxFd; ++fd)
        ::close(fd);
}

// "/proc/self/task/<pid>/children" of the calling single-threaded process,
// made without allocating.
void ChildrenFilePath(char (&path)[64])
{
    const char head[] = "/proc/self/task/";
    const char tail[] = "/children";
    char digits[16];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(::getpid()); n == 0 || v > 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    size_t at = 0;
    for (const char c : head)
        if (c)
            path[at++] = c;
    while (n > 0)
        path[at++] = digits[--n];
    for (const char c : tail)
        path[at++] = c; // the terminating NUL included
}

// SIGKILL to every child of ours that is still there.
void KillChildren(const char* childrenFile)
{
    const int fd = ::open(childrenFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[4096];
    ssize_t n;
    long pid = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + (buf[i] - '0');
            } else if (pid > 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                pid = 0;
            }
        }
    }
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::close(fd);
}

// Ends and reaps every process below the guardian, for at most ms
// milliseconds. As their subreaper, the guardian inherits the browser's
// helpers when their parents end, those that left the browser's process
// group (setsid) included: each round ends the children it has now, whose
// own children then come to it in turn.
void EndAllBelow(int ms)
{
    char childrenFile[64];
    ChildrenFilePath(childrenFile);
    for (int waited = 0; waited <= ms; waited += 5) {
        int st;
        pid_t r;
        while ((r = ::waitpid(-1, &st, WNOHANG)) > 0) { }
        if (r < 0 && errno == ECHILD)
            return;
        KillChildren(childrenFile);
        struct timespec ts {
            0, 5 * 1000 * 1000
        };
        ::nanosleep(&ts, nullptr);
    }
}

// What the browser child needs to become another user, all made before the fork.
struct SwitchPlan {
    bool active = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const char* workDir = nullptr;
    char* const* envp = nullptr;
};

// The browser, forked by the guardian: fds 0 to 6 are in place.
[[noreturn]] void BrowserAfterFork(
    pid_t guardian, const char* path, char* const* argv, const SwitchPlan& as)
{
    if (as.active) {
        // Groups first: once the uid has gone, nothing else may be changed.
        const gid_t groups[] = { as.gid };
        if (::setgroups(1, groups) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0
            || ::setuid(0) == 0) {
            SendRecord(5, 'U', errno == 0 ? EPERM : errno);
            ::_exit(127);
        }
        if (::chdir(as.workDir) != 0) {
            SendRecord(5, 'D', errno);
            ::_exit(127);
        }
    }
    // After the user switch: a change of credentials clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guardian)
        ::_exit(127);
    // Its own group, so that it and every helper it starts go together, and
    // a Ctrl-C on our terminal does not reach it behind our back.
    ::setpgid(0, 0);
    // The guardian's mask and dispositions would survive exec: start clean.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (as.active)
        ::execve(path, argv, as.envp);
    else
        ::execv(path, argv);
    SendRecord(5, 'E', errno);
    ::_exit(127);
}

// The guardian: a small process between us and the browser. It outlives us
// just long enough to end the browser's whole group when we end, however we
// end (a crash and kill -9 included): the browser alone would not notice in
// time, and its helpers never would. Only async-signal-safe calls: we may
// have had other threads when we forked.
[[noreturn]] void GuardianAfterFork(const char* path, char* const* argv, const SwitchPlan& as,
    int toChild, int fromChild, int nullFd, int logFd, int statusFd, int lifelineFd)
{
    // Lift every descriptor above the targets first, so that dup2 never meets
    // a source that already sits on its target (it would keep close-on-exec).
    const int in = ::fcntl(toChild, F_DUPFD_CLOEXEC, 10);
    const int out = ::fcntl(fromChild, F_DUPFD_CLOEXEC, 10);
    const int nul = ::fcntl(nullFd, F_DUPFD_CLOEXEC, 10);
    const int log = ::fcntl(logFd, F_DUPFD_CLOEXEC, 10);
    const int st = ::fcntl(statusFd, F_DUPFD_CLOEXEC, 10);
    const int life = ::fcntl(lifelineFd, F_DUPFD_CLOEXEC, 10);
    if (in < 0 || out < 0 || nul < 0 || log < 0 || st < 0 || life < 0)
        ::_exit(127);
    if (::dup2(nul, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0 || ::dup2(in, 3) < 0
        || ::dup2(out, 4) < 0 || ::dup2(st, 5) < 0 || ::dup2(life, 6) < 0)
        ::_exit(127);
    ::fcntl(5, F_SETFD, FD_CLOEXEC);
    ::fcntl(6, F_SETFD, FD_CLOEXEC);
    CloseFrom(7); // nothing else of ours may leak into the browser

    // Orphaned helpers come to us rather than to init, so that we can reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : { SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
        sigaddset(&watched, sig);
    ::sigprocmask(SIG_SETMASK, &watched, nullptr);
    const int sigFd = ::signalfd(-1, &watched, SFD_CLOEXEC);

    const pid_t self = ::getpid();
    const pid_t owner = ::getppid(); // lumacap
    const pid_t browser = ::fork();
    if (browser == 0)
        BrowserAfterFork(self, path, argv, as);
    if (browser < 0) {
        SendRecord(5, 'F', errno);
        ::_exit(127);
    }
    ::setpgid(browser, browser); // also here: a kill must not find the group missing
    ::close(3);
    ::close(4); // the pipes must close when the browser ends, not when we do
    SendRecord(5, 'P', browser);
    ::close(5);

    int browserStatus = 0;
    bool browserEnded = false;
    while (!browserEnded) {
        struct pollfd fds[2] = { { 6, POLLIN, 0 }, { sigFd, POLLIN, 0 } };
        if (::poll(fds, sigFd >= 0 ? 2 : 1, sigFd >= 0 ? -1 : 100) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            // Our parent is gone: the browser and its helpers go too, at once.
            ::kill(-browser, SIGKILL);
            EndAllBelow(2000);
            ::_exit(137);
        }
        if (sigFd >= 0 && (fds[1].revents & POLLIN)) {
            struct signalfd_siginfo info;
            // Only lumacap's own stop is passed on. A Ctrl-C on the terminal or a
            // signal to lumacap's whole group reaches lumacap too, which then
            // shuts the browser down in order; passing it on here would race that.
            if (::read(sigFd, &info, sizeof info) == sizeof info && info.ssi_signo == SIGTERM
                && static_cast<pid_t>(info.ssi_pid) == owner)
                ::kill(-browser, SIGTERM);
        }
        int status;
        pid_t r;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (r == browser) {
                browserStatus = status;
                browserEnded = true;
            }
        }
        if (r < 0 && errno == ECHILD)
            break;
    }
    // The browser has ended: no helper of it may stay behind, in its group or not.
    ::kill(-browser, SIGKILL);
    EndAllBelow(2000);
    // End the way the browser ended, so that our parent can tell why.
    if (WIFSIGNALED(browserStatus)) {
        const int sig = WTERMSIG(browserStatus);
        struct rlimit noCore {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(self, sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(browserStatus) ? WEXITSTATUS(browserStatus) : 127);
}

// Set on the main thread, run from whichever thread ends the process.
std::mutex gHookMutex;
std::map<int, std::function<void()>> gBeforeExitHooks;
int gNextHook = 0;

} // namespace

bool IsRoot()
{
    return ::geteuid() == 0;
}

std::optional<ChildProcess> SpawnWithPipes(const std::vector<std::string>& argv,
    const std::string& logPath, std::string* error, const ChildIdentity* identity)
{
    auto fail = [&](const std::string& why) -> std::optional<ChildProcess> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (argv.empty())
        return fail("no executable given");

    int toChild[2] = { -1, -1 };
    int fromChild[2] = { -1, -1 };
    int status[2] = { -1, -1 };
    int lifeline[2] = { -1, -1 };
    auto closeAll = [&] {
        for (int* p : { toChild, fromChild, status, lifeline }) {
            CloseQuietly(p[0]);
            CloseQuietly(p[1]);
        }
    };
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0
        || ::pipe2(status, O_CLOEXEC) != 0 || ::pipe2(lifeline, O_CLOEXEC) != 0) {
        const std::string why = std::string("pipe: ") + std::strerror(errno);
        closeAll();
        return fail(why);
    }
    // Screenshot replies are tens of megabytes: a larger pipe means fewer,
    // larger reads. The system may refuse; the default size still works.
    ::fcntl(fromChild[1], F_SETPIPE_SZ, 1 << 20);

    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int logFd = logPath.empty()
        ? -1
        : ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (logFd < 0)
        logFd = ::fcntl(nullFd, F_DUPFD_CLOEXEC, 0);

    // Everything the children need is prepared here: after fork they may not allocate.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    SwitchPlan as;
    std::vector<char*> envp;
    if (identity) {
        as.active = true;
        as.uid = identity->uid;
        as.gid = identity->gid;
        as.workDir = identity->workDir.c_str();
        envp.reserve(identity->environment.size() + 1);
        for (const std::string& e : identity->environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        as.envp = envp.data();
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        GuardianAfterFork(argv[0].c_str(), args.data(), as, toChild[0], fromChild[1], nullFd, logFd,
            status[1], lifeline[0]);
    }
    const int forkErrno = errno;
    CloseQuietly(toChild[0]);
    CloseQuietly(fromChild[1]);
    CloseQuietly(status[1]);
    CloseQuietly(lifeline[0]);
    CloseQuietly(nullFd);
    CloseQuietly(logFd);
    if (pid < 0) {
        closeAll();
        return fail(std::string("fork: ") + std::strerror(forkErrno));
    }

    // The status pipe closes once the browser has been executed; it carries
    // the browser's pid, and an errno when something failed.
    int browser = -1;
    int failTag = 0;
    int failErrno = 0;
    for (;;) {
        StatusRecord r;
        const ssize_t n = ::read(status[0], &r, sizeof r);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof r))
            break;
        if (r.tag == 'P')
            browser = r.value;
        else {
            failTag = r.tag;
            failErrno = r.value;
        }
    }
    CloseQuietly(status[0]);
    if (failTag != 0 || browser <= 0) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) { }
        closeAll();
        if (failTag == 'E')
            return fail("cannot execute " + argv[0] + ": " + std::strerror(failErrno));
        if (failTag == 'F')
            return fail(std::string("fork: ") + std::strerror(failErrno));
        if (failTag == 'U')
            return fail(
                "cannot switch to uid " + std::to_string(as.uid) + ": " + std::strerror(failErrno));
        if (failTag == 'D')
            return fail(
                std::string("cannot enter ") + as.workDir + ": " + std::strerror(failErrno));
        return fail("the process guard could not start the browser");
    }

    {
        std::lock_guard lock(gChildMutex);
        gChildren[pid] = { browser, lifeline[1] };
    }
    ChildProcess child;
    child.pid = pid;
    child.writeFd = toChild[1];
    child.readFd = fromChild[0];
    return child;
}

bool ChildAlive(int pid)
{
    if (pid <= 0)
        return false;
    return !ReapIfEnded(pid);
}

std::string ChildEndText(int pid)
{
    std::lock_guard lock(gChildMutex);
    auto it = gEndedChildren.find(pid);
    if (it == gEndedChildren.end())
        return std::string();
    const int st = it->second;
    if (WIFEXITED(st))
        return "exit code " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(st)) + " ("
            + ::strsignal(WTERMSIG(st)) + ")";
    return "ended (status " + std::to_string(st) + ")";
}

void KillChild(int pid, int graceMs)
{
    if (pid <= 0)
        return;
    const int group = GroupOf(pid);
    if (!ReapIfEnded(pid)) {
        // The guardian passes the stop on to the browser's group and ends
        // once the browser and all its helpers are gone.
        ::kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        while (!ReapIfEnded(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ReapIfEnded(pid))
        return;
    // Too slow or stuck: the browser's group goes at once. The guardian then
    // ends what left the group, and itself; only a guardian that does not
    // is ended too (what it had not ended yet would outlive it).
    if (group > 0)
        ::kill(-group, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (!ReapIfEnded(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ReapIfEnded(pid))
        return;
    ::kill(pid, SIGKILL);
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid)
        RememberEnd(pid, st);
}

namespace {

// A thread's state and flags, the first and seventh fields of its stat after
// the command name.
bool ReadTaskStat(const std::string& dir, char& state, unsigned long& flags)
{
    const int fd = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (!p || p[1] != ' ')
        return false;
    p += 2;
    state = *p;
    for (int field = 0; field < 6 && p; ++field) {
        p = std::strchr(p, ' ');
        if (p)
            ++p;
    }
    if (!p)
        return false;
    flags = std::strtoul(p, nullptr, 10);
    return true;
}

// Every process below pid, and whether each of their threads has ended or
// is ending (a zombie, or past the point where it could run again).
void WalkBelow(int pid, std::vector<int>& below, bool& allEnding)
{
    constexpr unsigned long Exiting = 0x4; // PF_EXITING
    std::vector<int> todo { pid };
    while (!todo.empty()) {
        const int at = todo.back();
        todo.pop_back();
        const std::string tasks = "/proc/" + std::to_string(at) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            continue; // gone
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            const std::string task = tasks + "/" + e->d_name;
            char state = 0;
            unsigned long flags = 0;
            if (at != pid && ReadTaskStat(task, state, flags) && state != 'Z' && state != 'X'
                && !(flags & Exiting))
                allEnding = false;
            const int fd = ::open((task + "/children").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            std::string text;
            char buf[512];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                text.append(buf, static_cast<size_t>(n));
            ::close(fd);
            for (const char* c = text.c_str(); *c;) {
                char* end = nullptr;
                const long child = std::strtol(c, &end, 10);
                if (end == c)
                    break;
                below.push_back(static_cast<int>(child));
                todo.push_back(static_cast<int>(child));
                c = end;
            }
        }
        ::closedir(dir);
    }
    std::sort(below.begin(), below.end());
}

} // namespace

bool EndChildAtOnce(int pid, int ms)
{
    if (pid <= 0 || ReapIfEnded(pid))
        return true;
    const int group = GroupOf(pid);
    if (group > 0)
        ::kill(-group, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<int> last;
    std::vector<int> killed;
    for (;;) {
        std::vector<int> below;
        bool allEnding = true;
        WalkBelow(pid, below, allEnding);
        // Helpers that left the group, the sandbox's zygotes among them, each
        // as soon as it is seen below the guard.
        for (const int p : below) {
            if (!std::binary_search(killed.begin(), killed.end(), p)) {
                ::kill(p, SIGKILL);
                killed.insert(std::upper_bound(killed.begin(), killed.end(), p), p);
            }
        }
        // A process hands its children to the guard as it ends: only two
        // walks alike, every thread of every process ending, see them all.
        if (allEnding && below == last)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        last = std::move(below);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int AddBeforeExitHook(std::function<void()> hook)
{
    std::lock_guard lock(gHookMutex);
    gBeforeExitHooks.emplace(++gNextHook, std::move(hook));
    return gNextHook;
}

void RemoveBeforeExitHook(int token)
{
    std::lock_guard lock(gHookMutex);
    gBeforeExitHooks.erase(token);
}

void ExitProcessNow(int code)
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::map<int, std::function<void()>> hooks;
        {
            std::lock_guard lock(gHookMutex);
            hooks = gBeforeExitHooks;
        }
        for (const auto& [token, hook] : hooks) {
            if (hook)
                hook();
        }
    });
    ::_exit(code);
}

} // namespace platform
