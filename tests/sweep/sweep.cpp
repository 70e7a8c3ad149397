// sweep.cpp: the hostile-call sweep. Every registered overload of every
// module is called through the reference host with each parameter in turn
// taking the boundary values of its code, on 8, 16 and 32-bit screens, each
// call in a child process with a time limit. A call passes when the host
// says it kept the contract (one pop per argument, one result), no guard
// byte changed, and a frame and the shutdown after it ran; anything else
// (a signal, a sanitizer's exit, a hang) fails the run.
//
// krv_sweep [--quick] [--jobs N] [--timeout SECONDS] [--depths 8,16,32] [--only NAME] [--list]
#include "stale_ids.hpp"
#include "values.hpp"

#include <krv/host.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    bool quick = false, list = false;
    int jobs = 2;
    double timeout = 20;
    std::vector<int> depths = {8, 16, 32};
    std::string only;
};

// One registered overload.
struct Overload {
    std::string module, name, ret, signature;
    std::vector<std::string> codes;
};

// One call of the sweep: an overload, the parameter varied and its value.
struct Job {
    const Overload* overload;
    size_t param;
    const sweep::Value* value;
};

// What a child says on its status pipe before it ends: a call that kept
// the contract, broke it, touched a guard, or was answered by another
// overload; or a program the call ended through the host's exit services
// (std::exit, which runs the atexit handler that says so).
enum Status : char { kPass = 'P', kContract = 'C', kGuard = 'G', kOtherOverload = 'O', kProgramEnded = 'X' };
int g_status_fd = -1;

[[noreturn]] void child_end(Status s) {
    if (write(g_status_fd, &s, 1) != 1) _exit(2);
    _exit(0);
}
void said_exit() {
    const char s = kProgramEnded;
    if (write(g_status_fd, &s, 1) != 1) return;
}

std::vector<std::string> split(const std::string& sig) {
    std::vector<std::string> out;
    if (sig.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t bar = sig.find('|', start);
        out.push_back(sig.substr(start, bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

std::vector<Overload> overloads_of(const krv::Host& host) {
    std::vector<Overload> out;
    for (const krv::Registration& r : host.registrations())
        if (r.kind == krv::Registration::Kind::Function)
            out.push_back({r.module, r.name, r.ret, r.signature, split(r.signature)});
    return out;
}

std::string describe(const Job& j) {
    const Overload& o = *j.overload;
    std::string s = o.module + " " + o.name + "(" + o.signature + ")";
    if (!o.codes.empty()) s += " parameter " + std::to_string(j.param + 1) + " = " + j.value->label;
    return s;
}

// The child's side: the call, a frame that draws what it left, the shutdown.
[[noreturn]] void run_child(krv::Host& host, const sweep::Values& values, const Job& job, const std::string& dir,
                            const std::string& log, int status_fd) {
    g_status_fd = status_fd;
    std::atexit(said_exit);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    if (chdir(dir.c_str()) != 0) _exit(2);
    const Overload& o = *job.overload;
    std::vector<krv::Arg> args;
    for (size_t i = 0; i < o.codes.size(); ++i)
        args.push_back(i == job.param ? job.value->arg : values.plain(o.codes[i]).arg);
    krv::CallResult r = host.call_span(o.name, args);
    if (!r.ok) {
        std::fprintf(stderr, "contract: %s\n", r.problem.c_str());
        child_end(kContract);
    }
    if (const sweep::Guard* g = values.touched()) {
        std::fprintf(stderr, "guard bytes after the %s changed\n", g->owner.c_str());
        child_end(kGuard);
    }
    host.frame(2);
    host.shutdown();
    if (const sweep::Guard* g = values.touched()) {
        std::fprintf(stderr, "guard bytes after the %s changed (after the frame or shutdown)\n", g->owner.c_str());
        child_end(kGuard);
    }
    std::fflush(nullptr);
    child_end(r.signature == o.signature ? kPass : kOtherOverload);
}

// Run as root, the sweep sees the root file system read-only but for its
// scratch folder, in a mount namespace of its own: whatever path a call
// builds from its arguments, a file outside cannot be changed. Elsewhere the
// argument values alone keep the calls inside the scratch folder.
bool confine(const std::string& scratch) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;  // nothing leaks out
    if (mount(scratch.c_str(), scratch.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

std::string tail_of(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, n > 2000 ? n - 2000 : 0, SEEK_SET);
    std::string s(size_t(n > 2000 ? 2000 : n), '\0');
    s.resize(std::fread(s.data(), 1, s.size(), f));
    std::fclose(f);
    return s;
}

struct Tally {
    long calls = 0, failures = 0, crashes = 0, hangs = 0, contract = 0, guards = 0, rerouted = 0, ended = 0;
    std::set<std::string> enders;  // functions that ended the program
};

// Runs the jobs in up to opt.jobs children at a time.
void run_jobs(krv::Host& host, const sweep::Values& values, const std::vector<Job>& jobs, const Options& opt,
              const std::string& scratch, int depth, Tally& t) {
    struct Running {
        size_t job;
        Clock::time_point start;
        int slot;
        int status_fd;
        bool killed = false;
    };
    std::map<pid_t, Running> running;
    std::vector<int> free_slots;
    for (int s = opt.jobs - 1; s >= 0; --s) free_slots.push_back(s);
    auto slot_dir = [&](int s) { return scratch + "/slot" + std::to_string(s); };
    auto slot_log = [&](int s) { return scratch + "/slot" + std::to_string(s) + ".log"; };
    size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && !free_slots.empty()) {
            int s = free_slots.back();
            free_slots.pop_back();
            std::error_code ec;
            fs::remove_all(slot_dir(s), ec);
            fs::create_directory(slot_dir(s), ec);
            std::fflush(nullptr);
            int pipes[2];
            if (pipe2(pipes, O_CLOEXEC) != 0) {
                std::perror("pipe");
                std::exit(2);
            }
            pid_t pid = fork();
            if (pid < 0) {
                std::perror("fork");
                std::exit(2);
            }
            if (pid == 0) {
                close(pipes[0]);
                run_child(host, values, jobs[next], slot_dir(s), slot_log(s), pipes[1]);
            }
            close(pipes[1]);
            running[pid] = {next++, Clock::now(), s, pipes[0]};
        }
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            auto now = Clock::now();
            for (auto& [p, r] : running)
                if (!r.killed && std::chrono::duration<double>(now - r.start).count() > opt.timeout) {
                    kill(p, SIGKILL);
                    r.killed = true;
                }
            usleep(200);
            continue;
        }
        auto it = running.find(pid);
        if (it == running.end()) continue;
        Running r = it->second;
        running.erase(it);
        free_slots.push_back(r.slot);
        ++t.calls;
        const Job& job = jobs[r.job];
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        char said = 0;
        if (read(r.status_fd, &said, 1) != 1) said = 0;
        close(r.status_fd);
        std::string log = tail_of(slot_log(r.slot));
        // A sanitizer that reports and goes on still fails the call.
        bool report = log.find("Sanitizer") != std::string::npos || log.find("runtime error:") != std::string::npos;
        bool clean = WIFEXITED(status) && !report && !r.killed;
        if (clean && said == kPass) continue;
        if (clean && said == kProgramEnded) {
            ++t.ended;
            t.enders.insert(job.overload->name);
            continue;
        }
        if (clean && said == kOtherOverload) {
            ++t.rerouted;
            continue;
        }
        ++t.failures;
        const char* what = "crash";
        if (r.killed) what = "hang", ++t.hangs;
        else if (report) what = "sanitizer report", ++t.crashes;
        else if (said == kContract) what = "contract broken", ++t.contract;
        else if (said == kGuard) what = "guard bytes touched", ++t.guards;
        else ++t.crashes;
        std::string detail = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                 : "exit " + std::to_string(code);
        std::printf("FAIL [%d-bit] %s: %s (%s)\n%s\n", depth, describe(job).c_str(), what, detail.c_str(),
                    log.c_str());
    }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "krv_sweep: %s wants a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--quick") o.quick = true;
        else if (a == "--list") o.list = true;
        else if (a == "--jobs") o.jobs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--timeout") o.timeout = std::atof(next().c_str());
        else if (a == "--only") o.only = next();
        else if (a == "--depths") {
            o.depths.clear();
            std::string list = next();
            for (size_t p = 0; p < list.size();) {
                o.depths.push_back(std::atoi(list.c_str() + p));
                size_t comma = list.find(',', p);
                p = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else {
            std::fprintf(stderr,
                         "usage: krv_sweep [--quick] [--jobs N] [--timeout S] [--depths 8,16,32] [--only NAME] [--list]\n");
            std::exit(2);
        }
    }
    return o;
}

// Runs the whole sweep from the scratch folder; the process's exit status.
int sweep_all(const Options& opt, const std::string& scratch, bool confined);

}  // namespace

int main(int argc, char** argv) {
    Options opt = parse(argc, argv);
    // The sound module mixes inside its own calls, with no thread a fork would lose.
    setenv("KRV_AUDIO_OUTPUT", "nosound-nrt", 1);
    unsetenv("KRV_CD_IMAGES");
    std::string tmpl = (fs::temp_directory_path() / "krv-sweep-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string scratch = tmpl;
    // The sweep runs in a child, which may confine itself; this process
    // takes the scratch folder away after it, whatever the child did.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        int rc = sweep_all(opt, scratch, confine(scratch));
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

namespace {

int sweep_all(const Options& opt, const std::string& scratch, bool confined) {
    // Files the calls make by name land here.
    if (chdir(scratch.c_str()) != 0) return 2;

    Tally total;
    size_t overload_count = 0, sets_per_depth = 0;
    bool refused_before_start = true;
    for (int depth : opt.depths) {
        krv::HostOptions ho;
        ho.screen_depth = depth;
        krv::Host host(ho);
        std::string error;
        int loaded = host.load_all(&error);
        if (loaded != 5) {
            std::fprintf(stderr, "krv_sweep: %d modules loaded, 5 expected: %s\n", loaded, error.c_str());
            return 1;
        }
        std::vector<Overload> overloads = overloads_of(host);
        if (opt.list) {
            for (const Overload& o : overloads)
                std::printf("%s %s %s(%s)\n", o.module.c_str(), o.ret.c_str(), o.name.c_str(), o.signature.c_str());
            return 0;
        }
        // The host refuses every call before start, so no handler runs then.
        for (const Overload& o : overloads) {
            std::vector<krv::Arg> args;
            args.assign(o.codes.size(), krv::Arg(int32_t(0)));
            krv::CallResult r = host.call_span(o.name, args);
            if (r.ok) refused_before_start = false;
        }
        host.start();
        sweep::Values values(host, opt.quick);
        sweep::add_stale_ids(host, values);
        std::vector<Job> jobs;
        for (const Overload& o : overloads) {
            if (!opt.only.empty() && o.name != opt.only && o.module != opt.only) continue;
            if (o.codes.empty()) {
                static const sweep::Value none{int32_t(0), "none"};
                jobs.push_back({&o, 0, &none});
                continue;
            }
            for (size_t p = 0; p < o.codes.size(); ++p)
                for (const sweep::Value& v : values.of(o.codes[p], o.module)) jobs.push_back({&o, p, &v});
        }
        overload_count = overloads.size();
        sets_per_depth = jobs.size();
        auto t0 = Clock::now();
        Tally t;
        run_jobs(host, values, jobs, opt, scratch, depth, t);
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%d-bit screen: %zu overloads, %zu argument sets, %ld failures, %ld answered by another overload, "
                    "%ld ended the program by design (%.1f s)\n",
                    depth, overloads.size(), jobs.size(), t.failures, t.rerouted, t.ended, secs);
        for (const std::string& n : t.enders) std::printf("  %s ends the program through the host's exit service\n", n.c_str());
        std::fflush(stdout);
        total.calls += t.calls, total.failures += t.failures, total.crashes += t.crashes, total.hangs += t.hangs;
        total.contract += t.contract, total.guards += t.guards, total.rerouted += t.rerouted;
    }
    std::printf("files outside the scratch folder: %s\n",
                confined ? "read-only for the sweep (a mount namespace of its own)" : "kept out by the argument values");
    std::printf("sweep%s: %zu overloads, %zu argument sets on each of %zu screen depths, %ld calls: %ld crashes "
                "(sanitizer reports included), %ld hangs, %ld contract faults, %ld guard faults; calls before start "
                "%s\n",
                opt.quick ? " (quick)" : "", overload_count, sets_per_depth, opt.depths.size(), total.calls,
                total.crashes, total.hangs, total.contract, total.guards,
                refused_before_start ? "refused by the host" : "NOT refused");
    return total.failures == 0 && refused_before_start ? 0 : 1;
}

}  // namespace
